#!/usr/bin/python3
"""Forward proxy for tests: CONNECT tunnels and absolute-URI requests.

Prints "PORT <n>", then one JSON line per request: {"line": "...", "auth": "..."}.
--user U --password P requires Basic Proxy-Authorization (407 otherwise).
Ends when stdin closes.
"""
import argparse, base64, json, os, select, socket, sys, threading


def emit(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


def pipe(a, b):
    socks = [a, b]
    try:
        while True:
            r, _, _ = select.select(socks, [], [], 30)
            if not r:
                return
            for s in r:
                data = s.recv(65536)
                if not data:
                    return
                (b if s is a else a).sendall(data)
    except OSError:
        pass
    finally:
        a.close()
        b.close()


def handle(conn, want):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            conn.close()
            return
        data += chunk
    head, rest = data.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    hdrs = {}
    for l in lines[1:]:
        if ":" in l:
            k, v = l.split(":", 1)
            hdrs[k.strip().lower()] = v.strip()
    auth = hdrs.get("proxy-authorization", "")
    emit({"line": lines[0], "auth": auth})
    if want and auth != want:
        conn.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"proxy\"\r\n"
                     b"Content-Length: 0\r\n\r\n")
        conn.close()
        return
    method, target, _ = lines[0].split(" ", 2)
    if method == "CONNECT":
        host, port = target.rsplit(":", 1)
        up = socket.create_connection((host, int(port)))
        conn.sendall(b"HTTP/1.0 200 Connection established\r\n\r\n")
        pipe(conn, up)
        return
    # absolute URI: http://host:port/path
    rest_url = target.split("://", 1)[1]
    hostport, path = (rest_url.split("/", 1) + [""])[:2]
    host, port = (hostport.rsplit(":", 1) + ["80"])[:2]
    up = socket.create_connection((host, int(port)))
    first = "%s /%s %s\r\n" % (method, path, lines[0].rsplit(" ", 1)[1])
    up.sendall(first.encode() + "\r\n".join(l for l in lines[1:] if not l.lower().startswith("proxy-")).encode()
               + b"\r\n\r\n" + rest)
    pipe(conn, up)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--addr", default="127.0.0.1")
    ap.add_argument("--user")
    ap.add_argument("--password")
    a = ap.parse_args()
    want = None
    if a.user:
        want = "Basic " + base64.b64encode(("%s:%s" % (a.user, a.password)).encode()).decode()
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind((a.addr, 0))
    srv.listen(16)
    print("PORT %d" % srv.getsockname()[1], flush=True)

    def loop():
        while True:
            c, _ = srv.accept()
            threading.Thread(target=handle, args=(c, want), daemon=True).start()

    threading.Thread(target=loop, daemon=True).start()
    sys.stdin.read()
    os._exit(0)


main()
