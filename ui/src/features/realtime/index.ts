// The WebSocket, stream and AI-text views: what other features and the frame may use.
export { WsComposer } from './WsComposer';
export { WsSessionPanel } from './WsSessionPanel';
export { LiveStreamPanel } from './LiveStreamPanel';
export { SseEventList } from './SseEventList';
export { AiTextView } from './AiTextView';
export { aiText, type SseRecord } from './aiText';
export { formatClock, formatElapsed, formatOffset, isWebSocketMethod, isWebSocketUrl, wsSettingsOf, type WsBlock } from './format';
export { EventSparkline, DroppedNote, VISIBLE_ROWS, visibleRows } from './parts';
