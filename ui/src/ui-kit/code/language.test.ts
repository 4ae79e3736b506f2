import { describe, expect, it } from 'vitest';
import { detectLanguage } from './language';

describe('detectLanguage', () => {
  it.each([
    ['text/html; charset=utf-8', '{"a":1}', 'html'],
    ['application/xhtml+xml', '', 'html'],
    ['application/problem+json', '<x/>', 'json'],
    ['image/svg+xml', '{', 'xml'],
    ['APPLICATION/JSON', '', 'json'],
    [null, '<?xml version="1.0"?><a/>', 'xml'],
    [undefined, '  \n\t[1, 2]', 'json'],
    ['', '{"a": 1}', 'json'],
    ['', '<div class="x">hi</div>', 'xml'],
    ['', '<!DOCTYPE html><html>', 'html'],
    ['', '<HTML lang="en">', 'html'],
    ['', '<html>', 'html'],
    ['', '<htmlx>', 'xml'],
    ['', '<a:b.c-d/>', 'xml'],
    ['', '<_x>', 'xml'],
    ['', '<1a>', 'text'],
    ['', '<a', 'text'],
    ['text/plain', 'hello', 'text'],
    ['', '', 'text'],
  ])('%s with %j is %s', (type, text, lang) => {
    expect(detectLanguage(type, text)).toBe(lang);
  });
});
