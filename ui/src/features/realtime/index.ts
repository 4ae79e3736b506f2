// The WebSocket, stream and AI-text views: what other features and the frame may use.
import type { ComponentProps } from 'preact';
import { lazyComponent } from '../../ui-kit/lazy';
import type { WsComposer as WsComposerShape } from './WsComposer';
import type { WsSessionPanel as WsSessionPanelShape } from './WsSessionPanel';
export { LiveStreamPanel } from './LiveStreamPanel';
export { SseEventList } from './SseEventList';
export { AiTextView } from './AiTextView';
export { aiText, type SseRecord } from './aiText';
export { formatClock, formatElapsed, formatOffset, isWebSocketMethod, isWebSocketUrl, wsSettingsOf, type WsBlock } from './format';
export { EventSparkline, DroppedNote, VISIBLE_ROWS, visibleRows } from './parts';

// Drawn only for a WebSocket request: chunks of their own, loaded when the first one shows.
export const WsComposer = lazyComponent<ComponentProps<typeof WsComposerShape>>(() => import('./WsComposer').then((m) => m.WsComposer));
export const WsSessionPanel = lazyComponent<ComponentProps<typeof WsSessionPanelShape>>(() => import('./WsSessionPanel').then((m) => m.WsSessionPanel));
