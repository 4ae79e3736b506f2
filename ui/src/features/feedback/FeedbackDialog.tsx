// The dialog in which the user writes to the people who build the program.
import { AlertTriangle, Bug, CheckCircle2, Heart, Lightbulb, MessageCircle } from 'lucide-preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { call } from '../../ipc';
import type { FeedbackKind, SystemInfo } from '../../ipc/commands';
import { Modal } from '../../ui-kit';
import { servicePage } from '../updates';
import { COUNTER_FROM, MESSAGE_LIMIT, currentView, feedbackStore } from './feedbackStore';

const KINDS: { id: FeedbackKind; label: string; icon: preact.ComponentChildren; placeholder: string }[] = [
  { id: 'bug', label: 'Problem', icon: <Bug size={14} />, placeholder: 'What happened, and what did you expect? Steps to get there help a lot.' },
  { id: 'idea', label: 'Idea', icon: <Lightbulb size={14} />, placeholder: 'What would make Molvek better for you?' },
  { id: 'praise', label: 'Praise', icon: <Heart size={14} />, placeholder: 'What do you like? It helps to know what to keep.' },
  { id: 'other', label: 'Other', icon: <MessageCircle size={14} />, placeholder: 'Anything you want to tell us.' },
];

const BUNDLE_LABELS: Record<string, string> = {
  dev: 'dev build', deb: '.deb', rpm: '.rpm', appimage: 'AppImage', msi: '.msi', nsis: 'setup .exe',
};

export function systemLine(info: SystemInfo, view: string): string {
  const os = info.os === 'linux' ? 'Linux' : info.os;
  const line = `Molvek ${info.app} · ${os} ${info.arch} · ${BUNDLE_LABELS[info.bundle] ?? info.bundle}`;
  return view !== 'main' ? `${line} · open: ${view}` : line;
}

export function FeedbackDialog() {
  const s = feedbackStore.state.value;
  const [info, setInfo] = useState<SystemInfo | null>(null);
  const message = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    if (!s.open) return;
    call('feedback_info', {}).then(setInfo, () => {});
  }, [s.open]);
  useEffect(() => {
    if (s.open && !s.sent) message.current?.focus();
  }, [s.open, s.sent]);
  if (!s.open) return null;
  const close = () => feedbackStore.setOpen(false);

  if (s.sent) {
    const email = s.email.trim();
    return (
      <Modal closeOn={['escape', 'backdrop']} title="Send feedback" onClose={close} class="feedback-dialog" footer={<button type="button" class="btn btn-primary" onClick={close}>Close</button>}>
        <div class="feedback-thanks">
          <CheckCircle2 size={32} class="ok-icon" />
          <h3>Thanks for the feedback</h3>
          <p>
            Your message was sent. Every one is read{email !== '' ? `, and a reply goes to ${email} if there is a question` : ''}.
          </p>
        </div>
      </Modal>
    );
  }

  const length = s.message.trim().length;
  const over = length > MESSAGE_LIMIT;
  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'Enter' && (e.ctrlKey || e.metaKey) && !over) {
      e.preventDefault();
      void feedbackStore.send();
    }
  };
  const kind = KINDS.find((k) => k.id === s.kind) ?? KINDS[1];
  const view = currentView();
  return (
    <Modal closeOn={['escape', 'backdrop']}
      title="Send feedback"
      onClose={close}
      class="feedback-dialog"
      footer={
        <>
          <button type="button" class="btn" onClick={close}>Cancel</button>
          <button
            type="button"
            class="btn btn-primary"
            title="Send (Ctrl+Enter)"
            disabled={s.sending || length === 0 || over}
            onClick={() => void feedbackStore.send()}
          >
            {s.sending ? 'Sending…' : 'Send'}
          </button>
        </>
      }
    >
      <p>
        A problem, an idea or something you like: it goes straight to the people who build <span class="nowrap">Molvek</span>.
      </p>
      <div class="seg feedback-kinds" role="radiogroup" aria-label="Kind of feedback">
        {KINDS.map((k) => (
          <button
            key={k.id}
            type="button"
            role="radio"
            aria-checked={s.kind === k.id}
            class={s.kind === k.id ? 'seg-item on' : 'seg-item'}
            onClick={() => feedbackStore.set({ kind: k.id })}
          >
            {k.icon} {k.label}
          </button>
        ))}
      </div>
      <label class="field">
        <span>Message</span>
        <textarea
          ref={message}
          rows={6}
          value={s.message}
          placeholder={kind.placeholder}
          onInput={(e) => feedbackStore.set({ message: (e.currentTarget as HTMLTextAreaElement).value })}
          onKeyDown={onKey}
        />
      </label>
      <div class={over ? 'small-text feedback-note over' : 'small-text muted feedback-note'}>
        Don't paste tokens, API keys or private request data.
        {length > COUNTER_FROM && <span class="feedback-counter"> {length} / {MESSAGE_LIMIT}</span>}
      </div>
      <label class="field">
        <span>Email (optional)</span>
        <input
          type="email"
          value={s.email}
          placeholder="Only if you'd like a reply"
          onInput={(e) => feedbackStore.set({ email: (e.currentTarget as HTMLInputElement).value })}
          onKeyDown={onKey}
        />
      </label>
      <label class="check-row">
        <input type="checkbox" checked={s.system} onChange={(e) => feedbackStore.set({ system: (e.currentTarget as HTMLInputElement).checked })} />
        <span>
          Include app version and OS
          {info && <span class="muted small-text block system-line">{systemLine(info, view)}</span>}
        </span>
      </label>
      <p class="muted small-text">
        {/* Every field of a post (app/feedback/feedback.cpp `feedback_post`) is named here. */}
        Only what is shown here is sent: the kind, the message, the email if you give one and, when included, app version, OS, CPU and package
        type and the view that is open. No requests, responses, collections or install id.{' '}
        <button type="button" class="link" onClick={() => { const page = servicePage('/privacy#feedback'); if (page) call('update_open_page', { url: page }).catch(() => {}); }}>
          Privacy
        </button>
      </p>
      {s.error && (
        <p class="error-text feedback-error">
          <AlertTriangle size={14} /> {s.error}
        </p>
      )}
    </Modal>
  );
}
