"""A client of the pool's API, with Python's requests: checks what a scraper relies on.

Usage: api_client.py BASE_URL KEY HTTP_PROXY SOCKS_PROXY
The pool behind BASE_URL holds exactly two live proxies: HTTP_PROXY (host:port, a bare line)
and SOCKS_PROXY (socks5://user:password@host:port). Exits non-zero with a message on the first
answer that is not as it should be.
"""
import sys

import requests

base, key, http_proxy, socks_proxy = sys.argv[1:5]
auth = {"Authorization": "Bearer " + key}


def get(path, headers=auth, status=200):
    answer = requests.get(base + path, headers=headers, timeout=5)
    assert answer.status_code == status, (path, answer.status_code, answer.text)
    assert answer.headers.get("Cache-Control") == "no-store", answer.headers
    return answer


def refused(answer, status):
    assert answer.status_code == status, (answer.status_code, answer.text)
    assert answer.headers["Content-Type"] == "application/json", answer.headers
    assert answer.json()["error"], answer.text


# Without the key, or with another, nothing is answered.
refused(requests.get(base + "/proxies", timeout=5), 401)
refused(requests.get(base + "/proxies", headers={"Authorization": "Bearer " + key + "x"},
                     timeout=5), 401)

assert get("/health").json()["status"] == "ok"

listed = get("/proxies").json()
urls = [proxy["url"] for proxy in listed["proxies"]]
assert listed["count"] == 2 and sorted(urls) == sorted(["http://" + http_proxy, socks_proxy]), listed
for proxy in listed["proxies"]:
    assert proxy["uptime_24h"] == 100.0 and proxy["delay"] is not None, proxy
    assert proxy["last_checked"].endswith("Z"), proxy

assert get("/proxies?protocol=socks5&format=txt").text == socks_proxy + "\n"
assert get("/proxies?protocol=SOCKS4").json() == {"count": 0, "proxies": []}
assert get("/proxies?limit=1").json()["count"] == 1
assert get("/proxies?max_delay=0").json()["count"] == 0
assert get("/proxies?min_uptime=99.5&format=txt").text.count("\n") == 2

picked = get("/random?count=5").json()
assert picked["count"] == 2 and len({p["url"] for p in picked["proxies"]}) == 2, picked
assert get("/random").json()["count"] == 1
assert get("/random?format=txt&protocol=http").text == "http://" + http_proxy + "\n"

stats = get("/stats").json()
assert stats["states"] == {"new": 0, "live": 2, "dead": 1, "retired": 0}, stats
assert stats["live_by_protocol"] == {"http": 1, "socks5": 1}, stats
assert stats["last_cycle"]["checked"] >= 1, stats
assert stats["checked_last_minute"] >= 2, stats

# What the API cannot take is told, never guessed at.
for path, status in [("/random?count=0", 400), ("/random?count=1001", 400),
                     ("/proxies?max_delay=fast", 400), ("/proxies?country=Germany", 400),
                     ("/proxies?anonymity=secret", 400), ("/proxies?format=xml", 400),
                     ("/nothing", 404)]:
    refused(requests.get(base + path, headers=auth, timeout=5), status)
refused(requests.post(base + "/stats", headers=auth, timeout=5), 405)
refused(requests.get(base + "/report", headers=auth, timeout=5), 405)
refused(requests.post(base + "/report", headers=auth, data="not json", timeout=5), 400)
refused(requests.post(base + "/report", headers=auth, json={"ok": False}, timeout=5), 400)
refused(requests.post(base + "/report", headers=auth, json={"proxy": "http://127.0.0.1:1"},
                      timeout=5), 404)

# A client's report on a proxy it was given is taken.
reported = requests.post(base + "/report", headers=auth,
                         json={"proxy": "http://" + http_proxy, "ok": False}, timeout=5)
assert reported.status_code == 202 and reported.json() == {"recorded": True}, reported.text
print("api client: every answer as expected")
