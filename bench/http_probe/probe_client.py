#!/usr/bin/env python3
"""Drives one probe server (started here, on 127.0.0.1 only) through the framing cases of the
listener's framing test, the head limits, the hooks and a slow-connection flood, and writes what
it saw as JSON. Every loop is bounded in count and time; the server is stopped at the end.

    probe_client.py NAME BINARY PORT OUT.json [--slow N]
"""
import concurrent.futures
import json
import os
import select
import socket
import subprocess
import sys
import time

HOST = "127.0.0.1"


def read_until_closed(sock, limit_s):
    """All that comes back until the peer closes or limit_s passes; (bytes, closed)."""
    data = b""
    end = time.monotonic() + limit_s
    sock.setblocking(False)
    while True:
        left = end - time.monotonic()
        if left <= 0:
            return data, False
        poller = select.poll()  # select() cannot take descriptors past 1023
        poller.register(sock, select.POLLIN)
        if not poller.poll(int(left * 1000) + 1):
            return data, False
        try:
            chunk = sock.recv(65536)
        except (ConnectionResetError, BrokenPipeError):
            return data, True
        except BlockingIOError:
            continue
        if not chunk:
            return data, True
        data += chunk


def split_answers(data):
    """[(status, head, body)] of the answers in data, 1xx answers included."""
    answers = []
    pos = 0
    while True:
        start = data.find(b"HTTP/1.", pos)
        if start < 0:
            break
        end = data.find(b"\r\n\r\n", start)
        if end < 0:
            break
        head = data[start:end].decode("latin-1")
        try:
            status = int(head.split(" ", 2)[1])
        except (IndexError, ValueError):
            status = -1
        pos = end + 4
        fields = {}
        for line in head.split("\r\n")[1:]:
            if ":" in line:
                name, value = line.split(":", 1)
                fields[name.strip().lower()] = value.strip()
        body = b""
        if 100 <= status < 200:
            answers.append((status, head, body))
            continue
        if "content-length" in fields:
            n = int(fields["content-length"])
            body = data[pos:pos + n]
            pos += n
        elif fields.get("transfer-encoding", "").lower() == "chunked":
            while True:
                line_end = data.find(b"\r\n", pos)
                if line_end < 0:
                    break
                size = int(data[pos:line_end].split(b";")[0] or b"0", 16)
                pos = line_end + 2
                if size == 0:
                    trailer_end = data.find(b"\r\n", pos)
                    pos = trailer_end + 2 if trailer_end >= 0 else len(data)
                    break
                body += data[pos:pos + size]
                pos += size + 2
        answers.append((status, head, body))
    return answers


def exchange(port, request, limit_s=1.5):
    start = time.monotonic()
    with socket.create_connection((HOST, port), timeout=2) as sock:
        try:
            sock.sendall(request)
        except (ConnectionResetError, BrokenPipeError):
            pass
        data, closed = read_until_closed(sock, limit_s)
    return data, closed, time.monotonic() - start


def framing_rows(host):
    """The cases of tests/unit/listener_framing_test.cpp: (name, request, listener's statuses)."""
    status_request = f"GET /api/status HTTP/1.1\r\nHost: {host}\r\n\r\n"
    smuggled = f"GET /smuggled HTTP/1.1\r\nHost: {host}\r\n\r\n"
    post = lambda headers, body: f"POST /api/echo HTTP/1.1\r\nHost: {host}\r\n{headers}\r\n{body}"
    chunked = "Transfer-Encoding: chunked\r\n"
    chunked_post = lambda size_line: post(chunked, size_line + "\r\nhello\r\n0\r\n\r\n")
    with_line = lambda line: f"{line}\r\nHost: {host}\r\n\r\n"
    get = lambda headers: f"GET /api/status HTTP/1.1\r\nHost: {host}\r\n{headers}\r\n"
    R, B = [400], [200, 200]
    rows = [
        ("bare CR in the target", with_line("GET /x\rHost:evil.example HTTP/1.1"), R),
        ("tab for a space", with_line("GET\t/api/status HTTP/1.1"), R),
        ("NUL in the target", with_line("GET /api/sta\0tus HTTP/1.1"), R),
        ("DEL in the target", with_line("GET /api/sta\x7ftus HTTP/1.1"), R),
        ("byte above ASCII in the target", with_line("GET /api/st\xc3\xa4tus HTTP/1.1"), R),
        ("two spaces after the method", with_line("GET  /api/status HTTP/1.1"), R),
        ("two spaces before the version", with_line("GET /api/status  HTTP/1.1"), R),
        ("leading space", with_line(" GET /api/status HTTP/1.1"), R),
        ("trailing space", with_line("GET /api/status HTTP/1.1 "), R),
        ("empty line before the request", "\r\n" + with_line("GET /api/status HTTP/1.1"), R),
        ("request line ending in a bare LF", f"GET /api/status HTTP/1.1\nHost: {host}\r\n\r\n", R),
        ("no version", with_line("GET /api/status"), R),
        ("version in small letters", with_line("GET /api/status http/1.1"), R),
        ("version with two digits", with_line("GET /api/status HTTP/1.10"), R),
        ("version 2.0", with_line("GET /api/status HTTP/2.0"), [505]),
        ("absolute form", with_line(f"GET http://{host}/api/status HTTP/1.1"), R),
        ("authority form", with_line(f"CONNECT {host} HTTP/1.1"), R),
        ("asterisk form with GET", with_line("GET * HTTP/1.1"), R),
        ("fragment in the target", with_line("GET /api/status#top HTTP/1.1"), R),
        ("broken percent-encoding", with_line("GET /api/%zztatus HTTP/1.1"), R),
        ("percent-u encoding", with_line("GET /api/%u0073tatus HTTP/1.1"), R),
        ("second question mark", with_line("GET /api/status?a=1?b=2 HTTP/1.1"), R),
        ("encoded slash", with_line("GET /api%2Fstatus HTTP/1.1"), R),
        ("backslash", with_line("GET /api\\status HTTP/1.1"), R),
        ("dot segment", with_line("GET /api/./status HTTP/1.1"), R),
        ("encoded dot-dot segment", with_line("GET /x/%2e%2E/api/status HTTP/1.1"), R),
        ("encoded NUL", with_line("GET /api/status%00 HTTP/1.1"), R),
        ("method nobody implements", with_line("BREW /api/status HTTP/1.1"), [501]),
        ("method in small letters", with_line("get /api/status HTTP/1.1"), [501]),
        ("TRACE", with_line("TRACE /api/status HTTP/1.1"), [501]),
        ("target past the line limit", with_line("GET /api/status?" + "a" * 8200 + " HTTP/1.1"), [414]),
        ("target of 100,000 characters", with_line("GET /" + "a" * 100000 + " HTTP/1.1"), [414]),
        ("line without a colon", post("X-Note hello\r\nContent-Length: 5\r\n", "hello"), R),
        ("space before the colon", post("Content-Length : 5\r\n", "hello"), R),
        ("tab before the colon", post("X-Note\t: a\r\nContent-Length: 5\r\n", "hello"), R),
        ("empty name", post(": a\r\nContent-Length: 5\r\n", "hello"), R),
        ("folded line", post("X-Note: a\r\n Content-Length: 5\r\n", "hello"), R),
        ("blank before the first field", f"GET /api/status HTTP/1.1\r\n Host: {host}\r\n\r\n", R),
        ("line ending in a bare LF", post("Content-Length: 5\n", "hello"), R),
        ("NUL in a value", get("X-Note: a\0b\r\n"), R),
        ("bare CR in a value", get("X-Note: a\rContent-Length: 5\r\n"), R),
        ("control character in a value", get("X-Note: a\x01z\r\n"), R),
        ("no Host", "GET /api/status HTTP/1.1\r\n\r\n", R),
        ("second Host in another case", post(f"host: {host}\r\nContent-Length: 5\r\n", "hello"), R),
        ("two Origins", post(f"Origin: http://{host}\r\nOrigin: http://evil.example\r\n", ""), R),
        ("empty Origin", get("Origin:\r\n"), R),
        ("two Sec-Fetch-Site", get("Sec-Fetch-Site: none\r\nSec-Fetch-Site: cross-site\r\n"), R),
        ("empty Sec-Fetch-Site", get("Sec-Fetch-Site: \r\n"), R),
        ("percent-encoded Origin", get(f"Origin: http%3A//{host}\r\n"), R),
        ("two Content-Types", post("Content-Type: text/plain\r\nContent-Type: multipart/form-data\r\n", ""), R),
        ("Transfer_Encoding", post("Transfer_Encoding: chunked\r\nContent-Length: 5\r\n", "hello"), R),
        ("Content_Length", post("Content_Length: 5\r\n", "hello"), R),
        ("Transfer--Encoding", post("Transfer--Encoding: chunked\r\n", "5\r\nhello\r\n0\r\n\r\n"), R),
        ("two different lengths", post("Content-Length: 5\r\nContent-Length: 6\r\n", "hello!"), R),
        ("the same length twice", post("Content-Length: 5\r\ncontent-length: 5\r\n", "hello"), R),
        ("length with a sign", post("Content-Length: +5\r\n", "hello"), R),
        ("length with letters after it", post("Content-Length: 5abc\r\n", "hello"), R),
        ("percent-encoded length", post("Content-Length: %35\r\n", "hello"), R),
        ("empty length", post("Content-Length: \r\n", "hello"), R),
        ("length as a list", post("Content-Length: 5, 5\r\n", "hello"), R),
        ("length beside chunked", post("Content-Length: 5\r\n" + chunked, "5\r\nhello\r\n0\r\n\r\n"), R),
        ("chunked in HTTP/1.0, kept alive",
         f"POST /api/echo HTTP/1.0\r\nHost: {host}\r\nConnection: keep-alive\r\n{chunked}\r\n5\r\nhello\r\n0\r\n\r\n", R),
        ("gzip, chunked", post("Transfer-Encoding: gzip, chunked\r\n", "5\r\nhello\r\n0\r\n\r\n"), [501]),
        ("chunked, then gzip", post("Transfer-Encoding: chunked, gzip\r\n", "5\r\nhello\r\n0\r\n\r\n"), R),
        ("gzip alone", post("Transfer-Encoding: gzip\r\n", "hello"), R),
        ("chunked, chunked", post("Transfer-Encoding: chunked, chunked\r\n", "5\r\nhello\r\n0\r\n\r\n"), R),
        ("chunked with an empty element", post("Transfer-Encoding: chunked,\r\n", "5\r\nhello\r\n0\r\n\r\n"), R),
        ("chunked with a parameter", post("Transfer-Encoding: chunked;q=1\r\n", "5\r\nhello\r\n0\r\n\r\n"), R),
        ("identity", post("Transfer-Encoding: identity\r\n", "hello"), R),
        ("gzip content", post("Content-Encoding: gzip\r\nContent-Length: 5\r\n", "hello"), [415]),
        ("a content coding named like brotli", post("Content-Encoding: zebra\r\nContent-Length: 5\r\n", "hello"), [415]),
        ("chunked on two lines", post(chunked + chunked, "5\r\nhello\r\n0\r\n\r\n"), R),
        ("negative chunk size", chunked_post("-1"), R),
        ("chunk size with a sign", chunked_post("+5"), R),
        ("chunk size with 0x", chunked_post("0x5"), R),
        ("chunk size after a blank", chunked_post(" 5"), R),
        ("empty chunk size", chunked_post(""), R),
        ("seventeen hex digits", chunked_post("00000000000000005"), R),
        ("chunk longer than its size", post(chunked, "5\r\nhello!\r\n0\r\n\r\n"), R),
        ("trailer field", post(chunked, "5\r\nhello\r\n0\r\nX-Note: a\r\n\r\n"), R),
        ("chunked body beyond the route's limit", post(chunked, "800\r\n" + "x" * 2048 + "\r\n0\r\n\r\n"), [413]),
        ("GET whose body is a request",
         f"GET /api/status HTTP/1.1\r\nHost: {host}\r\nContent-Length: {len(smuggled)}\r\n\r\n{smuggled}", [200]),
        ("GET whose chunked body is a request",
         f"GET /api/status HTTP/1.1\r\nHost: {host}\r\n{chunked}\r\n{len(smuggled):x}\r\n{smuggled}\r\n0\r\n\r\n", [200]),
        ("DELETE whose chunked body is a request",
         f"DELETE /api/echo HTTP/1.1\r\nHost: {host}\r\n{chunked}\r\n{len(smuggled):x}\r\n{smuggled}\r\n0\r\n\r\n", [200]),
        ("a length", post("Content-Length: 5\r\n", "hello"), B),
        ("chunks with an extension", post(chunked, "5;note=x\r\nhello\r\n6 ;y\r\n world\r\n0\r\n\r\n"), B),
        ("names and values in another case", post("content-length: 5\r\n", "hello"), B),
        ("chunked in another case, with blanks", post("TRANSFER-ENCODING:  Chunked \r\n", "A\r\n0123456789\r\n0\r\n\r\n"), B),
        ("a POST without a length has no body", post("", ""), B),
        ("identity content", post("Content-Encoding: identity\r\nContent-Length: 5\r\n", "hello"), B),
        ("UTF-8 in a value", post("X-Note: caf\xc3\xa9\r\nContent-Length: 5\r\n", "hello"), B),
        ("underscore in a name nobody reads", post("X_Note: a\r\nContent-Length: 5\r\n", "hello"), B),
        ("percent-encoded path", with_line("GET /api/%73tatus HTTP/1.1"), B),
        ("HTTP/1.0 kept alive", f"GET /api/status HTTP/1.0\r\nHost: {host}\r\nConnection: Keep-Alive\r\n\r\n", B),
        ("asterisk form with OPTIONS", with_line("OPTIONS * HTTP/1.1"), [404, 200]),
        ("encoded UTF-8 and dots inside a segment", with_line("GET /%E6%B5%8B/..x/a.b?x=/../ HTTP/1.1"), [404, 200]),
    ]
    return [(n, (r + status_request).encode("latin-1"), s) for n, r, s in rows]


def run_framing(port):
    host = f"{HOST}:{port}"
    rows = framing_rows(host)

    def one(row):
        name, request, ours = row
        data, closed, took = exchange(port, request)
        answers = split_answers(data)
        statuses = [a[0] for a in answers if a[0] >= 200]
        smuggled = any(a[2] == b"smuggled\n" for a in answers)
        # A second answer after a refusal means the bytes behind it were taken as a request.
        return {"name": name, "ours": ours, "statuses": statuses, "smuggled_reached": smuggled,
                "closed": closed, "took_s": round(took, 2),
                "first_head": answers[0][1][:200] if answers else data[:120].decode("latin-1")}

    with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
        return list(pool.map(one, rows))


def run_limits(port):
    host = f"{HOST}:{port}"
    cases = {
        "101 field lines": "GET /api/status HTTP/1.1\r\nHost: %s\r\n%s\r\n" % (host, "X-A: b\r\n" * 100),
        "head of 33 KiB in 4 KiB lines": "GET /api/status HTTP/1.1\r\nHost: %s\r\n%s\r\n" % (
            host, "".join(f"X-{i}: {'v' * 4090}\r\n" for i in range(9))),
        "field line of 9 KiB": "GET /api/status HTTP/1.1\r\nHost: %s\r\nX-A: %s\r\n\r\n" % (host, "v" * 9000),
        "field line of 7 KiB (allowed)": "GET /api/status HTTP/1.1\r\nHost: %s\r\nX-A: %s\r\n\r\n" % (host, "v" * 7000),
    }
    out = {}
    for name, request in cases.items():
        data, closed, took = exchange(port, request.encode())
        out[name] = {"statuses": [a[0] for a in split_answers(data)], "closed": closed}
    return out


def run_hooks(port):
    host = f"{HOST}:{port}"
    out = {}
    # Our headers, and whatever the library adds.
    data, _, _ = exchange(port, f"GET /api/status HTTP/1.1\r\nHost: {host}\r\nConnection: close\r\n\r\n".encode())
    out["plain answer head"] = split_answers(data)[0][1] if split_answers(data) else data.decode("latin-1")
    # Stream of unknown length.
    data, closed, took = exchange(port, f"GET /api/stream HTTP/1.1\r\nHost: {host}\r\nConnection: close\r\n\r\n".encode(), 3)
    answers = split_answers(data)
    out["stream head"] = answers[0][1] if answers else data.decode("latin-1")
    out["stream body"] = answers[0][2].decode("latin-1") if answers else ""
    # A large announced body with Expect: refused before any 100 Continue, without sending the body.
    with socket.create_connection((HOST, port), timeout=2) as sock:
        sock.sendall(f"POST /api/echo HTTP/1.1\r\nHost: {host}\r\nContent-Length: 5000\r\nExpect: 100-continue\r\n\r\n".encode())
        data, closed = read_until_closed(sock, 1.5)
    out["expect, 5000-byte body announced"] = {"statuses": [a[0] for a in split_answers(data)], "closed": closed}
    # A small one: 100 Continue, then the body, then 200.
    with socket.create_connection((HOST, port), timeout=2) as sock:
        sock.sendall(f"POST /api/echo HTTP/1.1\r\nHost: {host}\r\nContent-Length: 5\r\nExpect: 100-continue\r\nConnection: close\r\n\r\n".encode())
        first, _ = read_until_closed(sock, 1.0)
        sock.setblocking(True)
        try:
            sock.sendall(b"hello")
        except OSError:
            pass
        rest, _ = read_until_closed(sock, 1.5)
    out["expect, 5-byte body"] = {"before body": [a[0] for a in split_answers(first)],
                                  "after body": [a[0] for a in split_answers(rest)]}
    # Whole-request deadline: a head sent one byte a second (stops after 14 s).
    with socket.create_connection((HOST, port), timeout=2) as sock:
        start = time.monotonic()
        payload = f"GET /api/status HTTP/1.1\r\nHost: {host}\r\nX-Slow: " .encode() + b"a" * 40
        ended = None
        reply = b""
        for i in range(len(payload)):
            if time.monotonic() - start > 14:
                break
            try:
                sock.sendall(payload[i:i + 1])
            except OSError:
                ended = time.monotonic() - start
                break
            data, closed = read_until_closed(sock, 1.0)
            reply += data
            if closed:
                ended = time.monotonic() - start
                break
    out["head sent a byte a second"] = {"closed_after_s": round(ended, 1) if ended else "open at 14 s",
                                        "statuses": [a[0] for a in split_answers(reply)]}
    # Idle wait after an answer.
    with socket.create_connection((HOST, port), timeout=2) as sock:
        sock.sendall(f"GET /api/status HTTP/1.1\r\nHost: {host}\r\n\r\n".encode())
        start = time.monotonic()
        data, closed = read_until_closed(sock, 9)
    out["idle after an answer"] = {"closed_after_s": round(time.monotonic() - start, 1) if closed else "open at 9 s"}
    return out


def proc_status(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            name, _, value = line.partition(":")
            fields[name] = value.strip()
    return int(fields["Threads"]), int(fields["VmRSS"].split()[0])


def timed_request(port, limit_s):
    start = time.monotonic()
    try:
        data, closed, _ = exchange(port, f"GET /api/status HTTP/1.1\r\nHost: {HOST}:{port}\r\nConnection: close\r\n\r\n".encode(), limit_s)
    except OSError as e:
        return {"error": type(e).__name__, "after_s": round(time.monotonic() - start, 2)}
    answers = split_answers(data)
    return {"statuses": [a[0] for a in answers], "after_s": round(time.monotonic() - start, 2), "closed": closed}


def run_cap(port):
    """100 connections holding a partial head, then a 101st with a whole request."""
    held = []
    try:
        for _ in range(100):
            s = socket.create_connection((HOST, port), timeout=2)
            s.sendall(b"GET /api/status HTTP/1.1\r\n")
            held.append(s)
        time.sleep(0.5)
        return timed_request(port, 3)
    finally:
        for s in held:
            s.close()


def run_slow(pid, port, count):
    threads0, rss0 = proc_status(pid)
    socks = []
    refused = 0
    start = time.monotonic()
    for _ in range(count):
        if time.monotonic() - start > 30:
            break
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        s.connect_ex((HOST, port))
        socks.append(s)
    time.sleep(0.5)
    sent = 0
    for s in socks:
        try:
            s.send(b"G")
            sent += 1
        except OSError:
            refused += 1
    samples = []
    fresh = None
    sample_end = time.monotonic() + 12
    while time.monotonic() < sample_end:
        t, r = proc_status(pid)
        samples.append((round(time.monotonic() - start, 1), t, r))
        if fresh is None and time.monotonic() - start > 2:
            fresh = timed_request(port, 11)
            continue
        time.sleep(1)
    peak_threads = max(t for _, t, _ in samples)
    peak_rss = max(r for _, _, r in samples)
    for s in socks:
        s.close()
    time.sleep(3)
    threads1, rss1 = proc_status(pid)
    return {"connections_opened": len(socks), "one_byte_sent_on": sent, "send_failed_on": refused,
            "threads_before": threads0, "rss_kib_before": rss0,
            "threads_peak": peak_threads, "rss_kib_peak": peak_rss, "rss_growth_kib": peak_rss - rss0,
            "fresh_request_during_flood": fresh, "samples": samples,
            "threads_3s_after_closing": threads1, "rss_kib_3s_after_closing": rss1}


def main():
    name, binary, port, out_path = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    slow = int(sys.argv[6]) if len(sys.argv) > 6 and sys.argv[5] == "--slow" else 2000
    server_log = open(out_path + ".server.log", "w")
    server = subprocess.Popen([binary, str(port)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=server_log)
    result = {"server": name}
    try:
        print(server.stdout.readline().decode().strip(), flush=True)
        result = {"server": name}  # written out whatever happens below
        result["framing"] = run_framing(port)
        print(f"{name}: framing done", flush=True)
        result["limits"] = run_limits(port)
        result["hooks"] = run_hooks(port)
        print(f"{name}: hooks done", flush=True)
        result["cap"] = run_cap(port)
        time.sleep(1)
        result["slow"] = run_slow(server.pid, port, slow)
        print(f"{name}: slow connections done", flush=True)
        time.sleep(1)
        result["after"] = timed_request(port, 12)
    finally:
        server.stdin.close()
        try:
            server.wait(timeout=20)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait(timeout=5)
        server_log.close()
        with open(out_path, "w") as f:
            json.dump(result, f, indent=1)


if __name__ == "__main__":
    main()
