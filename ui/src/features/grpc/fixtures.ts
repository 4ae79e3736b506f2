// A small schema and the events of calls as the core sends them, shared by the tests.
import type { SchemaDescription } from '../../model/grpc';
import type { CallEvent } from '../../model/realtime';

export const SCHEMA: SchemaDescription = {
  services: [
    {
      name: 'demo.Users',
      methods: [
        { name: 'Get', input: 'demo.GetRequest', output: 'demo.User', clientStreaming: false, serverStreaming: false, template: '{\n  "id": "0"\n}' },
        { name: 'Watch', input: 'demo.GetRequest', output: 'demo.User', clientStreaming: false, serverStreaming: true, template: '{\n  "id": "0"\n}' },
        { name: 'Upload', input: 'demo.User', output: 'demo.Summary', clientStreaming: true, serverStreaming: false, template: '{\n  "name": ""\n}' },
        { name: 'Chat', input: 'demo.User', output: 'demo.User', clientStreaming: true, serverStreaming: true, template: '{\n  "name": ""\n}' },
      ],
    },
    { name: 'other.Health', methods: [{ name: 'Check', input: 'google.protobuf.Empty', output: 'google.protobuf.Empty', clientStreaming: false, serverStreaming: false, template: '{}' }] },
  ],
  messages: {
    'demo.GetRequest': [{ name: 'id', type: 'int64', repeated: false, map: false }],
    'demo.User': [
      { name: 'name', type: 'string', repeated: false, map: false },
      { name: 'age', type: 'int32', repeated: false, map: false },
      { name: 'role', type: 'enum demo.Role', repeated: false, map: false, values: ['ROLE_UNSPECIFIED', 'ADMIN', 'GUEST'] },
      { name: 'email', type: 'string', repeated: false, map: false, oneof: 'contact' },
      { name: 'phone', type: 'string', repeated: false, map: false, oneof: 'contact' },
      { name: 'tags', type: 'string', repeated: true, map: false },
      { name: 'labels', type: 'map<string, enum demo.Role>', repeated: false, map: true, values: ['ROLE_UNSPECIFIED', 'ADMIN', 'GUEST'] },
      { name: 'address', type: 'demo.Address', repeated: false, map: false, message: 'demo.Address' },
      { name: 'friends', type: 'demo.User', repeated: true, map: false, message: 'demo.User' },
      { name: 'active', type: 'bool', repeated: false, map: false },
      { name: 'displayName', type: 'string', repeated: false, map: false },
      { name: 'created', type: 'google.protobuf.Timestamp', repeated: false, map: false, message: 'google.protobuf.Timestamp' },
      { name: 'pets', type: 'map<string, demo.Address>', repeated: false, map: true, message: 'demo.Address' },
    ],
    'demo.Address': [
      { name: 'city', type: 'string', repeated: false, map: false },
      { name: 'zip', type: 'uint64', repeated: false, map: false },
    ],
    'demo.Summary': [{ name: 'count', type: 'int32', repeated: false, map: false }],
    'google.protobuf.Empty': [],
  },
  files: ['demo/users.proto', 'other/health.proto'],
};

export const T0 = 1_700_000_000_000;

/** The events of a server stream of `n` messages that ends with OK. */
export function serverStream(n: number, at = T0): CallEvent[] {
  return [
    { kind: 'start', url: 'grpc://127.0.0.1:5', path: '/demo.Users/Watch', call: 'serverStreaming', traceId: null, atMs: at },
    { kind: 'message', direction: 'out', data: '{"id":"1"}', size: 2, atMs: at + 1 },
    { kind: 'halfClose', atMs: at + 1 },
    { kind: 'headers', headers: [['content-type', 'application/grpc']], atMs: at + 2 },
    ...Array.from({ length: n }, (_, i): CallEvent => ({ kind: 'message', direction: 'in', data: `{"name":"u${i}"}`, size: 4, atMs: at + 3 + i })),
    { kind: 'end', code: 0, codeName: 'OK', message: '', trailers: [['x-t', '1']], byClient: false, timeMs: 5 + n, atMs: at + 5 + n },
  ];
}
