// Which language a body is written in, from its content type first and its text second.

export type Language = 'json' | 'html' | 'xml' | 'text';

const HTML_START = /^(?:<!doctype html|<html[\s>])/i;
const XML_START = /^(?:<\?xml|<[A-Za-z_][\w:.-]*[\s>/])/;

/** The content type decides when it names json, html or xml (in that order: xhtml+xml is html). */
export function detectLanguage(contentType: string | null | undefined, text: string): Language {
  const type = (contentType ?? '').toLowerCase();
  if (type.includes('json')) return 'json';
  if (type.includes('html')) return 'html';
  if (type.includes('xml')) return 'xml';
  const start = text.trimStart();
  if (start.startsWith('{') || start.startsWith('[')) return 'json';
  if (HTML_START.test(start)) return 'html';
  if (XML_START.test(start)) return 'xml';
  return 'text';
}
