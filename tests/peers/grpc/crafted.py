"""Crafted HTTP/2 answers for the gRPC client tests, on python3-h2 (Debian's /usr/bin/python3).

    crafted.py [--tls CERT KEY]

Each method of crafted.Svc answers in its own way (see tests/grpc/protos/crafted.proto). Prints
{"port": N} once it listens; ends when its standard input closes."""
import json
import os
import socket
import ssl
import sys
import threading
import time

import h2.config
import h2.connection
import h2.events
import h2.errors


def text_message(text):
    body = text.encode('utf-8', 'surrogateescape')
    msg = b'\x0a' + varint(len(body)) + body
    return b'\x00' + len(msg).to_bytes(4, 'big') + msg


def varint(n):
    out = b''
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out += bytes([b | 0x80])
        else:
            return out + bytes([b])


def timeout_ms(value):
    units = {'H': 3600000, 'M': 60000, 'S': 1000, 'm': 1, 'u': 0.001, 'n': 0.000001}
    return int(value[:-1]) * units[value[-1]]


class Conn:
    def __init__(self, sock):
        self.sock = sock
        self.lock = threading.Lock()
        self.h2 = h2.connection.H2Connection(h2.config.H2Configuration(client_side=False, header_encoding=None))
        self.headers = {}

    def flush(self):
        data = self.h2.data_to_send()
        if data:
            self.sock.sendall(data)

    def reply(self, stream, body=None, status=b'0', message=None, extra=()):
        with self.lock:
            self.h2.send_headers(stream, [(b':status', b'200'), (b'content-type', b'application/grpc')])
            if body is not None:
                self.h2.send_data(stream, body)
            trailers = [(b'grpc-status', status)] + list(extra)
            if message is not None:
                trailers.append((b'grpc-message', message))
            self.h2.send_headers(stream, trailers, end_stream=True)
            self.flush()

    def answer(self, stream):
        h = self.headers.pop(stream)
        path = h[b':path'].decode()
        method = path.rsplit('/', 1)[-1]
        if method == 'TrailersOnly':
            with self.lock:
                self.h2.send_headers(stream, [(b':status', b'200'), (b'content-type', b'application/grpc'),
                                              (b'grpc-status', b'5'), (b'grpc-message', b'not%20here%3A%20%E2%9C%93'),
                                              (b'x-debug', b'trailers-only')], end_stream=True)
                self.flush()
        elif method == 'Undecodable':
            self.reply(stream, b'\x00\x00\x00\x00\x03\xff\xff\xff')
        elif method in ('Late', 'Soon'):
            t = timeout_ms(h[b'grpc-timeout'].decode()) / 1000.0
            delay = t + (0.9 if method == 'Late' else 0.2)
            threading.Timer(delay, lambda: self.safe(lambda: self.reply(stream, text_message(method)))).start()
        elif method == 'Reset':
            with self.lock:
                self.h2.reset_stream(stream, error_code=h2.errors.ErrorCodes.REFUSED_STREAM)
                self.flush()
        elif method == 'Echo':
            seen = {k.decode(): v.decode('utf-8', 'surrogateescape') for k, v in h.items()}
            self.reply(stream, text_message(json.dumps(seen)))
        elif method == 'Huge':
            with self.lock:
                self.h2.send_headers(stream, [(b':status', b'200'), (b'content-type', b'application/grpc')])
                self.h2.send_data(stream, b'\x00' + (5 << 20).to_bytes(4, 'big') + b'\x00' * 100)
                self.flush()
        elif method == 'Http500':
            with self.lock:
                self.h2.send_headers(stream, [(b':status', b'500'), (b'content-type', b'text/plain')], end_stream=True)
                self.flush()
        elif method == 'Dribble':
            # Two messages, one byte per DATA frame: the client must put them back together.
            with self.lock:
                self.h2.send_headers(stream, [(b':status', b'200'), (b'content-type', b'application/grpc')])
                self.flush()
            for b in text_message('first') + text_message('second'):
                with self.lock:
                    self.h2.send_data(stream, bytes([b]))
                    self.flush()
            with self.lock:
                self.h2.send_headers(stream, [(b'grpc-status', b'0')], end_stream=True)
                self.flush()
        elif method == 'NoTrailers':
            with self.lock:
                self.h2.send_headers(stream, [(b':status', b'200'), (b'content-type', b'application/grpc')])
                self.h2.send_data(stream, text_message('no trailers'), end_stream=True)
                self.flush()

    def safe(self, fn):
        try:
            fn()
        except Exception:
            pass

    def run(self):
        with self.lock:
            self.h2.initiate_connection()
            self.flush()
        while True:
            try:
                data = self.sock.recv(65536)
            except OSError:
                return
            if not data:
                return
            with self.lock:
                events = self.h2.receive_data(data)
                self.flush()
            for e in events:
                if isinstance(e, h2.events.RequestReceived):
                    self.headers[e.stream_id] = dict(e.headers)
                elif isinstance(e, h2.events.DataReceived):
                    if self.headers.get(e.stream_id, {}).get(b':path', b'').endswith(b'/Stall'):
                        continue  # never read: the client's window runs out
                    with self.lock:
                        self.h2.acknowledge_received_data(e.flow_controlled_length, e.stream_id)
                        self.flush()
                elif isinstance(e, h2.events.StreamEnded) and e.stream_id in self.headers:
                    self.safe(lambda: self.answer(e.stream_id))


def main():
    listener = socket.socket()
    listener.bind(('127.0.0.1', 0))
    listener.listen(16)
    context = None
    if '--tls' in sys.argv:
        i = sys.argv.index('--tls')
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[i + 1], sys.argv[i + 2])
        context.set_alpn_protocols(['h2'])
    print(json.dumps({'port': listener.getsockname()[1]}), flush=True)
    threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
    while True:
        sock, _ = listener.accept()
        if context:
            try:
                sock = context.wrap_socket(sock, server_side=True)
            except OSError:
                continue
        threading.Thread(target=Conn(sock).run, daemon=True).start()


main()
