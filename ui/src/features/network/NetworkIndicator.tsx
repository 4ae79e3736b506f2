// The top bar's button that warns about unusual network settings and opens their section.
import type { SendOptions } from '../../model/types';
import { indicator } from './settingsText';
import './settings.css';

export interface NetworkIndicatorProps {
  options: SendOptions;
  onOpen(section: 'proxy' | 'certificates'): void;
}

export function NetworkIndicator({ options, onOpen }: NetworkIndicatorProps) {
  const i = indicator(options);
  if (!i) return null;
  return (
    <button type="button" class={i.warn ? 'btn btn-sm net-indicator warn' : 'btn btn-sm net-indicator'} title={i.title} onClick={() => onOpen(i.section)}>
      {i.label}
      {i.count > 0 && <span class="net-indicator-count">{i.count}</span>}
    </button>
  );
}
