"""A python3-grpcio server whose server reflection speaks v1alpha only, for the v1 -> v1alpha
fallback and the reflection failure cases of the gRPC client tests (Debian's /usr/bin/python3).

    fallback.py MODE SERVICE FILE_B64 [FILE_B64 ...]

SERVICE is listed; each FILE_B64 is an encoded FileDescriptorProto; the first answers
file_containing_symbol for the service, any file answers file_by_filename for its own name.
MODE: "ok"; "none" (no reflection at all); "close" (the stream ends at the first request after the listing);
"bad" (the service's file is not a descriptor); "missing" (file_by_filename is always NOT_FOUND);
"denied" (the call is refused with PERMISSION_DENIED); "hangup" (the stream ends before any answer).
Prints {"port": N} once it listens; ends when its standard input closes."""
import base64
import json
import os
import sys
import threading
from concurrent import futures

import grpc


def varint(n):
    out = b''
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out += bytes([b | 0x80])
        else:
            return out + bytes([b])


def field(number, payload):
    return varint(number << 3 | 2) + varint(len(payload)) + payload


def read_varint(data, i):
    shift = n = 0
    while True:
        b = data[i]
        i += 1
        n |= (b & 0x7F) << shift
        shift += 7
        if not b & 0x80:
            return n, i


def request_kind(data):
    """(field number, text) of a ServerReflectionRequest's message_request."""
    i = 0
    while i < len(data):
        key, i = read_varint(data, i)
        length, i = read_varint(data, i)
        value = data[i:i + length]
        i += length
        if key >> 3 in (3, 4, 7):
            return key >> 3, value.decode()
    return 0, ''


def file_name(descriptor):
    i = 0
    while i < len(descriptor):
        key, i = read_varint(descriptor, i)
        if key & 7 == 2:
            length, i = read_varint(descriptor, i)
            if key >> 3 == 1:
                return descriptor[i:i + length].decode()
            i += length
        elif key & 7 == 0:
            _, i = read_varint(descriptor, i)
        else:
            return ''
    return ''


def main():
    mode, service = sys.argv[1], sys.argv[2]
    files = [base64.b64decode(f) for f in sys.argv[3:]]
    by_name = {file_name(f): f for f in files}

    def info(requests, context):
        if mode == 'denied':
            context.abort(grpc.StatusCode.PERMISSION_DENIED, 'no reflection for you')
        if mode == 'hangup':
            return
        for raw in requests:
            kind, text = request_kind(raw)
            if kind == 7:
                yield field(6, field(1, field(1, service.encode())) + field(1, field(1, b'grpc.reflection.v1alpha.ServerReflection')))
            elif mode == 'close':
                return
            elif kind == 4:
                if mode == 'bad':
                    yield field(4, field(1, b'\xff\xff\xff'))
                else:
                    yield field(4, field(1, files[0]))
            elif kind == 3:
                if mode != 'missing' and text in by_name:
                    yield field(4, field(1, by_name[text]))
                else:
                    yield field(7, varint(1 << 3 | 0) + varint(5) + field(2, b'not found'))

    server = grpc.server(futures.ThreadPoolExecutor(max_workers=4))
    if mode != 'none':
        handler = grpc.stream_stream_rpc_method_handler(info)
        server.add_generic_rpc_handlers([grpc.method_handlers_generic_handler(
            'grpc.reflection.v1alpha.ServerReflection', {'ServerReflectionInfo': handler})])
    port = server.add_insecure_port('127.0.0.1:0')
    server.start()
    print(json.dumps({'port': port}), flush=True)
    sys.stdin.read()
    os._exit(0)


main()
