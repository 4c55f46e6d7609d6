#!/usr/bin/python3
"""WebSocket client peer for tests: connects to URL and reports what happens.

Every stdout line is one JSON event:
  {"event": "open"} | {"event": "text", "data": "..."} |
  {"event": "closed", "code": c, "reason": "..."} | {"event": "error", "message": "..."}
Every stdin line is one JSON command:
  {"cmd": "send", "text": "..."} | {"cmd": "close", "code": 1000}
Options: --cafile PEM trusts that CA for wss:// URLs; --connect-to IP reaches the
URL's host name at that address.
"""
import argparse
import asyncio
import json
import ssl
import sys

import websockets


def emit(**event):
    sys.stdout.write(json.dumps(event) + "\n")
    sys.stdout.flush()


async def pump_commands(ws):
    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader(limit=4 << 20)
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    while True:
        line = await reader.readline()
        if not line:
            await ws.close()
            return
        line = line.strip()
        if not line:
            continue
        try:
            cmd = json.loads(line)
            if cmd.get("cmd") == "send":
                await ws.send(cmd["text"])
            elif cmd.get("cmd") == "close":
                await ws.close(code=int(cmd.get("code", 1000)))
                return
        except websockets.ConnectionClosed:
            return
        except Exception as exc:
            emit(event="error", message=repr(exc))


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("url")
    parser.add_argument("--cafile")
    parser.add_argument("--connect-to", help="address to reach the URL's host at")
    args = parser.parse_args()
    tls = None
    if args.url.startswith("wss:"):
        tls = ssl.create_default_context(cafile=args.cafile)
    try:
        extra = {}
        if args.connect_to:
            name, port = args.url.split("/")[2].rsplit(":", 1)
            extra = {"host": args.connect_to, "port": int(port)}
            if tls is not None:
                extra["server_hostname"] = name
        ws = await websockets.connect(args.url, ssl=tls, max_size=None, ping_interval=None,
                                      open_timeout=10, **extra)
    except Exception as exc:
        emit(event="error", message=repr(exc))
        return
    emit(event="open")
    commands = asyncio.ensure_future(pump_commands(ws))
    try:
        async for msg in ws:
            if isinstance(msg, str):
                emit(event="text", data=msg)
    except websockets.ConnectionClosed:
        pass
    emit(event="closed", code=ws.close_code, reason=ws.close_reason or "")
    commands.cancel()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
