// The frame around a body view: a bar with the title (in full screen), info, tools and the
// full-screen button, and the content. "z" and Escape are handled page-wide (bodyFrames.ts).
import type { ComponentChildren } from 'preact';
import { Maximize2, Minimize2 } from 'lucide-preact';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { framePressed, registerFrame, type FrameEntry } from './bodyFrames';
import './feature.css';

export interface BodyFrameProps {
  title: string;
  info?: ComponentChildren;
  tools?: ComponentChildren;
  primary?: boolean;
  className?: string;
  children?: ComponentChildren;
}

export function BodyFrame({ title, info, tools, primary = false, className, children }: BodyFrameProps) {
  const [full, setFull] = useState(false);
  const fullRef = useRef(full);
  fullRef.current = full;
  const entry = useMemo<FrameEntry>(() => ({ primary, isFull: () => fullRef.current, setFull }), []);
  entry.primary = primary;
  useEffect(() => registerFrame(entry), [entry]);
  return (
    <div
      class={`body-frame${full ? ' fullscreen' : ''}${className ? ' ' + className : ''}`}
      onPointerDownCapture={() => framePressed(entry)}
    >
      <div class="body-frame-bar">
        {full && <span class="body-frame-title">{title}</span>}
        <span class="body-frame-info">{info}</span>
        <span class="body-frame-spacer" />
        {tools}
        <button
          type="button"
          class="body-frame-full"
          title={full ? 'Exit full screen (Esc or z)' : 'Full screen (z)'}
          onClick={() => setFull(!full)}
        >
          {full ? <Minimize2 size={13} /> : <Maximize2 size={13} />}
        </button>
      </div>
      <div class="body-frame-content">{children}</div>
    </div>
  );
}
