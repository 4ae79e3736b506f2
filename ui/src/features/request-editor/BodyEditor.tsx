// The Body pane: the type row, and per type the text editor, the form tables or nothing.
import type { ComponentChildren } from 'preact';
import { memo } from 'preact/compat';
import { blankRow } from '../../model/model';
import type { Body, FormField } from './types';
import { BODY_TYPES, convertBody, RAW_CONTENT_TYPES } from './convertBody';
import { KeyValueTable } from '../../ui-kit/KeyValueTable';
import { TextBodyEditor } from './TextBodyEditor';
import { detectLanguage, prettyMarkup } from '../../ui-kit/code';
import { GraphQLEditor, type Introspect } from '../graphql';

export interface BodyEditorProps {
  body: Body;
  onChange(body: Body): void;
  endpoint?: string;
  introspect?: Introspect;
  /** False under a protected environment: the schema loads only when the user asks. */
  schemaAutoLoad?: boolean;
  /** True when a file part is read from wherever it is: the request's collection has no folder. */
  filesAnywhere?: boolean;
}

const JSON_PLACEHOLDER = '{\n  "key": "value"\n}';

/** The parsed JSON written with two-space indentation; null when the text does not parse. */
export function beautifyJson(text: string): string | null {
  try {
    return JSON.stringify(JSON.parse(text), null, 2);
  } catch {
    return null;
  }
}

// No folder bounds what a collection kept in the app may upload.
const FILES_ANYWHERE_NOTE = 'This collection has no folder: any file you can read can be chosen and sent.';

const blankField = (): FormField => ({ key: '', value: '', enabled: true, isFile: false });

// Left alone by a key in the URL or a table: it redraws when the body or its own callbacks change.
export const BodyEditor = memo(function BodyEditor({ body, onChange, endpoint, introspect, schemaAutoLoad, filesAnywhere }: BodyEditorProps) {
  let pane: ComponentChildren = null;
  switch (body.type) {
    case 'none':
      pane = <div class="body-none">This request has no body.</div>;
      break;
    case 'json':
      pane = (
        <TextBodyEditor
          value={body.content}
          onChange={(content) => onChange({ ...body, content })}
          language="json"
          placeholder={JSON_PLACEHOLDER}
          beautify={() => {
            const pretty = beautifyJson(body.content);
            if (pretty !== null && pretty !== body.content) onChange({ ...body, content: pretty });
          }}
        />
      );
      break;
    case 'raw': {
      const kind = detectLanguage(body.content_type, body.content);
      const markup = kind === 'xml' || kind === 'html';
      pane = (
        <>
          <div class="body-raw-head">
            <input
              class="body-content-type"
              list="raw-content-types"
              placeholder="Content-Type"
              aria-label="Content-Type"
              value={body.content_type ?? ''}
              onInput={(e) => onChange({ ...body, content_type: e.currentTarget.value === '' ? null : e.currentTarget.value })}
            />
            <datalist id="raw-content-types">
              {RAW_CONTENT_TYPES.map((t) => (
                <option key={t} value={t} />
              ))}
            </datalist>
          </div>
          <TextBodyEditor
            value={body.content}
            onChange={(content) => onChange({ ...body, content })}
            language={kind}
            beautify={
              markup
                ? () => {
                    const pretty = prettyMarkup(body.content, kind === 'html');
                    if (pretty !== null && pretty !== body.content) onChange({ ...body, content: pretty });
                  }
                : undefined
            }
          />
        </>
      );
      break;
    }
    case 'formUrlEncoded':
      pane = <KeyValueTable rows={body.fields} onChange={(fields) => onChange({ ...body, fields })} blank={blankRow} />;
      break;
    case 'multipart':
      pane = (
        <KeyValueTable
          rows={body.fields}
          onChange={(fields) => onChange({ ...body, fields })}
          blank={blankField}
          allowFiles
          fileNote={filesAnywhere ? FILES_ANYWHERE_NOTE : undefined}
        />
      );
      break;
    case 'graphql':
      pane = <GraphQLEditor body={body} onChange={onChange} endpoint={endpoint ?? ''} introspect={introspect} autoLoad={schemaAutoLoad} />;
      break;
  }
  return (
    <div class={`body-editor${body.type === 'graphql' ? ' full' : ''}`}>
      <div class="body-types" role="radiogroup" aria-label="Body type">
        {BODY_TYPES.map((t) => (
          <label key={t.type} class={`body-type${t.type === body.type ? ' active' : ''}`}>
            <input type="radio" name="body-type" checked={t.type === body.type} onChange={() => onChange(convertBody(body, t.type))} />
            {t.label}
          </label>
        ))}
      </div>
      <div class="body-pane">{pane}</div>
    </div>
  );
});
