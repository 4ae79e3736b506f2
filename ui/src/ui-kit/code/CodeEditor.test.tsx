import { cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { useState } from 'preact/hooks';
import { afterEach, describe, expect, it } from 'vitest';
import { BodyFrame } from '../../features/response-viewer';
import { VariableSourcesProvider, type VariableSources } from '../variables';
import { CodeEditor, COLOUR_WHOLE_LIMIT } from './CodeEditor';

afterEach(cleanup);

const sources: VariableSources = { host: { value: 'example.org', source: 'environment', sourceName: 'dev' } };

function Editor({ initial, json = false, markup = false, scope = null }: { initial: string; json?: boolean; markup?: boolean; scope?: VariableSources | null }) {
  const [value, setValue] = useState(initial);
  return (
    <VariableSourcesProvider value={scope}>
      <BodyFrame title="Request body" primary>
        <CodeEditor value={value} json={json} markup={markup} placeholder="Body" onChange={setValue} />
      </BodyFrame>
    </VariableSourcesProvider>
  );
}

const layer = () => document.querySelector('.code-layer')!;
const area = () => screen.getByPlaceholderText('Body') as HTMLTextAreaElement;

describe('CodeEditor', () => {
  it.each([
    ['json colours', { json: true }, '{"a": 1}', true],
    ['markup colours', { markup: true }, '<a/>', true],
    ['a scope with "{{" colours', { scope: sources }, 'x {{host}}', true],
    ['a scope without "{{" draws the text area itself', { scope: sources }, 'plain', false],
    ['no scope and no language draws the text area itself', {}, 'x {{host}}', false],
  ])('%s', (_name, props, text, colouring) => {
    const { container } = render(<Editor initial={text} {...props} />);
    expect(container.querySelector('.code-editor')!.classList.contains('colouring')).toBe(colouring);
  });

  it('keeps a trailing empty line in the copy and reports every edit as the whole text', () => {
    render(<Editor initial="" json />);
    expect(area().value).toBe('');
    fireEvent.input(area(), { target: { value: '{"a": 1}\n' } });
    expect(layer().textContent).toBe('{"a": 1}\n\n');
    expect(layer().querySelector('.j-key')!.textContent).toBe('"a"');
  });

  it('marks references with their state and name', () => {
    render(<Editor initial={'{"u": "{{host}}/{{nope}}"}'} json scope={sources} />);
    const tokens = [...layer().querySelectorAll('.var-tok')].map((t) => [t.className, t.getAttribute('data-var')]);
    expect(tokens).toEqual([['var-tok var-ok', 'host'], ['var-tok var-missing', 'nope']]);
  });

  it('never turns typed text into HTML', () => {
    render(<Editor initial={'<script>alert(1)</script><img src=x onerror="alert(2)">'} markup />);
    expect(layer().querySelector('script, img')).toBeNull();
    expect(layer().textContent).toBe('<script>alert(1)</script><img src=x onerror="alert(2)">\n');
  });

  it('colours the lines near the viewport of a long text and keeps the rest as plain text', () => {
    const text = Array.from({ length: Math.ceil(COLOUR_WHOLE_LIMIT / 10) }, (_, i) => `"k${i}": ${i},`).join('\n');
    render(<Editor initial={text} json />);
    expect(layer().textContent).toBe(text + '\n');
    expect(layer().querySelector('.j-key')!.textContent).toBe('"k0"');
    expect(layer().querySelectorAll('.j-key').length).toBeLessThan(1000);
  });

  it('Escape closes an open completion menu and leaves full screen alone', () => {
    render(<Editor initial="" json scope={sources} />);
    fireEvent.keyDown(document.body, { key: 'z' });
    expect(document.querySelector('.body-frame.fullscreen')).not.toBeNull();
    const el = area();
    el.focus();
    fireEvent.input(el, { target: { value: '{{ho', selectionStart: 4, selectionEnd: 4 } });
    expect(screen.getByRole('listbox')).toBeTruthy();
    fireEvent.keyDown(el, { key: 'Escape' });
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(document.querySelector('.body-frame.fullscreen')).not.toBeNull();
    fireEvent.keyDown(el, { key: 'Escape' });
    expect(document.querySelector('.body-frame.fullscreen')).toBeNull();
  });
});
