// The Schema tab of a gRPC request: reflection or .proto files with their import folders, and
// the services of the loaded schema as a filterable tree whose methods can be picked.
import { useState } from 'preact/hooks';
import { X } from 'lucide-preact';
import type { GrpcSettings } from '../../model/types';
import { chooseFiles, chooseFolder } from '../../ipc';
import { callKind, grpcDefaults, shortName, type GrpcBlock } from './model';
import type { Describe, GrpcSchemaStore } from './schemaStore';
import { useGrpcSchema } from './useGrpcSchema';
import { KindBadge, LoadButton } from './parts';
import './feature.css';

export interface GrpcSchemaPaneProps {
  settings: GrpcSettings | undefined;
  onChange(settings: GrpcBlock): void;
  url: string;
  describe?: Describe;
  store?: GrpcSchemaStore;
}

const REFLECTION_NOTE =
  'Molvek asks the server for its services (gRPC server reflection, v1 or v1alpha). Metadata and auth of this request are sent with it. If the server has reflection turned off, use its .proto files.';

function PathRows({ paths, onRemove }: { paths: string[]; onRemove(index: number): void }) {
  return (
    <ul class="grpc-paths">
      {paths.map((path, i) => (
        <li key={`${i}:${path}`} class="grpc-path">
          <span class="mono" title={path}>
            {path}
          </span>
          <button type="button" class="btn btn-ghost btn-icon" title="Remove" onClick={() => onRemove(i)}>
            <X size={12} aria-hidden="true" />
          </button>
        </li>
      ))}
    </ul>
  );
}

export function GrpcSchemaPane(p: GrpcSchemaPaneProps) {
  const s = grpcDefaults(p.settings);
  const { entry, describable, load } = useGrpcSchema(p.url, s, p.describe, p.store);
  const [filter, setFilter] = useState('');
  const set = (change: Partial<GrpcBlock>) => p.onChange({ ...s, ...change });
  const proto = s.source === 'proto';
  const needle = filter.trim().toLowerCase();

  const addFiles = async () => {
    const chosen = await chooseFiles('Add .proto files', [{ name: 'Protocol Buffers', extensions: ['proto'] }]);
    const fresh = chosen.filter((x, i) => !s.protoFiles.includes(x) && chosen.indexOf(x) === i);
    if (fresh.length > 0) set({ protoFiles: [...s.protoFiles, ...fresh] });
  };
  const addFolder = async () => {
    const folder = await chooseFolder('Add an import folder');
    if (folder !== null && !s.importPaths.includes(folder)) set({ importPaths: [...s.importPaths, folder] });
  };

  const services = (entry.schema?.services ?? [])
    .map((svc) => ({ svc, methods: svc.methods.filter((m) => needle === '' || `${svc.name}.${m.name}`.toLowerCase().includes(needle)) }))
    .filter((x) => x.methods.length > 0);

  return (
    <div class="grpc-schema">
      <div class="seg grpc-switch">
        <button type="button" class={`seg-item${proto ? '' : ' on'}`} onClick={() => set({ source: 'reflection' })}>
          Server reflection
        </button>
        <button type="button" class={`seg-item${proto ? ' on' : ''}`} onClick={() => set({ source: 'proto' })}>
          Proto files
        </button>
      </div>
      {!proto ? (
        <p class="muted grpc-note">{REFLECTION_NOTE}</p>
      ) : (
        <>
          <div class="grpc-head">
            <h4>.proto files</h4>
            <button type="button" class="btn btn-ghost btn-sm" onClick={() => void addFiles().catch(() => {})}>
              Add files…
            </button>
          </div>
          {s.protoFiles.length === 0 ? (
            <p class="muted">Add the .proto files that define the service. No protoc install is needed.</p>
          ) : (
            <PathRows paths={s.protoFiles} onRemove={(i) => set({ protoFiles: s.protoFiles.filter((_, j) => j !== i) })} />
          )}
          <div class="grpc-head">
            <h4>Import folders</h4>
            <button type="button" class="btn btn-ghost btn-sm" onClick={() => void addFolder().catch(() => {})}>
              Add folder…
            </button>
          </div>
          <PathRows paths={s.importPaths} onRemove={(i) => set({ importPaths: s.importPaths.filter((_, j) => j !== i) })} />
          <p class="muted grpc-note">
            {'Where '}
            <code>{'import "…"'}</code>
            {" paths are looked up. Each file's own folder is searched too, and Google's well-known types are built in."}
          </p>
        </>
      )}
      <div class="grpc-head">
        <h4>Services</h4>
        <LoadButton loading={entry.loading} hasSchema={entry.schema !== null} disabled={!describable} idle="Load" onLoad={() => load(true)} />
      </div>
      {entry.error !== null && <div class="grpc-error">{entry.error}</div>}
      {entry.schema && (
        <>
          <input class="grpc-filter" placeholder="Filter methods" value={filter} onInput={(e) => setFilter(e.currentTarget.value)} />
          <div class="grpc-tree">
            {services.map(({ svc, methods }) => (
              <div key={svc.name} class="grpc-service">
                <div class="grpc-service-name mono">{svc.name}</div>
                {methods.map((m) => {
                  const active = s.service === svc.name && s.method === m.name;
                  return (
                    <button
                      key={m.name}
                      type="button"
                      class={`grpc-method${active ? ' active' : ''}`}
                      title="Use this method"
                      onClick={() => set({ service: svc.name, method: m.name, message: active ? s.message : m.template })}
                    >
                      <span class="grpc-method-name">{m.name}</span>
                      <span class="grpc-method-types mono">{`${shortName(m.input)} → ${shortName(m.output)}`}</span>
                      <KindBadge kind={callKind(m)} />
                    </button>
                  );
                })}
              </div>
            ))}
          </div>
          {entry.schema.files.length > 0 && <p class="muted grpc-files">{`From ${entry.schema.files.join(', ')}`}</p>}
        </>
      )}
    </div>
  );
}
