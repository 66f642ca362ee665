#!/usr/bin/python3
"""Login benchmark: the time from PASS to "+OK Login OK" through obx for a mailbox whose
messages are all new (each header fetched with TOP n 0 and judged against 300 rules and
block lists of 10 000 entries each), beside floors that a plain client reaches against the
same upstream:

    one by one  USER, PASS, STAT, UIDL, LIST, then TOP n 0 for each message, each command
                waiting for its answer (connect included);
    pipelined   the same, with the TOP commands sent ahead in a sliding window (--window,
                0 = all at once); only where the server offers PIPELINING.

The floors that count are those of bench/pop3_floor (C++, reads of 1 MiB, answers found in
the buffer: it costs the server's side next to nothing); the Python client of raw_pop3.py
is shown beside them (--no-python-floor leaves it out), since it measures itself as much as
the server.

Upstreams: Dovecot (offers PIPELINING) and the scripted Mailbox of tests/peers/fake_pop3.py
(no CAPA, so no pipelining), served from a child process so that it never shares the
client's interpreter. Every measured login is the first one of that mailbox for obx: each
run starts obx afresh on a new data folder (after one small login elsewhere, so that what
obx does once per process is not counted). The ratio is taken against the pipelined floor
where the server offers PIPELINING (target <= 3), else against the one-by-one floor
(target <= 1.2). With --trace obx writes trace.txt and its "Check time:" split is shown.

    OBX_BIN=build-rel/src/app/obx /usr/bin/python3 bench/check_login.py
        [--messages 1000 20000] [--upstream dovecot fake] [--shape bracketed flat]
        [--runs 3] [--window 64] [--trace] [--no-python-floor] [--learned learned.dat]
    (OBX_FLOOR_BIN names pop3_floor; by default the one of OBX_BIN's build tree)
"""

import argparse
import os
import random
import re
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "peers"))
import check_env  # noqa: E402
import dovecot  # noqa: E402
import fake_pop3  # noqa: E402
from raw_pop3 import Pop3, cpu_seconds, load_average, peak_kib  # noqa: E402

RULES = 300
BLOCK = 10000
SHAPES = {
    "bracketed": '(([subject] contain "word{i}") or ([from-address] eq "none{i}"))',
    "flat": '([subject] contain "word{i}") or ([from-address] eq "none{i}")',
}
TARGET_PIPELINED, TARGET_ONE_BY_ONE, TARGET_MIB = 3.0, 1.2, 128
FLOOR_BIN = None  # pop3_floor, set in main


def message(i, rnd):
    """About 30 header lines, folded ones among them; every tenth from the black list,
    every fifth subject encoded. No rule matches: every message runs through all of them."""
    ip = f"192.0.{rnd.randint(0, 255)}.{rnd.randint(1, 254)}"
    relay = f"10.0.{rnd.randint(0, 60)}.{rnd.randint(1, 254)}" if i % 37 == 0 else \
        f"198.51.{rnd.randint(0, 255)}.{rnd.randint(1, 254)}"
    dom = f"example{rnd.randint(1, 50)}.test"
    sender = "spam@bad.test" if i % 10 == 0 else f"user{i}@{dom}"
    date = "Mon, 1 Jan 2024 10:00:00 +0000"
    subject = f"Report number {i} about things"
    if i % 5 == 0:
        subject = "=?windows-1251?B?zvL3uPIg5Ov/IOLg8Q==?= " + subject
    sig = "".join(rnd.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789")
                  for _ in range(140))
    head = [
        f"Return-Path: <{sender}>",
        "Delivered-To: alice@example.test",
        f"Received: from mx{i}.{dom} (mx{i}.{dom} [{ip}])",
        f"\tby mail.local (Postfix) with ESMTPS id A{i:08X}",
        f"\tfor <alice@example.test>; {date}",
        f"Received: from relay{i % 13}.{dom} (relay{i % 13}.{dom} [{relay}])",
        f"\tby mx{i}.{dom} with ESMTP id R{i:06d}",
        f"\tfor <alice@example.test>; {date}",
        f"Received: from [172.16.{i % 250}.{i % 199 + 1}] (unknown [172.16.{i % 250}.9])",
        f"\tby relay{i % 13}.{dom} (Exim 4.96) with esmtpa id 1q{i:07d}",
        f"\t; {date}",
        f"DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d={dom}; s=sel1;",
        "\th=from:to:subject:date:message-id:mime-version;",
        f"\tbh={sig[:44]}=;",
        f"\tb={sig[44:]}",
        f"\t {sig[::-1][:70]}",
        f"Authentication-Results: mail.local; dkim=pass header.d={dom};",
        f"\tspf=pass smtp.mailfrom={dom}",
        f'From: "Person {i}" <{sender}>',
        "To: Alice <alice@example.test>",
        f"Cc: team{i % 17}@example.test",
        f"Reply-To: <reply{i}@{dom}>",
        f"Subject: {subject}",
        f"Date: {date}",
        f"Message-ID: <{i}.{sig[:12]}@{dom}>",
        "MIME-Version: 1.0",
        "Content-Type: text/plain; charset=us-ascii",
        "Content-Transfer-Encoding: 7bit",
        f"X-Mailer: Bench {i % 7}",
        f"List-Unsubscribe: <mailto:leave{i % 97}@{dom}>",
    ]
    return ("\r\n".join(head) + f"\r\n\r\nbody {i}\r\nsecond line\r\n").encode()


def messages(count):
    rnd = random.Random(7)
    return [message(i, rnd) for i in range(1, count + 1)]


def write_lists(obx, shape, trace):
    obx.write("rules.dat", "".join(f"R{i}x={SHAPES[shape].format(i=i)}\t2\t0000-00-00\r\n"
                                   for i in range(RULES)))
    obx.write("subjblock.dat", "".join(f"S{i}=subject{i}text\tx\t0000-00-00\r\n" for i in range(BLOCK)))
    obx.write("emlblock.dat", "".join(f"E{i}=u{i}@spam{i}.test\tx\t0000-00-00\r\n" for i in range(BLOCK)))
    obx.write("ipblock.dat", "".join(f"I{i}=10.{i // 65536}.{i // 256 % 256}.{i % 256}\tx\t0000-00-00\r\n"
                                     for i in range(BLOCK)))
    obx.write("blacklist.dat", "ADDR: spam@bad.test\r\n")
    obx.write("whitelist.dat", "ADDR: user7@example1.test\r\n")
    if trace:
        obx.write("trace.txt", "")


# --- floors of the Python client ------------------------------------------------------------

def listing(c, user, password):
    c.login(user, password)
    count = int(c.ok(b"STAT").split()[1])
    for verb in (b"UIDL", b"LIST"):
        c.ok(verb)
        c.skip_data()
    return count


def floor_one_by_one(host, port, user, password):
    t0 = time.perf_counter()
    c = Pop3(host, port)
    for k in range(1, listing(c, user, password) + 1):
        c.ok(b"TOP %d 0" % k)
        c.skip_data()
    took = time.perf_counter() - t0
    c.quit()
    return took


def floor_pipelined(host, port, user, password, window):
    t0 = time.perf_counter()
    c = Pop3(host, port)
    count = listing(c, user, password)
    commands = [b"TOP %d 0\r\n" % k for k in range(1, count + 1)]
    sent = 0
    if window <= 0:  # all at once: a thread writes while this one reads, or both could block
        threading.Thread(target=c.send, args=(b"".join(commands),), daemon=True).start()
        sent = count
    for done in range(count):
        if sent < count and sent - done <= window // 2:
            c.send(b"".join(commands[sent:done + window]))
            sent = min(count, done + window)
        if not c.line().startswith(b"+OK"):
            raise RuntimeError(f"TOP {done + 1} refused")
        c.skip_data()
    took = time.perf_counter() - t0
    c.quit()
    return took


def floor_native(host, port, user, password, window=None):
    """pop3_floor: (elapsed s, its CPU s, s up to the end of LIST); window None = one by one."""
    command = [FLOOR_BIN, host, str(port), user.decode(), password.decode()]
    if window is not None:
        command += ["--window", str(window)]
    out = subprocess.run(command, capture_output=True, text=True, timeout=900)
    if out.returncode != 0:
        raise RuntimeError(f"pop3_floor: {out.stderr.strip()}")
    figures = dict(item.split("=") for item in out.stdout.split())
    return tuple(float(figures[k]) / 1000 for k in ("elapsed_ms", "cpu_ms", "listed_ms"))


def offers_pipelining(host, port):
    c = Pop3(host, port)
    offered = b"PIPELINING" in c.capa()
    c.quit()
    return offered


# --- obx ------------------------------------------------------------------------------------

def obx_login(port, user, password):
    c = Pop3("127.0.0.1", port)
    c.ok(b"USER " + user.encode())
    t0 = time.perf_counter()
    reply = c.cmd(b"PASS " + password.encode())
    took = time.perf_counter() - t0
    if not reply.startswith(b"+OK Login OK"):
        raise RuntimeError(f"login through obx: {reply!r}")
    visible = int(c.ok(b"STAT").split()[1])
    c.quit()
    return took, visible


def check_split(obx):
    try:
        with open(os.path.join(obx.obx, "trace.txt"), errors="replace") as f:
            m = re.findall(r"Check time: upstream (\d+) ms, judging (\d+) ms, log and save (\d+) ms",
                           f.read())
    except FileNotFoundError:
        return ""
    return f" | check: upstream {m[-1][0]}, judging {m[-1][1]}, log+save {m[-1][2]} ms" if m else ""


def obx_run(up, shape, args, warm):
    """One measured first login through a fresh obx: (seconds, visible, CPU s, peak KiB, split)."""
    obx = check_env.Obx()
    try:
        write_lists(obx, shape, args.trace)
        if args.learned:
            # A judge that is ready judges every message, as after the user taught it.
            with open(args.learned, "rb") as f:
                obx.write("learned.dat", f.read())
        obx.start()
        obx_login(obx.port, *warm)
        cpu = cpu_seconds(obx.proc.pid)
        took, visible = obx_login(obx.port, f"{up['user']}~~{up['host']}:{up['port']}", up["password"])
        cpu = cpu_seconds(obx.proc.pid) - cpu
        return took, visible, cpu, peak_kib(obx.proc.pid), check_split(obx)
    finally:
        obx.cleanup()


# --- upstreams ------------------------------------------------------------------------------

class FakeServer:
    """fake_pop3.Mailbox with count messages (capa None), in a child process."""

    def __init__(self, count):
        self.proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--serve-fake", str(count)],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.port = int(self.proc.stdout.readline())

    def stop(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def serve_fake(count):
    box = fake_pop3.Mailbox([(f"U{i:06d}", m) for i, m in enumerate(messages(count), 1)])
    print(box.port, flush=True)
    sys.stdin.read()  # until the parent closes the pipe
    box.stop()


def ms(seconds):
    return f"{seconds * 1000:6.0f}" if seconds is not None else "     -"


def run_case(up, shape, args, warm):
    host, port, user, password = up["host"], up["port"], up["user"].encode(), up["password"].encode()
    pipelining = offers_pipelining(host, port)
    print(f"\n{up['count']} new messages, {up['name']} ({'PIPELINING' if pipelining else 'no pipelining'}),"
          f" {RULES} rules {shape}, block lists of {BLOCK}; floors in ms, one by one / pipelined"
          f" (window {args.window or 'all'})")
    floor_native(host, port, user, password)  # warms the server's index and the page cache
    target = TARGET_PIPELINED if pipelining else TARGET_ONE_BY_ONE
    rows = []
    for run in range(1, args.runs + 1):
        one, one_cpu, listed = floor_native(host, port, user, password)
        pipe, pipe_cpu, _ = floor_native(host, port, user, password, args.window) if pipelining else (None,) * 3
        py_one = py_pipe = None
        if args.python_floor:
            py_one = floor_one_by_one(host, port, user, password)
            py_pipe = floor_pipelined(host, port, user, password, args.window) if pipelining else None
        took, visible, cpu, peak, split = obx_run(up, shape, args, warm)
        floor = pipe if pipelining else one
        py_floor = py_pipe if pipelining else py_one
        rows.append((one, pipe, py_one, py_pipe, took, took / floor, listed, took / py_floor if py_floor else None))
        python = f" | Python {ms(py_one)} /{ms(py_pipe)}, ratio {took / py_floor:5.2f}" if py_floor else ""
        print(f"  run {run}: floor C++ {ms(one)} /{ms(pipe)} (its CPU {ms(one_cpu)} /{ms(pipe_cpu)};"
              f" login and lists {ms(listed)})"
              f" | obx {took * 1000:7.0f} ms, ratio {took / floor:5.2f} (<= {target}){python}"
              f" | obx CPU {cpu:5.2f} s | peak {peak / 1024:5.1f} MiB (<= {TARGET_MIB})"
              f" | {visible} passed{split}")

    def median(k):
        values = [r[k] for r in rows if r[k] is not None]
        return statistics.median(values) if values else None

    python = f", to Python's {median(7):.2f}" if median(7) else ""
    print(f"  median: floor C++ {ms(median(0))} /{ms(median(1))} (login and lists {ms(median(6))})"
          f" | Python {ms(median(2))} /{ms(median(3))} | obx {ms(median(4))}"
          f" | ratio to the C++ {'pipelined' if pipelining else 'one-by-one'} floor {median(5):.2f}"
          f" (<= {target}){python}")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--messages", type=int, nargs="+", default=[1000, 20000])
    ap.add_argument("--upstream", nargs="+", choices=["dovecot", "fake"], default=["dovecot", "fake"])
    ap.add_argument("--shape", nargs="+", choices=list(SHAPES), default=list(SHAPES))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--window", type=int, default=64, help="pipelined floor window; 0 = all at once")
    ap.add_argument("--trace", action="store_true", help="obx writes trace.txt (slower)")
    ap.add_argument("--no-python-floor", dest="python_floor", action="store_false",
                    help="leave out the floors of the Python client")
    ap.add_argument("--learned", help="a learned.dat (from obx --learn) the judge starts from")
    ap.add_argument("--serve-fake", type=int, help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.serve_fake is not None:
        return serve_fake(args.serve_fake)
    if "OBX_BIN" not in os.environ:
        sys.exit("set OBX_BIN to the obx executable (a release build)")
    global FLOOR_BIN
    FLOOR_BIN = os.environ.get("OBX_FLOOR_BIN") or os.path.join(
        os.path.dirname(os.path.abspath(os.environ["OBX_BIN"])), "..", "..", "bench", "pop3_floor")
    if not os.access(FLOOR_BIN, os.X_OK):
        sys.exit(f"no floor client at {FLOOR_BIN}: build the pop3_floor target or set OBX_FLOOR_BIN")

    print(f"load average (1 min) at start: {load_average()}")
    users = {f"m{n}": "secret1" for n in args.messages}
    users["warm"] = "secret2"
    dc = dovecot.Dovecot(users).start()
    try:
        for n in args.messages:
            for m in messages(n):
                dc.add_message(f"m{n}", m)
        for i in range(3):
            dc.add_message("warm", b"From: w@example.test\r\nSubject: warm %d\r\n\r\nx\r\n" % i)
        warm = (f"warm~~127.0.0.3:{dc.plain_port}", "secret2")
        for n in args.messages:
            for name in args.upstream:
                fake = FakeServer(n) if name == "fake" else None
                try:
                    up = {"name": "Dovecot", "host": "127.0.0.3", "port": dc.plain_port,
                          "user": f"m{n}", "password": "secret1", "count": n}
                    if fake:
                        up.update(name="fake_pop3.Mailbox", host="127.0.0.1", port=fake.port,
                                  user="box", password="pw")
                    for shape in args.shape:
                        run_case(up, shape, args, warm)
                finally:
                    if fake:
                        fake.stop()
    finally:
        dc.stop()
    print(f"\nload average (1 min) at end: {load_average()}")


if __name__ == "__main__":
    main()
