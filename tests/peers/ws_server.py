#!/usr/bin/python3
"""Scriptable WebSocket signalling peer for tests.

Listens on loopback (port chosen by the system unless --port is given) and
prints "PORT <n>" as its first stdout line. After that every line on stdout is
one JSON event, every line on stdin one JSON command.

Events:
  {"event": "connect", "id": N, "path": "...", "headers": {name: value}}
  {"event": "text", "id": N, "data": "..."}
  {"event": "binary", "id": N, "size": n}
  {"event": "closed", "id": N, "code": c, "reason": "..."}
  {"event": "rejected", "path": "...", "status": s}
  {"event": "tcp", "peer": "..."}            (--silent: a TCP connection arrived)
  {"event": "error", "message": "..."}

Commands (id defaults to the newest open connection):
  {"cmd": "send", "text": "...", "id": N}
  {"cmd": "send_fill", "size": n, "char": "x"}    one text of n characters
  {"cmd": "fragments", "parts": ["a", "b", ...]}  one message, one frame per part
  {"cmd": "fragments_fill", "sizes": [n, ...], "char": "x"}  the same, parts of n characters
  {"cmd": "close", "code": 4000, "reason": "..."}
  {"cmd": "abort"}                                drop the TCP connection, no close frame
  {"cmd": "reject", "status": 503}                answer further upgrades with it (0: accept)
  {"cmd": "greet", "texts": [...]}                texts sent right after each later upgrade
  {"cmd": "quit"}

Options: --cert/--key serve TLS; --tls-only 1.1 or 1.2 offers only that TLS
version; --reject STATUS refuses every upgrade;
--silent accepts TCP and never answers; --echo sends every text back;
--greet TEXT (repeatable) is sent right after each upgrade.
"""
import argparse
import asyncio
import http
import json
import ssl
import sys
import warnings

import websockets

# Old TLS versions are offered on purpose (--tls-only 1.1).
warnings.filterwarnings("ignore", category=DeprecationWarning)


class Peer:
    def __init__(self, args):
        self.args = args
        self.reject = args.reject
        self.greet = list(args.greet or [])
        self.conns = {}
        self.next_id = 1

    def emit(self, **event):
        sys.stdout.write(json.dumps(event) + "\n")
        sys.stdout.flush()

    async def process_request(self, path, headers):
        if self.reject:
            self.emit(event="rejected", path=path, status=self.reject)
            return (http.HTTPStatus(self.reject), [("Content-Type", "text/plain")],
                    b"refused\n")
        return None

    async def handler(self, ws, path=None):
        if path is None:
            path = ws.path
        cid = self.next_id
        self.next_id += 1
        self.conns[cid] = ws
        self.emit(event="connect", id=cid, path=path,
                  headers={k: v for k, v in ws.request_headers.raw_items()})
        try:
            for text in self.greet:
                await ws.send(text)
            async for msg in ws:
                if isinstance(msg, str):
                    self.emit(event="text", id=cid, data=msg)
                    if self.args.echo:
                        await ws.send(msg)
                else:
                    self.emit(event="binary", id=cid, size=len(msg))
        except websockets.ConnectionClosed:
            pass
        finally:
            self.conns.pop(cid, None)
            self.emit(event="closed", id=cid, code=ws.close_code,
                      reason=ws.close_reason or "")

    def target(self, cmd):
        cid = cmd.get("id")
        if cid is None:
            if not self.conns:
                return None
            cid = max(self.conns)
        return self.conns.get(cid)

    async def command(self, cmd):
        name = cmd.get("cmd")
        if name == "reject":
            self.reject = int(cmd.get("status", 0))
            return
        if name == "greet":
            self.greet = list(cmd.get("texts", []))
            return
        if name == "quit":
            raise SystemExit(0)
        ws = self.target(cmd)
        if ws is None:
            self.emit(event="error", message="no connection for " + str(name))
            return
        if name == "send":
            await ws.send(cmd["text"])
        elif name == "send_fill":
            await ws.send(cmd.get("char", "x") * int(cmd["size"]))
        elif name == "fragments":
            await ws.send(iter(cmd["parts"]))
        elif name == "fragments_fill":
            fill = cmd.get("char", "x")
            await ws.send(iter([fill * int(n) for n in cmd["sizes"]]))
        elif name == "close":
            await ws.close(code=int(cmd.get("code", 1000)), reason=cmd.get("reason", ""))
        elif name == "abort":
            ws.transport.abort()
        else:
            self.emit(event="error", message="unknown command " + str(name))

    async def read_commands(self):
        loop = asyncio.get_running_loop()
        reader = asyncio.StreamReader(limit=4 << 20)  # commands may carry 1 MiB texts
        await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
        while True:
            line = await reader.readline()
            if not line:
                return  # the test went away
            line = line.strip()
            if not line:
                continue
            try:
                await self.command(json.loads(line))
            except SystemExit:
                return
            except Exception as exc:  # a bad command must not end the peer
                self.emit(event="error", message=repr(exc))


async def silent_conn(peer, reader, writer):
    peer.emit(event="tcp", peer=str(writer.get_extra_info("peername")))
    try:
        while await reader.read(4096):
            pass  # read and never answer
    finally:
        writer.close()


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--tls-only", choices=["1.1", "1.2"])
    parser.add_argument("--reject", type=int, default=0)
    parser.add_argument("--silent", action="store_true")
    parser.add_argument("--echo", action="store_true")
    parser.add_argument("--greet", action="append")
    args = parser.parse_args()
    peer = Peer(args)

    tls = None
    if args.cert:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(args.cert, args.key)
        if args.tls_only:
            version = {"1.1": ssl.TLSVersion.TLSv1_1, "1.2": ssl.TLSVersion.TLSv1_2}[args.tls_only]
            if args.tls_only == "1.1":
                tls.set_ciphers("DEFAULT:@SECLEVEL=0")  # TLS 1.1 needs level 0
            tls.minimum_version = version
            tls.maximum_version = version

    if args.silent:
        server = await asyncio.start_server(lambda r, w: silent_conn(peer, r, w),
                                            args.host, args.port)
    else:
        server = await websockets.serve(peer.handler, args.host, args.port, ssl=tls,
                                        process_request=peer.process_request,
                                        max_size=None, ping_interval=None)
    port = server.sockets[0].getsockname()[1]
    sys.stdout.write("PORT %d\n" % port)
    sys.stdout.flush()
    await peer.read_commands()
    server.close()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
