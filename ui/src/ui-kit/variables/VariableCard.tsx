// The hover card of one reference: where the name comes from and what it stands for.
import { useContext } from 'preact/hooks';
import { secretHomeText } from '../../model/secretHome';
import type { VariableSources } from '../../state/derived';
import { dynamicVariable } from './dynamic';
import { cut, isSecretName, SECRET_MASK } from './references';
import { SecretHomeContext } from './sources';

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

const CARD_WIDTH = 340;
const CARD_ROOM = 120;
const VALUE_LENGTH = 400;

const SOURCE_LABEL = { collection: 'Collection', environment: 'Environment', runtime: 'Extracted this session' } as const;

export function cardPosition(box: Box, view: { width: number; height: number }): { left: number; top?: number; bottom?: number } {
  const left = Math.min(box.left, view.width - CARD_WIDTH);
  const below = box.top + box.height + 6;
  if (below + CARD_ROOM > view.height) return { left, bottom: view.height - box.top + 6 };
  return { left, top: below };
}

export function VariableCard({ name, sources, box }: { name: string; sources: VariableSources; box: Box }) {
  const own = Object.prototype.hasOwnProperty.call(sources, name) ? sources[name] : undefined;
  const dyn = own ? undefined : dynamicVariable(name);
  const label = own
    ? SOURCE_LABEL[own.source] + (own.sourceName ? ` · ${own.sourceName}` : '')
    : dyn
      ? 'Dynamic'
      : 'Not defined';
  const home = useContext(SecretHomeContext);
  const pos = cardPosition(box, { width: window.innerWidth, height: window.innerHeight });
  return (
    <div class="var-card" role="tooltip" style={{ left: `${pos.left}px`, top: pos.top === undefined ? undefined : `${pos.top}px`, bottom: pos.bottom === undefined ? undefined : `${pos.bottom}px` }}>
      <div class="var-card-head">
        <code>{`{{${name}}}`}</code>
        <span class="var-card-source">{label}</span>
      </div>
      <div class="var-card-body">
        {own ? (
          isSecretName(name) ? (
            <span class="var-card-value">{SECRET_MASK}</span>
          ) : own.value === '' ? (
            <em>(empty)</em>
          ) : (
            <span class="var-card-value">{cut(own.value, VALUE_LENGTH)}</span>
          )
        ) : dyn ? (
          <span>
            {dyn.description}, new on every send. e.g. <code>{dyn.example}</code>
          </span>
        ) : (
          <>
            <span>Not in the active environment or collection. It is sent as typed, braces included.</span>
            {isSecretName(name) && <p class="var-card-where">{secretHomeText(home, name.slice('secret:'.length))}</p>}
          </>
        )}
      </div>
    </div>
  );
}
