#!/usr/bin/env python3
"""Clients of the gateway's keep-alive tests, each printing what it saw as JSON lines.

  keepalive_client.py sequence GATEWAY_PORT METHOD URL [METHOD URL ...]
      one connection (http.client), a request each; a new connection only when the gateway
      closed the last. Prints status, body length, upstream and whether the connection was
      the one before, for each.
  keepalive_client.py repeat GATEWAY_PORT URL COUNT
      COUNT GETs on connections kept as long as the gateway keeps them; prints the number of
      connections and the headers of each answer that closed one.
  keepalive_client.py websocket GATEWAY_PORT URL
      a WebSocket through the gateway: sends "hello", prints the echo.
  keepalive_client.py session GATEWAY_PORT URL...
      a requests.Session (keep-alive, cookies) fetching each URL; prints each body.
"""
import base64
import http.client
import json
import os
import socket
import sys


def sequence(port, pairs):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    last = None
    for method, url in pairs:
        if conn.sock is None:
            conn.connect()
        sock = conn.sock
        conn.request(method, url)
        answer = conn.getresponse()
        body = answer.read()
        print(json.dumps({"status": answer.status, "length": len(body),
                          "upstream": answer.getheader("X-Proxy-Upstream") or "",
                          "connection": answer.getheader("Connection") or "",
                          "via": answer.getheader("Via") or "",
                          "same": sock is last, "body": body[:200].decode("latin-1")}))
        last = sock
        if answer.will_close:
            conn.close()
            last = None


def repeat(port, url, count):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    connections = 0
    for _ in range(count):
        if conn.sock is None:
            conn.connect()
            connections += 1
        conn.request("GET", url)
        answer = conn.getresponse()
        answer.read()
        if answer.status != 200:
            print(json.dumps({"status": answer.status}))
        if answer.will_close:
            print(json.dumps({"closed_with": answer.getheader("Connection")}))
            conn.close()
    print(json.dumps({"connections": connections}))


def websocket(port, url):
    host = url.split("/")[2]
    sock = socket.create_connection(("127.0.0.1", port), timeout=10)
    key = base64.b64encode(os.urandom(16)).decode()
    sock.sendall(("GET %s HTTP/1.1\r\nHost: %s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n"
                  % (url, host, key)).encode())
    head = b""
    while b"\r\n\r\n" not in head:
        got = sock.recv(1)
        if not got:
            break
        head += got
    lines = head.decode("latin-1").split("\r\n")
    status = lines[0]
    upstream = next((line.split(": ", 1)[1] for line in lines
                     if line.lower().startswith("x-proxy-upstream: ")), "")
    mask = os.urandom(4)
    message = b"hello"
    sock.sendall(bytes([0x81, 0x80 | len(message)]) + mask +
                 bytes(b ^ mask[i % 4] for i, b in enumerate(message)))
    frame = b""
    while len(frame) < 2 or len(frame) < 2 + frame[1]:
        got = sock.recv(64)
        if not got:
            break
        frame += got
    print(json.dumps({"status": status, "upstream": upstream,
                      "echo": frame[2:].decode("latin-1")}))


def session(port, urls):
    import requests
    with requests.Session() as s:
        proxies = {"http": "http://127.0.0.1:%d" % port}
        for url in urls:
            answer = s.get(url, proxies=proxies, timeout=10)
            print(json.dumps({"status": answer.status_code, "body": answer.text}))


if __name__ == "__main__":
    kind, port = sys.argv[1], int(sys.argv[2])
    if kind == "sequence":
        sequence(port, list(zip(sys.argv[3::2], sys.argv[4::2])))
    elif kind == "repeat":
        repeat(port, sys.argv[3], int(sys.argv[4]))
    elif kind == "websocket":
        websocket(port, sys.argv[3])
    elif kind == "session":
        session(port, sys.argv[3:])
