// What other features may use of the network views.
export { NetworkDetails, type NetworkDetailsProps } from './NetworkDetails';
export { TimingCard } from './TimingCard';
export { MiniWaterfall } from './MiniWaterfall';
export { TraceBar, type TraceBarProps } from './TraceBar';
export { durationText } from './networkText';
export { NetworkMeta } from './NetworkMeta';
export { NetworkIndicator, type NetworkIndicatorProps } from './NetworkIndicator';
export { ConnectionTest } from './ConnectionTest';
export { ProxySettingsSection, type SectionProps } from './ProxySettingsSection';
export { CertificatesSection } from './CertificatesSection';
