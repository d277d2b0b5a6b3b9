#!/usr/bin/env python3
"""A loopback site, and an HTTP proxy in front of itself, for the gateway's keep-alive tests.

Usage: keepalive_site.py PORT

As a site (origin-form requests, or absolute ones naming 127.0.0.1 or localhost):
  /len/N        N bytes, framed by Content-Length
  /chunked      a chunked body with a trailer
  /close        a body that ends with the connection
  /204, /304    answers without a body
  /echo         the request body's length and SHA-256 and the request's headers, as JSON
  /cookie       sets a cookie
  /ws           a WebSocket that echoes each text message
  /page         an HTML page with 20 images and a WebSocket
  /crawl/N      a page linking to /crawl/2N+1 and /crawl/2N+2, below 200
  /flaky/...    as a proxy: a second request on one connection is read and left unanswered
  /stats        connections accepted and requests read, as JSON
As a proxy, an absolute request for another loopback port is fetched from there.
"""
import base64
import hashlib
import http.client
import http.server
import json
import socket
import sys
import threading

STATS = {"connections": 0, "requests": 0}
LOCK = threading.Lock()
GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
PNG = base64.b64decode(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==")


def count(key):
    with LOCK:
        STATS[key] += 1


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        self.on_connection = 0
        count("connections")

    def log_message(self, *args):
        pass

    def path_only(self):
        path = self.path
        if path.startswith("http://"):
            path = "/" + path.split("/", 3)[3] if path.count("/") >= 3 else "/"
        return path

    def body(self):
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            data = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0], 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return data
                data += self.rfile.read(size)
                self.rfile.readline()
        return self.rfile.read(int(self.headers.get("Content-Length", "0")))

    def send(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if status not in (204, 304):
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD" and status not in (204, 304):
            self.wfile.write(body)

    def forward(self):
        host, _, port = self.path.split("/", 3)[2].partition(":")
        if host not in ("127.0.0.1", "localhost") or not port:
            return False
        if int(port) == self.server.server_address[1]:
            return False
        data = self.body()
        upstream = http.client.HTTPConnection(host, int(port), timeout=10)
        headers = {k: v for k, v in self.headers.items()
                   if k.lower() not in ("connection", "proxy-connection", "keep-alive",
                                        "content-length", "transfer-encoding", "host")}
        upstream.request(self.command, self.path_only(), body=data or None, headers=headers)
        answer = upstream.getresponse()
        body = answer.read()
        self.send(answer.status, body,
                  [(k, v) for k, v in answer.getheaders()
                   if k.lower() not in ("connection", "keep-alive", "content-length",
                                        "transfer-encoding")])
        return True

    def handle_any(self):
        count("requests")
        self.on_connection += 1
        if self.path.startswith("http://") and self.forward():
            return
        path = self.path_only()
        if path.startswith("/flaky/") and self.on_connection > 1:
            self.body()
            self.close_connection = True
            return
        if path.startswith("/len/"):
            self.send(200, b"x" * int(path[5:]))
        elif path == "/chunked":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.send_header("Trailer", "X-Done")
            self.end_headers()
            for part in (b"one ", b"two ", b"three"):
                self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
            self.wfile.write(b"0\r\nX-Done: yes\r\n\r\n")
        elif path == "/close":
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(b"until the end")
            self.close_connection = True
        elif path in ("/204", "/304"):
            self.send(int(path[1:]))
        elif path.startswith("/echo") or path.startswith("/flaky/"):
            data = self.body()
            answer = {"method": self.command, "length": len(data),
                      "sha256": hashlib.sha256(data).hexdigest(),
                      "headers": [[k, v] for k, v in self.headers.items()]}
            self.send(200, json.dumps(answer).encode(), [("Content-Type", "application/json")])
        elif path == "/cookie":
            self.send(200, b"cookie set", [("Set-Cookie", "secret=1; Path=/")])
        elif path == "/ws":
            self.websocket()
        elif path == "/page":
            images = "".join('<img src="/img/%d.png" width="8" height="8">' % i for i in range(20))
            script = ("<script>let seen=0;for(const i of document.images){i.onload=()=>{"
                      "seen++;if(seen==20)document.getElementById('images').textContent='images 20';}}"
                      "const ws=new WebSocket('ws://'+location.host+'/ws');"
                      "ws.onopen=()=>ws.send('ping');"
                      "ws.onmessage=e=>document.getElementById('ws').textContent='ws '+e.data;"
                      "</script>")
            page = ("<html><body><p id='images'>images ?</p><p id='ws'>ws ?</p>%s%s</body></html>"
                    % (images, script))
            self.send(200, page.encode(), [("Content-Type", "text/html")])
        elif path.startswith("/img/"):
            self.send(200, PNG, [("Content-Type", "image/png")])
        elif path.startswith("/crawl/"):
            n = int(path[7:])
            links = "".join('<a href="/crawl/%d">%d</a>' % (k, k)
                            for k in (2 * n + 1, 2 * n + 2) if k < 200)
            self.send(200, ("<html><body>page %d %s</body></html>" % (n, links)).encode(),
                      [("Content-Type", "text/html")])
        elif path == "/stats":
            with LOCK:
                body = json.dumps(STATS).encode()
            self.send(200, body, [("Content-Type", "application/json")])
        else:
            self.send(404, b"no such page")

    def websocket(self):
        key = self.headers.get("Sec-WebSocket-Key", "")
        accept = base64.b64encode(hashlib.sha1((key + GUID).encode()).digest()).decode()
        self.send_response(101)
        self.send_header("Upgrade", "websocket")
        self.send_header("Connection", "Upgrade")
        self.send_header("Sec-WebSocket-Accept", accept)
        self.end_headers()
        self.wfile.flush()
        while True:
            head = self.rfile.read(2)
            if len(head) < 2:
                break
            opcode, length = head[0] & 0x0F, head[1] & 0x7F
            if length == 126:
                length = int.from_bytes(self.rfile.read(2), "big")
            elif length == 127:
                length = int.from_bytes(self.rfile.read(8), "big")
            mask = self.rfile.read(4) if head[1] & 0x80 else b"\0\0\0\0"
            data = bytes(b ^ mask[i % 4] for i, b in enumerate(self.rfile.read(length)))
            if opcode == 8:
                self.wfile.write(b"\x88\x00")
                break
            if opcode == 1:
                reply = b"echo " + data
                self.wfile.write(bytes([0x81, len(reply)]) + reply)
                self.wfile.flush()
        self.close_connection = True

    do_GET = do_POST = do_PUT = do_HEAD = do_DELETE = handle_any


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    address_family = socket.AF_INET


if __name__ == "__main__":
    Server(("127.0.0.1", int(sys.argv[1])), Handler).serve_forever()
