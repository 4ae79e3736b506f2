import { cleanup, fireEvent, render, waitFor } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installIpcDouble, type IpcDouble } from '../../ipc/testing/ipcDouble';
import { loadServiceBase, resetServiceBase } from '../updates/service';
import { FeedbackDialog, systemLine } from './FeedbackDialog';
import { feedbackStore, resetFeedbackStore, setCurrentView } from './feedbackStore';

const SERVICE = 'https://updates.molvek.invalid';

let ipc: IpcDouble;
let answer: () => unknown;
beforeEach(async () => {
  resetFeedbackStore();
  resetServiceBase();
  answer = () => null;
  ipc = installIpcDouble({
    service_base: () => SERVICE,
    feedback_info: () => ({ app: '1.0.9', os: 'linux', arch: 'x86_64', bundle: 'dev' }),
    feedback_send: () => answer(),
    update_open_page: () => null,
  });
  await loadServiceBase();
});
afterEach(() => {
  cleanup();
  ipc.uninstall();
});

function openDialog() {
  feedbackStore.setOpen(true);
  return render(<FeedbackDialog />);
}

const typeMessage = (el: HTMLElement, text: string) => fireEvent.input(el, { target: { value: text } });

describe('feedbackStore', () => {
  it('sends the fields as the core reads them and resets message and kind after success', async () => {
    setCurrentView('settings');
    feedbackStore.set({ kind: 'bug', message: '  it broke ', email: ' a@b.c ' });
    await feedbackStore.send();
    expect(ipc.callsOf('feedback_send')[0].args).toEqual({
      feedback: { kind: 'bug', message: '  it broke ', email: 'a@b.c', system: true, view: 'settings' },
    });
    expect(feedbackStore.get()).toMatchObject({ sent: true, sending: false, message: '', kind: 'idea', email: ' a@b.c ', system: true });
    feedbackStore.setOpen(true);
    expect(feedbackStore.get().sent).toBe(false);
  });

  it('a blank message sends nothing; a failure keeps the message and names the fault', async () => {
    feedbackStore.set({ message: ' \n ' });
    await feedbackStore.send();
    expect(ipc.callsOf('feedback_send')).toHaveLength(0);
    answer = () => Promise.reject('That email address does not look right.');
    feedbackStore.set({ message: 'hi', email: 'nope' });
    await feedbackStore.send();
    expect(feedbackStore.get()).toMatchObject({ error: 'That email address does not look right.', message: 'hi', sent: false });
    feedbackStore.set({ email: 'a@b.c' });
    expect(feedbackStore.get().error).toBeUndefined();
  });

  it('views outside 1 to 24 of a-z and "-" are sent as main', async () => {
    for (const [panel, sent] of [['loadtest', 'loadtest'], ['Settings', 'main'], ['', 'main'], ['a'.repeat(25), 'main'], [null, 'main']] as const) {
      setCurrentView(panel);
      feedbackStore.set({ message: 'x' });
      await feedbackStore.send();
      expect(ipc.calls.at(-1)!.args).toMatchObject({ feedback: { view: sent } });
    }
  });
});

describe('FeedbackDialog', () => {
  it('shows the system line with the bundle label and the open view', async () => {
    setCurrentView('mock');
    const { findByText } = openDialog();
    expect(await findByText('Molvek 1.0.9 · Linux x86_64 · dev build · open: mock')).toBeTruthy();
    expect(systemLine({ app: '1', os: 'linux', arch: 'x86_64', bundle: 'appimage' }, 'main')).toBe('Molvek 1 · Linux x86_64 · AppImage');
  });

  it('counts past 4500 characters and refuses over 5000 (UTF-16 units)', async () => {
    const { getByRole, getByPlaceholderText, getByText, queryByText } = openDialog();
    const box = getByPlaceholderText('What would make Molvek better for you?');
    typeMessage(box, 'a'.repeat(4500));
    expect(queryByText(/\/ 5000/)).toBeNull();
    typeMessage(box, 'a'.repeat(5000));
    expect(getByText('5000 / 5000', { exact: false })).toBeTruthy();
    expect((getByRole('button', { name: 'Send' }) as HTMLButtonElement).disabled).toBe(false);
    typeMessage(box, '\u{1F600}'.repeat(2501));
    expect(getByText('5002 / 5000', { exact: false }).closest('.over')).toBeTruthy();
    expect((getByRole('button', { name: 'Send' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.keyDown(box, { key: 'Enter', ctrlKey: true });
    expect(ipc.callsOf('feedback_send')).toHaveLength(0);
  });

  it('the placeholder follows the kind; Ctrl+Enter sends and the thank-you view names the e-mail', async () => {
    const { getByRole, getByText, getByPlaceholderText, findByText } = openDialog();
    fireEvent.click(getByRole('radio', { name: /Problem/ }));
    const box = getByPlaceholderText('What happened, and what did you expect? Steps to get there help a lot.');
    fireEvent.input(getByPlaceholderText("Only if you'd like a reply"), { target: { value: ' me@x.org ' } });
    typeMessage(box, 'It crashed');
    fireEvent.keyDown(box, { key: 'Enter', ctrlKey: true });
    expect(await findByText('Thanks for the feedback')).toBeTruthy();
    expect(await findByText('Your message was sent. Every one is read, and a reply goes to me@x.org if there is a question.')).toBeTruthy();
    expect(getByText('Close', { selector: '.modal-footer button' })).toBeTruthy();
  });

  it('shows the failure and keeps the text; Privacy opens the privacy page', async () => {
    answer = () => Promise.reject('Could not reach updates.molvek.invalid: Could not resolve host');
    const { getByRole, getByPlaceholderText, findByText } = openDialog();
    typeMessage(getByPlaceholderText('What would make Molvek better for you?'), 'hello');
    fireEvent.click(getByRole('button', { name: 'Send' }));
    expect(await findByText(/Could not reach updates\.molvek\.invalid/)).toBeTruthy();
    expect((getByPlaceholderText('What would make Molvek better for you?') as HTMLTextAreaElement).value).toBe('hello');
    fireEvent.click(getByRole('button', { name: 'Privacy' }));
    await waitFor(() => expect(ipc.callsOf('update_open_page')[0].args).toEqual({ url: 'https://updates.molvek.invalid/privacy#feedback' }));
  });
});
