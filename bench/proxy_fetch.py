#!/usr/bin/python3
"""Fetch speed through the proxy against a direct fetch from the same Dovecot, side by side.

    OBX_BIN=build-rel/src/app/obx /usr/bin/python3 bench/proxy_fetch.py [--messages 200]

1. One client fetches N messages of 1 MiB with RETR, directly and through obx with a plain
   upstream; prints both wall times, the ratio and obx's peak memory. A second line shows
   obx with an STLS upstream against the same plain direct fetch (the TLS cost included).
2. 50 clients at once, each fetching 20 small messages, directly and through obx.
The client reads in large chunks so that it costs less than either server.
"""

import argparse
import os
import socket
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "peers"))
import dovecot  # noqa: E402
import mailbox_data  # noqa: E402
from obx_process import Obx  # noqa: E402


class Client:
    def __init__(self, port, user, password):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=120)
        self.buf = b""
        self.line()
        for c in (b"USER " + user.encode(), b"PASS " + password.encode()):
            self.sock.sendall(c + b"\r\n")
            reply = self.line()
            if not reply.startswith(b"+OK"):
                raise RuntimeError(reply)

    def line(self):
        while b"\r\n" not in self.buf:
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                raise EOFError
            self.buf += chunk
        line, _, self.buf = self.buf.partition(b"\r\n")
        return line

    def retr(self, n):
        """Bytes of the answer's data, read in large chunks."""
        self.sock.sendall(b"RETR %d\r\n" % n)
        if not self.line().startswith(b"+OK"):
            raise RuntimeError("RETR refused")
        parts = [self.buf]
        tail = self.buf[-5:]
        total = len(self.buf)
        while not (b"\r\n" + tail).endswith(b"\r\n.\r\n"):
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                raise EOFError
            parts.append(chunk)
            total += len(chunk)
            tail = (tail + chunk)[-5:]
        self.buf = b""
        return total

    def quit(self):
        self.sock.sendall(b"QUIT\r\n")
        self.line()
        self.sock.close()


def fetch_all(port, user, password, count):
    c = Client(port, user, password)
    total = sum(c.retr(n) for n in range(1, count + 1))
    c.quit()
    return total


def timed(fn):
    t = time.perf_counter()
    result = fn()
    return time.perf_counter() - t, result


def peak_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return -1


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def many_clients(port, user, password, clients, count):
    errors = []

    def one():
        try:
            fetch_all(port, user, password, count)
        except Exception as e:  # noqa: BLE001
            errors.append(e)

    threads = [threading.Thread(target=one) for _ in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise RuntimeError(errors[0])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--messages", type=int, default=200)
    ap.add_argument("--size", type=int, default=1 << 20)
    args = ap.parse_args()
    if "OBX_BIN" not in os.environ:
        sys.exit("set OBX_BIN to the obx executable (a release build)")

    dc = dovecot.Dovecot({"big": "pw1", "small": "pw2"}).start()
    obx = None
    try:
        for i in range(args.messages):
            dc.add_message("big", mailbox_data.big_message(args.size, seed=i))
        for i in range(20):
            dc.add_message("small", b"Subject: small %d\r\n\r\n" % i + b"short body line\r\n" * 40)
        obx = Obx(extra_ca=dc.ca_file, trace=False).start()
        print(f"{args.messages} messages of {args.size // 1024} KiB, one client, RETR each:")
        for mode, host in (("plain", "127.0.0.3"), ("stls", "127.0.0.1")):
            upstream = f"{host}:{dc.plain_port}"
            # Warm the page cache, Dovecot's index and obx (its first login loads the
            # trusted certificates) first.
            fetch_all(dc.plain_port, "big", "pw1", args.messages)
            fetch_all(obx.port, f"big~~{upstream}", "pw1", 1)
            direct, size = timed(lambda: fetch_all(dc.plain_port, "big", "pw1", args.messages))
            cpu = cpu_seconds(obx.proc.pid)
            proxied, size2 = timed(
                lambda: fetch_all(obx.port, f"big~~{upstream}", "pw1", args.messages))
            cpu = cpu_seconds(obx.proc.pid) - cpu
            assert size == size2, (size, size2)
            print(f"  upstream {mode:5}: direct (plain) {direct:6.2f} s   through obx {proxied:6.2f} s"
                  f"   ratio {proxied / direct:5.2f}   ({size / direct / 2**20:.0f} MiB/s direct,"
                  f" obx CPU {cpu:.2f} s)")
        print(f"  obx peak memory (VmHWM): {peak_kib(obx.proc.pid) / 1024:.1f} MiB")

        print("50 clients at once, 20 small messages each:")
        direct, _ = timed(lambda: many_clients(dc.plain_port, "small", "pw2", 50, 20))
        proxied, _ = timed(lambda: many_clients(
            obx.port, f"small~~127.0.0.3:{dc.plain_port}", "pw2", 50, 20))
        print(f"  direct {direct:6.2f} s   through obx {proxied:6.2f} s   ratio {proxied / direct:5.2f}")
        print(f"  obx peak memory (VmHWM): {peak_kib(obx.proc.pid) / 1024:.1f} MiB")
    finally:
        if obx:
            obx.cleanup()
        dc.stop()


if __name__ == "__main__":
    main()
