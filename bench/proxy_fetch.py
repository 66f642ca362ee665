#!/usr/bin/python3
"""Fetch speed through the proxy against a direct fetch from the same Dovecot, side by side.

    OBX_BIN=build-rel/src/app/obx /usr/bin/python3 bench/proxy_fetch.py
        [--messages 200] [--size 1048576] [--runs 3] [--mode plain stls pop3s]

1. One client fetches N messages of 1 MiB with RETR, directly and through obx, in three
   upstream modes, each against the direct fetch over the same transport:
       plain  no TLS on either side                           (target: ratio <= 1.05)
       stls   direct: CAPA, STLS, TLS; obx upgrades by itself (target: ratio <= 1.15)
       pop3s  implicit TLS on port 995                        (target: ratio <= 1.15)
   The client talks plain text to obx, so through obx the TLS work is obx's alone. Each
   mode runs in a fresh obx process, so that its peak memory (VmHWM) is its own
   (target: <= 64 MiB with TLS).
2. 50 clients at once, each fetching 20 small messages, directly and through obx
   (target: ratio <= 1.3).
The client reads 1 MiB at a time and keeps nothing of what it reads, so that it costs less
than either server; its own CPU time is shown (direct / through obx) to tell when it was
the bottleneck after all. Before measuring, one fetch warms the page cache and Dovecot's index,
and one login through obx does what obx does once (its certificate store, the spam check of
the new mailbox).
"""

import argparse
import os
import statistics
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "peers"))
import dovecot  # noqa: E402
import mailbox_data  # noqa: E402
from obx_process import Obx  # noqa: E402
from raw_pop3 import Pop3, cpu_seconds, load_average, peak_kib, tls_context  # noqa: E402

TARGETS = {"plain": 1.05, "stls": 1.15, "pop3s": 1.15, "many": 1.3}
TLS_PEAK_MIB = 64


def fetch_all(connect, user, password, count):
    c = connect()
    c.login(user.encode(), password.encode())
    total = 0
    for n in range(1, count + 1):
        c.ok(b"RETR %d" % n)
        total += c.skip_data()
    c.quit()
    return total


def timed(fn):
    """Wall time, this client's own CPU time (all its threads) and fn's result."""
    t, cpu = time.perf_counter(), time.process_time()
    result = fn()
    return time.perf_counter() - t, time.process_time() - cpu, result


def many_clients(connect, user, password, clients, count):
    errors = []

    def one():
        try:
            fetch_all(connect, user, password, count)
        except Exception as e:  # noqa: BLE001
            errors.append(e)

    threads = [threading.Thread(target=one) for _ in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise RuntimeError(errors[0])


def direct_connector(dc, mode, ctx):
    """How the direct client reaches Dovecot in the mode, and the upstream obx is given."""
    if mode == "plain":
        return (lambda: Pop3("127.0.0.3", dc.plain_port)), f"127.0.0.3:{dc.plain_port}"
    if mode == "stls":
        def stls():
            c = Pop3("127.0.0.1", dc.plain_port)
            if b"STLS" not in c.capa():
                raise RuntimeError("STLS not offered")
            c.stls(ctx)
            return c
        return stls, f"127.0.0.1:{dc.plain_port}"
    return (lambda: Pop3(dc.pop3s_host, dc.pop3s_port, tls=ctx)), f"{dc.pop3s_host}:{dc.pop3s_port}"


def one_client(dc, mode, args, ctx):
    direct, upstream = direct_connector(dc, mode, ctx)
    obx = Obx(extra_ca=dc.ca_file, trace=False)
    proxied = lambda: Pop3("127.0.0.1", obx.port)  # noqa: E731
    user = f"big~~{upstream}"
    try:
        obx.start()
        fetch_all(direct, "big", "pw1", args.messages)
        fetch_all(proxied, user, "pw1", 1)
        directs, obxs = [], []
        target = TARGETS[mode]
        for run in range(1, args.runs + 1):
            d, dcpu, size = timed(lambda: fetch_all(direct, "big", "pw1", args.messages))
            cpu = cpu_seconds(obx.proc.pid)
            p, pcpu, size2 = timed(lambda: fetch_all(proxied, user, "pw1", args.messages))
            cpu = cpu_seconds(obx.proc.pid) - cpu
            if size != size2:
                raise RuntimeError(f"{mode}: {size2} bytes through obx, {size} direct")
            directs.append(d)
            obxs.append(p)
            peak = peak_kib(obx.proc.pid) / 1024
            peak_target = f" (<= {TLS_PEAK_MIB})" if mode != "plain" else ""
            print(f"  {mode:5} run {run}: direct {d:6.2f} s ({size / d / 2**20:4.0f} MiB/s)   "
                  f"through obx {p:6.2f} s   ratio {p / d:5.2f} (<= {target})   obx CPU {cpu:5.2f} s"
                  f"   peak {peak:5.1f} MiB{peak_target}   client CPU {dcpu:4.2f} / {pcpu:4.2f} s")
        d, p = statistics.median(directs), statistics.median(obxs)
        print(f"  {mode:5} median: direct {d:6.2f} s   through obx {p:6.2f} s   ratio {p / d:5.2f}")
    finally:
        obx.cleanup()


def small_clients(dc, args):
    direct = lambda: Pop3("127.0.0.3", dc.plain_port)  # noqa: E731
    obx = Obx(extra_ca=dc.ca_file, trace=False)
    proxied = lambda: Pop3("127.0.0.1", obx.port)  # noqa: E731
    user = f"small~~127.0.0.3:{dc.plain_port}"
    try:
        obx.start()
        fetch_all(direct, "small", "pw2", 20)
        fetch_all(proxied, user, "pw2", 20)
        for run in range(1, args.runs + 1):
            d, dcpu, _ = timed(lambda: many_clients(direct, "small", "pw2", 50, 20))
            cpu = cpu_seconds(obx.proc.pid)
            p, pcpu, _ = timed(lambda: many_clients(proxied, user, "pw2", 50, 20))
            cpu = cpu_seconds(obx.proc.pid) - cpu
            print(f"  run {run}: direct {d:6.2f} s   through obx {p:6.2f} s   ratio {p / d:5.2f}"
                  f" (<= {TARGETS['many']})   obx CPU {cpu:5.2f} s"
                  f"   peak {peak_kib(obx.proc.pid) / 1024:5.1f} MiB   client CPU {dcpu:4.2f} / {pcpu:4.2f} s")
    finally:
        obx.cleanup()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--messages", type=int, default=200)
    ap.add_argument("--size", type=int, default=1 << 20)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--mode", nargs="+", choices=["plain", "stls", "pop3s"],
                    default=["plain", "stls", "pop3s"])
    ap.add_argument("--no-many", action="store_true", help="skip the 50 clients case")
    args = ap.parse_args()
    if "OBX_BIN" not in os.environ:
        sys.exit("set OBX_BIN to the obx executable (a release build)")

    print(f"load average (1 min) at start: {load_average()}")
    # 50 sessions of one user at once: more than Dovecot allows by default.
    dc = dovecot.Dovecot({"big": "pw1", "small": "pw2"}, max_user_connections=200).start()
    try:
        for i in range(args.messages):
            dc.add_message("big", mailbox_data.big_message(args.size, seed=i))
        for i in range(20):
            dc.add_message("small", b"Subject: small %d\r\n\r\n" % i + b"short body line\r\n" * 40)
        ctx = tls_context(dc.ca_file)
        print(f"{args.messages} messages of {args.size // 1024} KiB, one client, RETR each:")
        for mode in args.mode:
            one_client(dc, mode, args, ctx)
        if not args.no_many:
            print("50 clients at once, 20 small messages each (upstream plain):")
            small_clients(dc, args)
    finally:
        dc.stop()
    print(f"load average (1 min) at end: {load_average()}")


if __name__ == "__main__":
    main()
