import { describe, expect, it } from 'vitest';
import type { GrpcSession } from '../../model/realtime';
import { SCHEMA, T0, serverStream } from './fixtures';
import {
  applyCallEvents, beautifyJson, callKind, canDescribe, findGrpcMethod, grpcDefaults, isGrpcMethod, isGrpcUrl, messageCounts, schemaKey, shortName,
} from './model';

const session = (patch: Partial<GrpcSession> = {}): GrpcSession => ({
  id: 'c', state: 'connecting', call: null, halfClosed: false, startedAt: T0, events: [], error: null, ...patch,
});

describe('gRPC rules', () => {
  it.each([
    ['grpc://h:1', true],
    ['  GRPCS://h', true],
    ['grpc:/h', false],
    ['http://grpc://h', false],
    ['h:50051', false],
  ])('isGrpcUrl(%j) is %s', (text, want) => expect(isGrpcUrl(text)).toBe(want));

  it.each([['grpc', true], ['GRPC', true], ['GET', false], ['WS', false]])('isGrpcMethod(%s)', (m, want) => expect(isGrpcMethod(m)).toBe(want));

  it.each([
    ['nothing', undefined, { service: '', method: '', message: '', source: 'reflection', protoFiles: [], importPaths: [], saved: [] }],
    ['mistyped fields', { service: 3, protoFiles: 'a.proto', source: 'proto' }, { service: '', method: '', message: '', source: 'proto', protoFiles: [], importPaths: [], saved: [] }],
    ['blank entries are kept', { protoFiles: ['', 'a.proto'], extra: 1 }, { service: '', method: '', message: '', source: 'reflection', protoFiles: ['', 'a.proto'], importPaths: [], saved: [], extra: 1 }],
  ])('grpcDefaults of %s', (_n, input, want) => expect(grpcDefaults(input)).toEqual(want));

  it.each([
    [false, false, 'unary'],
    [false, true, 'serverStreaming'],
    [true, false, 'clientStreaming'],
    [true, true, 'bidi'],
  ] as const)('callKind client %s server %s', (clientStreaming, serverStreaming, want) => expect(callKind({ clientStreaming, serverStreaming })).toBe(want));

  it.each([
    ['demo.Users', 'Chat', 'Chat'],
    ['demo.Users', 'Check', undefined],
    ['Users', 'Get', undefined],
    ['', '', undefined],
  ])('findGrpcMethod(%s, %s)', (service, method, want) => expect(findGrpcMethod(SCHEMA, { service, method })?.name).toBe(want));

  it('finds nothing without a schema', () => expect(findGrpcMethod(null, { service: 'demo.Users', method: 'Get' })).toBeUndefined());

  it.each([['demo.v1.Users', 'Users'], ['Users', 'Users'], ['', '']])('shortName(%s)', (full, want) => expect(shortName(full)).toBe(want));

  it.each([
    ['reflection by trimmed endpoint', ' grpc://h:1 ', { source: 'reflection', protoFiles: ['x'], importPaths: [] }, 'reflect|grpc://h:1'],
    ['any other source reads as reflection', 'h', { source: 'odd', protoFiles: [], importPaths: [] }, 'reflect|h'],
    ['proto by files and folders', 'ignored', { source: 'proto', protoFiles: ['a.proto', 'b.proto'], importPaths: ['/i', '/j'] }, 'proto|a.proto,b.proto|/i,/j'],
  ])('schemaKey: %s', (_n, endpoint, s, want) => expect(schemaKey(endpoint, s)).toBe(want));

  it.each([
    ['reflection with an address', 'grpc://h', 'reflection', [], true],
    ['reflection with a blank address', '  ', 'reflection', ['a.proto'], false],
    ['proto without files', 'grpc://h', 'proto', [], false],
    ['proto with a file and no address', '', 'proto', ['a.proto'], true],
  ])('canDescribe: %s', (_n, endpoint, source, protoFiles, want) => expect(canDescribe(endpoint, { source, protoFiles })).toBe(want));
});

describe('applyCallEvents', () => {
  it('opens on start with its kind, half-closes, and closes on end', () => {
    const events = serverStream(2);
    const open = applyCallEvents(session(), events.slice(0, 2));
    expect(open).toMatchObject({ state: 'open', call: 'serverStreaming', halfClosed: false });
    const done = applyCallEvents(open, events.slice(2));
    expect(done).toMatchObject({ state: 'closed', halfClosed: true });
    expect(done.events).toEqual(events);
    expect(messageCounts(done)).toEqual({ sent: 1, sentBytes: 2, received: 2, receivedBytes: 8 });
  });

  it('keeps the newest messages past the bound, every other event, and exact counts', () => {
    let s = session();
    const events = serverStream(25);
    for (let i = 0; i < events.length; i += 4) s = applyCallEvents(s, events.slice(i, i + 4), 10);
    expect(s.events.filter((e) => e.kind === 'message')).toHaveLength(10);
    expect(s.dropped).toBe(26 - 10);
    expect(s.events.map((e) => e.kind).filter((k) => k !== 'message')).toEqual(['start', 'halfClose', 'headers', 'end']);
    expect(s.events.filter((e) => e.kind === 'message').at(-1)).toMatchObject({ data: '{"name":"u24"}' });
    expect(messageCounts(s)).toEqual({ sent: 1, sentBytes: 2, received: 25, receivedBytes: 100 });
  });

  it('leaves the session it was given unchanged', () => {
    const before = session();
    applyCallEvents(before, serverStream(1));
    expect(before).toEqual(session());
  });
});

describe('beautifyJson', () => {
  it.each([
    ['an object', '{"a":1,"b":[1,2],"c":{}}', '{\n  "a": 1,\n  "b": [\n    1,\n    2\n  ],\n  "c": {}\n}'],
    ['64-bit numbers keep every digit', '{"id": 12345678901234567891}', '{\n  "id": 12345678901234567891\n}'],
    ['strings keep their blanks, escapes and brackets', '{"s":"a , b: {\\"x\\"} ["}', '{\n  "s": "a , b: {\\"x\\"} ["\n}'],
    ['empty containers with blanks inside', '[ { } , [ ] ]', '[\n  {},\n  []\n]'],
    ['a scalar', ' 1.50 ', '1.50'],
  ])('%s', (_n, text, want) => expect(beautifyJson(text)).toBe(want));

  it.each([['not JSON', '{a:1}'], ['cut short', '{"a":'], ['empty', '']])('%s gives nothing', (_n, text) => expect(beautifyJson(text)).toBeNull());
});
