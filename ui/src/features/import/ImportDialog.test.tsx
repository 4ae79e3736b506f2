import { cleanup, fireEvent, render, waitFor } from '@testing-library/preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ImportResult } from '../../ipc/commands';
import { installIpcDouble, type IpcDouble } from '../../ipc/testing/ipcDouble';
import { CurlImportDialog } from './CurlImportDialog';
import { ImportDialog } from './ImportDialog';
import { fileFilters, previewNotes, sourceChoice, summaryText } from './preview';

let ipc: IpcDouble | null = null;
afterEach(() => {
  cleanup();
  ipc?.uninstall();
  ipc = null;
});

const req = (name: string, url = 'https://a.test') => ({ id: name, name, method: 'GET', url, params: [], headers: [], body: { type: 'none' as const }, auth: { type: 'none' as const } });
function result(more: Partial<ImportResult> = {}, requests = [req('a'), req('b')]): ImportResult {
  return { collection: { id: '', name: 'Shop', requests, folders: [] }, environments: [], warnings: [], notes: [], ...more } as ImportResult;
}

describe('preview texts', () => {
  const skipped = { item: 'Ping', reason: 'gRPC requests are not imported', imported: false };
  const dropped = { item: 'a', reason: 'tests script', imported: true };
  it.each([
    [result({ notes: [skipped] }), '2 of 3 requests ready'],
    [result({ notes: [dropped], source: 'postman' }), '2 requests ready from Postman'],
    [result({ source: 'curl' }, [req('x')]), '1 request ready from cURL'],
    [result({ source: 'http' }, []), '0 requests ready from .http file'],
    [
      result({
        source: 'openApi',
        environments: [{ id: 'e', name: 'E', variables: [] }],
        collection: { id: '', name: 'S', requests: [req('a')], folders: [{ id: 'f', name: 'F' }] },
      } as unknown as Partial<ImportResult>),
      '1 request ready from OpenAPI · 1 folder · 1 environment',
    ],
  ])('%#: %s', (r, text) => expect(summaryText(r)).toBe(text));

  it('narrows the file dialog to the picked source', () => {
    expect(fileFilters(sourceChoice('insomnia'))[0]).toEqual({ name: 'Insomnia', extensions: ['json', 'yaml', 'yml'] });
    expect(fileFilters(undefined)).toEqual([
      { name: 'Collections', extensions: ['json', 'yaml', 'yml', 'bru', 'http', 'rest', 'txt'] },
      { name: 'All files', extensions: ['*'] },
    ]);
  });
});

function open(onImport = vi.fn(() => Promise.resolve()), onClose = vi.fn()) {
  const view = render(<ImportDialog onImport={onImport} onClose={onClose} />);
  const button = (text: string) => [...view.container.querySelectorAll('button')].find((b) => b.textContent?.trim() === text)!;
  const footer = () => view.container.querySelector('.modal-footer')!.textContent!;
  return { ...view, button, footer, onImport, onClose };
}

describe('the notes of a preview', () => {
  const described = { ...req('Upload'), description: 'Sends a file\n\n**Not carried over by the import**\n\n- tests script' };
  const fileNote = { item: 'Upload', reason: 'form field "doc" sends the local file /home/a/x.pdf', imported: true };
  const lost = { item: 'Upload', reason: 'tests script', imported: true };
  it.each([
    ['a carried file field is not called lost', result({ notes: [fileNote] }), [], false, 1],
    ['lost parts written into a description', result({ notes: [fileNote, lost] }, [described]), ['tests script'], true, 1],
    ['lost parts with no description note', result({ notes: [lost] }), ['tests script'], false, 0],
  ])('%s', (_, r, lostReasons, inDescriptions, files) => {
    const notes = previewNotes(r);
    expect(notes.lost.map((n) => n.reason)).toEqual(lostReasons);
    expect(notes.inDescriptions).toBe(inDescriptions);
    expect(notes.files).toHaveLength(files);
  });

  // The preview of pasted text that the core reads as R, with its notes table and its headings.
  async function previewOf(r: ImportResult) {
    ipc = installIpcDouble({ import_text: () => r });
    const ui = open();
    fireEvent.input(ui.getByLabelText('File contents'), { target: { value: '{}' } });
    fireEvent.click(ui.button('Preview'));
    await waitFor(() => expect(ui.container.querySelector('.import-notes')).not.toBeNull());
    return { ui, headings: [...ui.container.querySelectorAll('.import-notes th')].map((th) => th.textContent) };
  }

  it('heads the reasons as kept in the descriptions when they were written there', async () => {
    const { headings } = await previewOf(result({ source: 'postman', notes: [fileNote, lost] }, [described]));
    expect(headings).toEqual(['Not carried over', "Why (kept as a note in the request's description)"]);
  });

  it('shows the table without claiming a description note that is not there', async () => {
    const { ui, headings } = await previewOf(result({ source: 'postman', notes: [fileNote, lost] }));
    expect(headings).toEqual(['Not carried over', 'Why']);
    expect([...ui.container.querySelectorAll('.import-notes td')].map((td) => td.textContent)).toEqual(['Upload', 'tests script']);
    expect(ui.container.textContent).not.toContain('description');
    expect(ui.container.querySelector('.import-files')!.textContent).toContain('form field "doc" sends the local file /home/a/x.pdf');
  });
});

describe('ImportDialog', () => {
  it('previews pasted text, picks the recognised source and imports into a chosen folder', async () => {
    ipc = installIpcDouble({
      import_text: () => result({ source: 'postman', notes: [{ item: 'Ping', reason: 'gRPC requests are not imported', imported: false }], environments: [{ id: 'e', name: 'Dev', variables: [{ key: 'a', value: '1', enabled: true }] }] }),
      dialog_open: () => '/tmp/target',
    });
    const ui = open();
    expect(ui.button('Preview').disabled).toBe(true);
    fireEvent.input(ui.getByLabelText('File contents'), { target: { value: '{"info":{},"item":[]}' } });
    fireEvent.click(ui.button('Preview'));
    await waitFor(() => expect(ui.container.textContent).toContain('2 of 3 requests ready from Postman'));
    expect(ipc.callsOf('import_text')[0].args).toEqual({ text: '{"info":{},"item":[]}', fileName: null });
    expect(ui.getByRole('radio', { name: /Postman/ }).getAttribute('aria-checked')).toBe('true');
    expect(ui.container.textContent).toContain('Environment Dev (1 variable) will be added and made active, so the imported requests use its variables.');
    expect(ui.container.textContent).toContain('SkippedgRPC requests are not imported');
    fireEvent.click(ui.button('Choose folder…'));
    await waitFor(() => expect(ui.container.textContent).toContain('Save as files in /tmp/target'));
    // Saved as files, no environment is added: the preview says where the variables go instead.
    expect(ui.container.textContent).toContain("The variables of Dev (1 variable) become the collection's variables, saved in its folder: .env.example goes into git");
    expect(ipc.callsOf('dialog_open')[0].args).toMatchObject({ title: 'Folder to keep this collection in', directory: true });
    fireEvent.click(ui.button('Import 2 requests'));
    await waitFor(() => expect(ui.onClose).toHaveBeenCalled());
    expect(ui.onImport).toHaveBeenCalledWith(expect.objectContaining({ source: 'postman' }), '/tmp/target');
  });

  it('shows a failed command in the footer and clears the preview; a failed import keeps the dialog', async () => {
    ipc = installIpcDouble({ import_file: () => Promise.reject('/x/y: no .bru requests found'), dialog_open: () => '/x/y' });
    const ui = open(vi.fn(() => Promise.reject('the folder could not be written')));
    fireEvent.click(ui.button('Bruno folder…'));
    await waitFor(() => expect(ui.footer()).toContain('/x/y: no .bru requests found'));
    expect(ipc.callsOf('dialog_open')[0].args).toMatchObject({ title: 'Bruno collection folder (with bruno.json)', directory: true });
    ipc.handle('import_file', () => result({ source: 'bruno' }));
    ipc.emit('drag-drop', { kind: 'enter', paths: [] });
    await waitFor(() => expect(ui.container.querySelector('.import-drop.dragging')).not.toBeNull());
    ipc.emit('drag-drop', { kind: 'drop', paths: ['/home/ada/shop'] });
    await waitFor(() => expect(ui.container.textContent).toContain('2 requests ready from Bruno'));
    expect(ipc.callsOf('import_file')[1].args).toEqual({ path: '/home/ada/shop' });
    fireEvent.click(ui.button('Import 2 requests'));
    await waitFor(() => expect(ui.footer()).toContain('the folder could not be written'));
    expect(ui.onClose).not.toHaveBeenCalled();
    fireEvent.click(ui.button('Back'));
    expect(ui.getByLabelText('File contents')).toBeTruthy();
  });

  it('the file chooser says what it is for', async () => {
    ipc = installIpcDouble({ dialog_open: () => null });
    const ui = open();
    fireEvent.click(ui.button('Choose file…'));
    await waitFor(() => expect(ipc!.callsOf('dialog_open')).toHaveLength(1));
    expect(ipc!.callsOf('dialog_open')[0].args).toMatchObject({ title: 'File to import', directory: false });
  });

  it('the folder button follows the picked source; a native drop without paths is an error', async () => {
    ipc = installIpcDouble({});
    const ui = open();
    expect(ui.container.textContent).toContain('Drop a file or a Bruno collection folder here, or');
    fireEvent.click(ui.getByRole('radio', { name: /Postman/ }));
    expect(ui.container.textContent).toContain('Drop a file here, or');
    expect(ui.button('Bruno folder…')).toBeUndefined();
    fireEvent.click(ui.getByRole('radio', { name: /Postman/ }));
    expect(ui.button('Bruno folder…')).toBeDefined();
    ipc.emit('drag-drop', { kind: 'drop', paths: [] });
    await waitFor(() => expect(ui.footer()).toContain('The dropped item is not a file or folder.'));
  });
});

describe('CurlImportDialog', () => {
  it('imports with Ctrl+Enter and closes; a failure stays in the footer', async () => {
    const onImport = vi.fn().mockRejectedValueOnce('not a curl command').mockResolvedValueOnce(undefined);
    const onClose = vi.fn();
    const ui = render(<CurlImportDialog onImport={onImport} onClose={onClose} />);
    const field = ui.getByLabelText('cURL command');
    fireEvent.input(field, { target: { value: 'wget x' } });
    fireEvent.keyDown(field, { key: 'Enter', ctrlKey: true });
    await waitFor(() => expect(ui.container.querySelector('.modal-footer')!.textContent).toContain('not a curl command'));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.input(field, { target: { value: 'curl https://a.test' } });
    expect(ui.container.querySelector('.modal-footer')!.textContent).not.toContain('not a curl command');
    fireEvent.keyDown(field, { key: 'Enter', ctrlKey: true });
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(onImport).toHaveBeenLastCalledWith('curl https://a.test');
  });
});

describe('an import the user leaves', () => {
  const paste = (ui: ReturnType<typeof open>, text: string) => {
    fireEvent.input(ui.getByLabelText('File contents'), { target: { value: text } });
    fireEvent.click(ui.button('Preview'));
  };
  it.each([
    ['a second paste replaces it', (ui: ReturnType<typeof open>) => paste(ui, '{"item":[2]}'), 2],
    ['a dropped file replaces it', (_ui: ReturnType<typeof open>) => ipc!.emit('drag-drop', { kind: 'drop', paths: ['/home/ada/big.json'] }), 1],
    ['closing the dialog', (ui: ReturnType<typeof open>) => act(() => ui.unmount()), 1],
  ])('stops in the core: %s', (_name, leave, texts) => {
    ipc = installIpcDouble({ import_text: () => new Promise(() => {}), import_file: () => new Promise(() => {}) });
    const ui = open();
    paste(ui, '{"item":[1]}');
    const first = ipc.callsOf('import_text')[0];
    expect(first.signal?.aborted).toBe(false);
    leave(ui);
    expect(first.signal?.aborted).toBe(true);
    expect(ipc.callsOf('import_text')).toHaveLength(texts);
    // The one that replaced it goes on.
    const last = [...ipc.calls].reverse().find((c) => c.cmd.startsWith('import_'))!;
    if (last !== first) expect(last.signal?.aborted).toBe(false);
  });
});

describe('an import of a name the workspace has', () => {
  it('says it adds a second collection, until the name is changed', async () => {
    ipc = installIpcDouble({ import_text: () => result() });
    const view = render(<ImportDialog collectionNames={['Shop', 'Admin']} onImport={vi.fn(() => Promise.resolve())} onClose={vi.fn()} />);
    fireEvent.input(view.getByLabelText('File contents'), { target: { value: '{}' } });
    fireEvent.click([...view.container.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Preview')!);
    const note = () => view.container.querySelector('.import-taken')?.textContent ?? null;
    await waitFor(() =>
      expect(note()).toBe('A collection named “Shop” is already in the workspace: this import adds a second one beside it. Rename it here to tell them apart.'),
    );
    fireEvent.input(view.container.querySelector('.import-preview input')!, { target: { value: 'Shop v2' } });
    expect(note()).toBeNull();
  });
});
