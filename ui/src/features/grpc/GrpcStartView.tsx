// The response area of a gRPC request before its first call.
import type { CallKind } from '../../model/realtime';
import { clientStreams } from './model';
import './feature.css';

export function GrpcStartView({ onSend, kind }: { onSend(): void; kind: CallKind | null }) {
  return (
    <div class="grpc-start">
      <div class="grpc-start-card">
        <h3>gRPC</h3>
        <p>Pick a service and method, write the message as JSON, then Invoke. Streaming calls show every message here as it arrives.</p>
        <ul>
          <li>
            <b>Schema</b> comes from server reflection or your .proto files.
          </li>
          <li>
            <b>Metadata</b> (headers) and <b>Auth</b> go with every call.
          </li>
          <li>
            <b>Tests</b> and <b>Vars</b> work on the response message, as for HTTP.
          </li>
        </ul>
        <button type="button" class="btn btn-primary" onClick={onSend}>
          {clientStreams(kind) ? 'Start stream' : 'Invoke'}
        </button>
      </div>
    </div>
  );
}
