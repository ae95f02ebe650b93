#!/usr/bin/env python3
"""A flood of slow connections against the running program, with figures.

Starts the real binary in setup mode in a scratch folder, keeps one kept-alive connection that
asks for /api/status every second (the panel), and opens CONNECTIONS connections (10,000 by
default) as fast as it can, each sending a request line and then a header line every few
seconds without ever ending its head. Prints the threads and resident memory of the program
before, at the peak and after, how the flood's connections were answered, how the panel's
requests fared during the flood, and whether a new connection is served after it.

usage: bench/listener_flood.py [BUILD_DIR]     (CONNECTIONS=10000 TRICKLE_SECONDS=3)
"""

import os
import selectors
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
CONNECTIONS = int(os.environ.get("CONNECTIONS", "10000"))
TRICKLE_SECONDS = float(os.environ.get("TRICKLE_SECONDS", "3"))
REQUEST = b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def threads_of(pid):
    return len(os.listdir(f"/proc/{pid}/task"))


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def status_of(reply):
    parts = reply.split(b" ", 2)
    return int(parts[1]) if len(parts) > 1 and reply.startswith(b"HTTP/1.1 ") else 0


def read_answer(sock):
    """One answer from a kept-alive connection: its status, 0 when none comes."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(4096)
        if not chunk:
            return 0
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":", 1)[1])
    while len(body) < length:
        chunk = sock.recv(4096)
        if not chunk:
            return 0
        body += chunk
    return status_of(head)


def fresh_request(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
            s.sendall(b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            return read_answer(s)
    except OSError:
        return 0


class Sampler(threading.Thread):
    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.peak_threads, self.peak_rss, self.running = pid, 0, 0, True

    def run(self):
        while self.running:
            try:
                self.peak_threads = max(self.peak_threads, threads_of(self.pid))
                self.peak_rss = max(self.peak_rss, rss_kb(self.pid))
            except OSError:
                return
            time.sleep(0.01)


class Panel(threading.Thread):
    """One request a second over a kept-alive connection; a new one when it is closed."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.port, self.running = port, True
        self.statuses, self.slowest, self.reconnects = [], 0.0, 0

    def run(self):
        sock = None
        while self.running:
            started = time.monotonic()
            try:
                if sock is None:
                    sock = socket.create_connection(("127.0.0.1", self.port), timeout=5)
                sock.sendall(REQUEST)
                status = read_answer(sock)
            except OSError:
                status = 0
            if status == 0 and sock is not None:
                sock.close()
                sock = None
                self.reconnects += 1
            self.statuses.append(status)
            self.slowest = max(self.slowest, time.monotonic() - started)
            time.sleep(max(0.0, 1.0 - (time.monotonic() - started)))
        if sock is not None:
            sock.close()


def flood(port):
    """Opens the connections and trickles header lines until each has been answered."""
    selector = selectors.DefaultSelector()
    answers, open_socks, failed_connects = {}, {}, 0
    opened_at = time.monotonic()
    for _ in range(CONNECTIONS):
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=5)
            s.sendall(b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n")
            s.setblocking(False)
        except OSError:
            failed_connects += 1
            continue
        open_socks[s.fileno()] = [s, b""]
        selector.register(s, selectors.EVENT_READ)
    opened_in = time.monotonic() - opened_at
    next_trickle = time.monotonic() + TRICKLE_SECONDS
    deadline = time.monotonic() + 60
    while open_socks and time.monotonic() < deadline:
        for key, _ in selector.select(timeout=0.2):
            s, got = open_socks[key.fd]
            try:
                chunk = s.recv(4096)
            except OSError:
                chunk = b""
            if chunk:
                open_socks[key.fd][1] = got + chunk
                continue
            status = status_of(got)
            answers[status] = answers.get(status, 0) + 1
            selector.unregister(s)
            s.close()
            del open_socks[key.fd]
        if time.monotonic() >= next_trickle:
            next_trickle += TRICKLE_SECONDS
            for s, _ in open_socks.values():
                try:
                    s.send(b"X-Slow: still coming\r\n")
                except OSError:
                    pass
    for s, _ in open_socks.values():
        s.close()
    return answers, failed_connects, opened_in, len(open_socks)


def main():
    binary = os.path.join(BUILD, "tidewell")
    if not os.access(binary, os.X_OK):
        sys.exit(f"build {binary} first")
    work = tempfile.mkdtemp()
    port = free_port()
    shutil.copy(binary, os.path.join(work, "tidewell"))
    os.mkdir(os.path.join(work, "bin"))
    with open(os.path.join(work, "bin", "xdg-open"), "w") as f:
        f.write("#!/bin/sh\nexit 0\n")
    os.chmod(os.path.join(work, "bin", "xdg-open"), 0o755)
    with open(os.path.join(work, "config.yaml"), "w") as f:
        f.write(f"server:\n  port: {port}\n")
    env = {"PATH": os.path.join(work, "bin") + ":/usr/bin:/bin", "HOME": work, "TZ": "UTC",
           "TIDEWELL_BROWSER": "1"}
    app = subprocess.Popen([os.path.join(work, "tidewell")], cwd=work, env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(100):
            if fresh_request(port) == 200:
                break
            time.sleep(0.1)
        time.sleep(1)
        idle_threads, idle_rss = threads_of(app.pid), rss_kb(app.pid)
        sampler, panel = Sampler(app.pid), Panel(port)
        sampler.start()
        panel.start()
        time.sleep(1.5)
        answers, failed, opened_in, unanswered = flood(port)
        panel.running = False
        panel.join()
        after_status = fresh_request(port)
        time.sleep(3)
        sampler.running = False
        sampler.join()
        end_threads, end_rss = threads_of(app.pid), rss_kb(app.pid)
        print(f"connections        {CONNECTIONS} opened in {opened_in:.1f} s ({failed} could not connect)")
        print("their answers      " + ", ".join(f"{k or 'none'}: {v}" for k, v in sorted(answers.items()))
              + (f", still open at the end: {unanswered}" if unanswered else ""))
        print(f"threads            idle {idle_threads}, peak {sampler.peak_threads}, after {end_threads}")
        print(f"resident memory    idle {idle_rss} kB, peak {sampler.peak_rss} kB, after {end_rss} kB"
              f" ({end_rss - idle_rss:+d} kB)")
        ok = sum(1 for s in panel.statuses if s == 200)
        print(f"panel during flood {ok} of {len(panel.statuses)} answered 200, slowest {panel.slowest * 1000:.0f} ms,"
              f" reconnects {panel.reconnects}")
        print(f"new request after  {after_status}")
    finally:
        app.kill()
        app.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
