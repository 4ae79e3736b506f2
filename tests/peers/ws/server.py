"""The Python websockets server as a test peer: echoes every message with its type, answers
"headers" with the upgrade request's headers as JSON and "close CODE REASON" by closing with
them. Usage: python3 server.py [--tls KEY CERT CA] (TLS: a client certificate is required).
Prints {"ws": PORT} once listening on 127.0.0.1; ends when standard input closes."""
import asyncio
import json
import ssl
import sys

import websockets


async def handle(socket, *_):
    headers = getattr(socket, "request_headers", None)
    if headers is None:
        headers = socket.request.headers
    async for message in socket:
        if message == "headers":
            await socket.send(json.dumps(list(headers.raw_items())))
        elif isinstance(message, str) and message.startswith("close "):
            _, code, *reason = message.split(" ")
            await socket.close(int(code), " ".join(reason))
        else:
            await socket.send(message)


async def main():
    context = None
    if len(sys.argv) > 1 and sys.argv[1] == "--tls":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[3], sys.argv[2])
        context.load_verify_locations(sys.argv[4])
        context.verify_mode = ssl.CERT_REQUIRED
    async with websockets.serve(handle, "127.0.0.1", 0, ssl=context, max_size=128 * 1024 * 1024,
                                subprotocols=None) as server:
        port = next(iter(server.sockets)).getsockname()[1]
        print(json.dumps({"ws": port}), flush=True)
        loop = asyncio.get_running_loop()
        await loop.run_in_executor(None, sys.stdin.read)


asyncio.run(main())
