"""Login benchmark: PASS to "+OK Login OK" through obx for a mailbox of 1000 new messages,
300 rules and 10 000 entries in each block list, beside a direct client that fetches the
same 1000 headers from Dovecot with TOP n 0 (the floor).

    OBX_BIN=build/src/app/obx /usr/bin/python3 bench/check_login.py [messages]
"""

import os
import poplib
import random
import re
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "peers"))
import check_env  # noqa: E402
import dovecot  # noqa: E402

COUNT = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
RULES = 300
BLOCK = 10000


def message(i, rnd):
    ip = f"192.0.{rnd.randint(0, 255)}.{rnd.randint(1, 254)}"
    sender = "spam@bad.test" if i % 10 == 0 else f"user{i}@example{rnd.randint(1, 50)}.test"
    return (f"Received: from mx{i}.example.test (mx{i}.example.test [{ip}]) by mail.local "
            f"(Postfix) with ESMTP id A{i} for <alice@example.test>; Mon, 1 Jan 2024 10:00:00 +0000\r\n"
            f"From: Person {i} <{sender}>\r\nTo: Alice <alice@example.test>\r\n"
            f"Subject: Report number {i} about things\r\nMessage-ID: <{i}@example.test>\r\n"
            f"X-Mailer: Bench {i % 7}\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n"
            f"body {i}\r\n").encode()


def lists(obx):
    rules = "".join(f'R{i}x=(([subject] contain "word{i}") and ([x-mailer] eq "none{i}"))\t2\t0000-00-00\r\n'
                    for i in range(RULES))
    obx.write("rules.dat", rules)
    obx.write("subjblock.dat", "".join(f"S{i}=subject{i}text\tx\t0000-00-00\r\n" for i in range(BLOCK)))
    obx.write("emlblock.dat", "".join(f"E{i}=u{i}@spam{i}.test\tx\t0000-00-00\r\n" for i in range(BLOCK)))
    obx.write("ipblock.dat", "".join(f"I{i}=10.{i // 65536}.{i // 256 % 256}.{i % 256}\tx\t0000-00-00\r\n"
                                     for i in range(BLOCK)))
    obx.write("blacklist.dat", "ADDR: spam@bad.test\r\n")
    obx.write("whitelist.dat", "ADDR: user7@example1.test\r\n")
    obx.write("trace.txt", "")


def direct(dc):
    c = poplib.POP3("127.0.0.3", dc.plain_port, timeout=120)
    t0 = time.perf_counter()
    c.user("alice")
    c.pass_("secret1")
    n = c.stat()[0]
    for k in range(1, n + 1):
        c.top(k, 0)
    t = time.perf_counter() - t0
    c.quit()
    return t


def through_proxy(obx, dc):
    c = poplib.POP3("127.0.0.1", obx.port, timeout=600)
    c.user(f"alice~~127.0.0.3:{dc.plain_port}")
    t0 = time.perf_counter()
    reply = c.pass_("secret1")
    t = time.perf_counter() - t0
    assert reply.startswith(b"+OK Login OK"), reply
    visible = c.stat()[0]
    c.quit()
    return t, visible


def peak_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"VmHWM:\s+(\d+)", f.read()).group(1))


def main():
    rnd = random.Random(7)
    dc = dovecot.Dovecot().start()
    obx = check_env.Obx()
    try:
        for i in range(1, COUNT + 1):
            dc.add_message("alice", message(i, rnd))
        lists(obx)
        obx.start()
        floor = direct(dc)
        total, visible = through_proxy(obx, dc)
        with open(os.path.join(obx.obx, "trace.txt"), errors="replace") as f:
            m = re.findall(r"Check time: upstream (\d+) ms, judging (\d+) ms, log and save (\d+) ms", f.read())
        judging = int(m[-1][1]) / 1000 if m else float("nan")
        check_upstream = int(m[-1][0]) / 1000 if m else float("nan")
        log_save = int(m[-1][2]) / 1000 if m else float("nan")
        peak = peak_kib(obx.proc.pid)
        print(f"messages {COUNT}, rules {RULES}, block list entries {BLOCK} each; {visible} passed")
        print(f"direct TOP fetch (floor): {floor * 1000:8.0f} ms")
        upstream = total - judging - log_save
        print(f"proxy PASS -> +OK:        {total * 1000:8.0f} ms")
        print(f"  upstream:               {upstream * 1000:8.0f} ms (TOP and NOOP of the check "
              f"{check_upstream * 1000:.0f} ms)")
        print(f"  judging:                {judging * 1000:8.0f} ms")
        print(f"  event log, state files: {log_save * 1000:8.0f} ms")
        print(f"ratio proxy / direct:     {total / floor:8.2f}  (target <= 3)")
        print(f"proxy peak memory:        {peak / 1024:8.1f} MiB")
    finally:
        obx.cleanup()
        dc.stop()


if __name__ == "__main__":
    main()
