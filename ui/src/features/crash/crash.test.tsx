import { cleanup, fireEvent, render, waitFor, act } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CrashReport } from '../../ipc/commands';
import { installIpcDouble, type IpcDouble } from '../../ipc/testing/ipcDouble';
import { setCurrentView } from '../feedback';
import { CrashConsentPrompt } from './CrashConsentPrompt';
import { AppErrorBoundary } from './CrashErrorScreen';
import { CrashReviewDialog } from './CrashReviewDialog';
import { resetServiceBase } from '../updates/service';
import { CONSENT_KEY, SENT_MESSAGE_CHARS, SENT_STACK_CHARS, SHOWN_KEY, crashStore, describeError, installCrashHooks, resetCrashForTests } from './crashStore';

const SERVICE = 'https://updates.molvek.invalid';

let ipc: IpcDouble;
let disk: CrashReport[];
let sendAnswer: () => unknown;
let nextId = 0;

function report(over: Partial<CrashReport> = {}): CrashReport {
  return {
    id: `r${nextId++}`, installId: 'i', time: 1000 + nextId, app: '1.0.9', os: 'linux', arch: 'x86_64', bundle: 'dev',
    kind: 'error', fatal: false, message: 'Error: m', stack: '', view: null, ...over,
  };
}

beforeEach(() => {
  nextId = 0;
  window.localStorage.clear();
  disk = [];
  sendAnswer = () => null;
  ipc = installIpcDouble({
    service_base: () => SERVICE,
    crash_record: (a) => {
      const r = report({ kind: a.kind as string, fatal: a.fatal as boolean, message: a.message as string, stack: a.stack as string, view: a.view as string });
      disk.unshift(r);
      return r;
    },
    crash_list: () => [...disk],
    crash_send: (a) => {
      const answer = sendAnswer();
      disk = disk.filter((r) => !(a.ids as string[]).includes(r.id));
      return answer;
    },
    crash_discard: (a) => {
      disk = disk.filter((r) => !(a.ids as string[]).includes(r.id));
      return null;
    },
    update_open_page: () => null,
  });
  resetCrashForTests();
  setCurrentView(null);
});
afterEach(() => {
  cleanup();
  ipc.uninstall();
  vi.useRealTimers();
});

describe('crashStore.record', () => {
  it('records an error once, and no more than ten different ones per page load', async () => {
    const same = new Error('same');
    await crashStore.record('error', same);
    await crashStore.record('error', same);
    expect(ipc.callsOf('crash_record')).toHaveLength(1);
    for (let i = 0; i < 12; i++) await crashStore.record('error', new Error(`e${i}`));
    expect(ipc.callsOf('crash_record')).toHaveLength(10);
  });

  it('counts errors whose stacks differ only after 200 characters as one', async () => {
    const a = new Error('x');
    a.stack = 's'.repeat(200) + 'A';
    const b = new Error('x');
    b.stack = 's'.repeat(200) + 'B';
    await crashStore.record('error', a);
    await crashStore.record('error', b);
    expect(ipc.callsOf('crash_record')).toHaveLength(1);
  });

  it('passes over the ignored messages', async () => {
    await crashStore.record('error', new Error('resizeobserver LOOP completed with undelivered notifications'));
    await crashStore.record('error', 'Script error.');
    await crashStore.record('error', 'script error');
    await crashStore.record('error', '');
    expect(ipc.callsOf('crash_record')).toHaveLength(0);
    // An error object's message starts with its name, so this one is recorded.
    await crashStore.record('error', new Error('Script error'));
    expect(ipc.callsOf('crash_record')[0].args).toMatchObject({ message: 'Error: Script error' });
  });

  it('sends at once with consent, and keeps the report pending without it', async () => {
    setCurrentView('loadtest');
    await crashStore.record('rejection', new TypeError('boom'));
    expect(ipc.callsOf('crash_record')[0].args).toMatchObject({ kind: 'rejection', fatal: false, message: 'TypeError: boom', view: 'loadtest' });
    expect(crashStore.get().pending.map((r) => r.message)).toEqual(['TypeError: boom']);
    expect(ipc.callsOf('crash_send')).toHaveLength(0);
    crashStore.setConsent('yes');
    await waitFor(() => expect(crashStore.get().pending).toEqual([]));
    const sends = ipc.callsOf('crash_send').length;
    await crashStore.record('error', new Error('later'));
    expect(ipc.callsOf('crash_send')).toHaveLength(sends + 1);
    expect(ipc.callsOf('crash_send').at(-1)!.args).toEqual({ ids: ['r1'] });
    expect(crashStore.get().pending).toEqual([]);
  });

  it('a failed automatic send leaves the report pending, without a message', async () => {
    crashStore.setConsent('yes');
    sendAnswer = () => Promise.reject('Could not send the crash report: the server answered 500');
    disk = [];
    ipc.handle('crash_send', () => sendAnswer());
    await crashStore.record('error', new Error('kept'));
    expect(crashStore.get().pending.map((r) => r.message)).toEqual(['Error: kept']);
  });

  it('describes thrown values', () => {
    const e = new RangeError('r');
    e.stack = 'at x';
    expect(describeError(e, '  in <App>  ')).toEqual({ message: 'RangeError: r', stack: 'at x\n  in <App>' });
    expect(describeError(42)).toEqual({ message: '42', stack: '' });
  });

  it('sends only the head of a huge error, never half a character', async () => {
    const e = new Error('x'.repeat(10 << 20));
    e.stack = 'at y\n'.repeat(1 << 20);
    const { message, stack } = describeError(e);
    expect(message).toBe(`Error: ${'x'.repeat(SENT_MESSAGE_CHARS - 7)}`);
    expect(stack).toBe('at y\n'.repeat(1 << 20).slice(0, SENT_STACK_CHARS));
    const pair = describeError(new Error(`${'x'.repeat(SENT_MESSAGE_CHARS - 8)}\u{1F600}tail`)).message;
    expect(pair.length).toBe(SENT_MESSAGE_CHARS - 1);
    expect(pair.endsWith('x')).toBe(true);
    disk = [];
    await crashStore.record('error', e);
    const sent = ipc.callsOf('crash_record').at(-1)!.args as { message: string; stack: string };
    expect(sent.message.length).toBe(SENT_MESSAGE_CHARS);
    expect(sent.stack.length).toBe(SENT_STACK_CHARS);
  });
});

describe('installCrashHooks', () => {
  it('records error events with an error object and rejections with an error, nothing else', async () => {
    await installCrashHooks();
    window.dispatchEvent(new ErrorEvent('error', { message: 'img failed' }));
    const rejected = new Event('unhandledrejection') as Event & { reason: unknown };
    rejected.reason = 'plain text';
    window.dispatchEvent(rejected);
    await Promise.resolve();
    expect(ipc.callsOf('crash_record')).toHaveLength(0);
    window.dispatchEvent(new ErrorEvent('error', { error: new Error('page fault') }));
    const real = new Event('unhandledrejection') as Event & { reason: unknown };
    real.reason = new Error('lost promise');
    window.dispatchEvent(real);
    await waitFor(() => expect(ipc.callsOf('crash_record')).toHaveLength(2));
    expect(ipc.callsOf('crash_record').map((c) => [c.args.kind, c.args.message])).toEqual([
      ['error', 'Error: page fault'],
      ['rejection', 'Error: lost promise'],
    ]);
  });

  it('asks 2.5 s after start when never asked, with the crash heading when a report is fatal', async () => {
    vi.useFakeTimers();
    disk = [report({ kind: 'panic', fatal: true })];
    const view = render(<CrashConsentPrompt />);
    await installCrashHooks();
    act(() => void vi.advanceTimersByTime(2499));
    expect(view.queryByRole('dialog')).toBeNull();
    act(() => void vi.advanceTimersByTime(1));
    expect(view.getByRole('dialog', { name: 'Crash reports' }).textContent).toContain('Molvek closed unexpectedly last time');
    vi.useRealTimers();
    fireEvent.click(view.getByText('Send crash reports'));
    expect(window.localStorage.getItem(CONSENT_KEY)).toBe('yes');
    await waitFor(() => expect(ipc.callsOf('crash_send')[0]?.args).toEqual({ ids: ['r0'] }));
    expect(view.queryByRole('dialog')).toBeNull();
  });

  it('"Decide later" only hides the card', async () => {
    crashStore.setAsking(true);
    const view = render(<CrashConsentPrompt />);
    expect(view.getByRole('dialog').textContent).toContain('Help make Molvek more stable?');
    fireEvent.click(view.getByTitle('Decide later'));
    expect(view.queryByRole('dialog')).toBeNull();
    expect(crashStore.get().consent).toBeNull();
  });

  it('with consent yes sends what waits', async () => {
    window.localStorage.setItem(CONSENT_KEY, 'yes');
    resetCrashForTests();
    disk = [report(), report()];
    await installCrashHooks();
    await waitFor(() => expect(ipc.callsOf('crash_send')[0]?.args).toEqual({ ids: ['r0', 'r1'] }));
  });

  it('with consent no offers a new fatal panic once', async () => {
    window.localStorage.setItem(CONSENT_KEY, 'no');
    resetCrashForTests();
    const panic = report({ kind: 'panic', fatal: true });
    disk = [panic, report()];
    const view = render(<CrashReviewDialog />);
    await installCrashHooks();
    await waitFor(() => expect(view.getByRole('dialog', { name: 'Molvek closed unexpectedly' })).toBeTruthy());
    expect(JSON.parse(window.localStorage.getItem(SHOWN_KEY)!)).toEqual(['r0', 'r1']);
    view.unmount();
    // The next start: the same report is not offered again.
    resetCrashForTests();
    await installCrashHooks();
    expect(crashStore.get().review).toBe(false);
  });

  it('keeps the choice in the core at once, and a start whose storage missed it reads it from there', async () => {
    let kept: unknown = null;
    ipc.handle('crash_consent', (a) => (a.consent === undefined ? kept : (kept = a.consent)));
    crashStore.setConsent('yes');
    await waitFor(() => expect(kept).toBe('yes'));
    // The crash came before the page's storage reached the disk.
    window.localStorage.clear();
    resetCrashForTests();
    disk = [report()];
    await installCrashHooks();
    expect(crashStore.get().consent).toBe('yes');
    expect(window.localStorage.getItem(CONSENT_KEY)).toBe('yes');
    await waitFor(() => expect(ipc.callsOf('crash_send')[0]?.args).toEqual({ ids: ['r0'] }));
  });

  it('a copy without a service sends nothing, asks nothing and offers nothing', async () => {
    vi.useFakeTimers();
    resetServiceBase();
    ipc.handle('service_base', () => null);
    window.localStorage.setItem(CONSENT_KEY, 'yes');
    resetCrashForTests();
    disk = [report({ kind: 'panic', fatal: true })];
    await installCrashHooks();
    await crashStore.record('error', new Error('later'));
    await vi.advanceTimersByTimeAsync(5000);
    expect(ipc.callsOf('crash_send')).toHaveLength(0);
    expect(crashStore.get().asking).toBe(false);
    expect(crashStore.get().review).toBe(false);
    resetServiceBase();
    vi.useRealTimers();
  });

  it('with consent no and only other reports opens nothing', async () => {
    window.localStorage.setItem(CONSENT_KEY, 'no');
    resetCrashForTests();
    disk = [report({ kind: 'panic', fatal: false }), report({ kind: 'render', fatal: true })];
    await installCrashHooks();
    expect(crashStore.get().review).toBe(false);
    expect(crashStore.get().pending).toHaveLength(2);
  });
});

describe('CrashReviewDialog', () => {
  it('shows each report, sends them all and closes', async () => {
    disk = [report({ kind: 'panic', fatal: true, message: 'fatal signal SIGSEGV' }), report({ kind: 'render' })];
    await crashStore.refresh();
    crashStore.setReview('manual');
    const view = render(<CrashReviewDialog />);
    expect(view.getByRole('dialog', { name: 'Crash reports' })).toBeTruthy();
    expect(view.getByText('App crash').className).toContain('fatal');
    expect(view.getByText('Screen error')).toBeTruthy();
    fireEvent.click(view.getByText('fatal signal SIGSEGV'));
    expect(view.container.ownerDocument.querySelector('.crash-json')!.textContent).toContain('"kind": "panic"');
    fireEvent.click(view.getByText('Send future crash reports without asking'));
    fireEvent.click(view.getByText('Send 2 reports'));
    await waitFor(() => expect(view.queryByRole('dialog')).toBeNull());
    expect(crashStore.get().consent).toBe('yes');
    expect(crashStore.get().pending).toEqual([]);
  });

  it('a failed send shows its text and keeps the reports', async () => {
    disk = [report()];
    await crashStore.refresh();
    crashStore.setReview('manual');
    ipc.handle('crash_send', () => Promise.reject('Could not send the crash report: the server answered 429'));
    const view = render(<CrashReviewDialog />);
    fireEvent.click(view.getByText('Send report'));
    await waitFor(() => expect(view.getByRole('alert').textContent).toContain('the server answered 429'));
    expect(view.getByRole('dialog')).toBeTruthy();
    expect(crashStore.get().pending).toHaveLength(1);
    fireEvent.click(view.getByText('Delete report'));
    await waitFor(() => expect(view.getByText('No reports are waiting on this computer.')).toBeTruthy());
    expect(view.getByText('Close')).toBeTruthy();
  });
});

describe('AppErrorBoundary', () => {
  it('records a render failure and shows the error screen until "Try again"', async () => {
    let broken = true;
    function Page() {
      if (broken) throw new Error('cannot draw');
      return <p>page</p>;
    }
    const view = render(
      <AppErrorBoundary>
        <Page />
      </AppErrorBoundary>,
    );
    await waitFor(() => expect(view.getByText('Something went wrong')).toBeTruthy());
    expect(view.getByText('cannot draw')).toBeTruthy();
    await waitFor(() => expect(ipc.callsOf('crash_record')).toHaveLength(1));
    expect(ipc.callsOf('crash_record')[0].args).toMatchObject({ kind: 'render', fatal: true, message: 'Error: cannot draw' });
    await waitFor(() => expect(view.getByText('Send a crash report')).toBeTruthy());
    fireEvent.click(view.getByText('Send a crash report'));
    await waitFor(() => expect(view.getByText('Report sent. Thank you.')).toBeTruthy());
    broken = false;
    fireEvent.click(view.getByText('Try again'));
    expect(view.getByText('page')).toBeTruthy();
  });
});
