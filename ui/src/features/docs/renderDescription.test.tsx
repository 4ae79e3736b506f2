import { render } from 'preact';
import { describe, expect, it } from 'vitest';
import { docsFileName } from './docsFileName';
import { renderDescription } from './renderDescription';

const html = (text: string) => {
  const box = document.createElement('div');
  render(<>{renderDescription(text)}</>, box);
  return box.innerHTML;
};

describe('renderDescription', () => {
  it.each([
    ['a paragraph over two lines', 'one\n  two', '<p>one two</p>'],
    ['headings two levels down', '# A\n#### B\n##### C', '<h3>A</h3><h6>B</h6><p>##### C</p>'],
    ['a list kind change closes the list', '- a\n* b\n1. c', '<ul><li>a</li><li>b</li></ul><ol><li>c</li></ol>'],
    ['a fence keeps its lines', '```js\n  <b>x</b>\n```\nafter', '<pre>  &lt;b&gt;x&lt;/b&gt;</pre><p>after</p>'],
    ['an open fence runs to the end', '```\na\nb', '<pre>a\nb</pre>'],
    ['code first, untouched inside', '`**x**` and **bold**', '<p><code>**x**</code> and <strong>bold</strong></p>'],
    ['emphasis', '*it* and _it_', '<p><em>it</em> and <em>it</em></p>'],
    ['an underscore inside a word stays text', 'snake_case_name', '<p>snake_case_name</p>'],
    ['a safe link', '[site](https://x.test/a)', '<p><a href="https://x.test/a" target="_blank" rel="noopener">site</a></p>'],
    ['an anchor link', '[top](#intro)', '<p><a href="#intro" target="_blank" rel="noopener">top</a></p>'],
    ['a javascript link is its label', '[x](javascript:alert)', '<p>x</p>'],
    ['a data link is its label', '[x](data:text/html;base64,AAAA)', '<p>x</p>'],
    ['markup stays text', '<img src=x onerror=alert(1)>', '<p>&lt;img src=x onerror=alert(1)&gt;</p>'],
  ])('%s', (_name, text, want) => {
    expect(html(text)).toBe(want);
  });
});

describe('docsFileName', () => {
  it.each([
    ['Orders API (version 2)', 'Orders-API-version-2-docs.html'],
    ['!!!', 'api-docs.html'],
    ['', 'api-docs.html'],
    ['a_b.c-d', 'a_b.c-d-docs.html'],
    ['Shop -- staging (v2)', 'Shop-staging-v2-docs.html'],
  ])('%s gives %s', (name, want) => {
    expect(docsFileName(name)).toBe(want);
  });
});
