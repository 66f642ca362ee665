"""The proxy against a misbehaving upstream: the real obx between a raw mail client and
the scripted mailbox of fake_pop3.py (one mailbox that every connection shares, whose
connections the test can drop and whose replies it can break)."""

import os
import random
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_env  # noqa: E402
import fake_pop3  # noqa: E402
import mailbox_data  # noqa: E402
from test_proxy import Raw  # noqa: E402

TIMEOUT_MS = 2000  # the upstream time-out of the proxy under test


def message(sender, subject):
    return (f"From: {sender}\r\nTo: me@example.test\r\nSubject: {subject}\r\n\r\n"
            f"body of {subject}\r\n.dot line\r\n").encode()


HAM_A = message("a@ok.test", "ham A")
HAM_B = message("b@ok.test", "ham B")
SPAM = message("spam@bad.test", "spam")


def wait_for(predicate, timeout=10.0):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if predicate():
            return True
        time.sleep(0.05)
    return predicate()


def loopback_with_port(port):
    """A loopback address on which port is free (each test its own); None when there is none."""
    rnd = random.Random(os.getpid() ^ int(time.time() * 1000))
    for _ in range(50):
        host = f"127.{rnd.randint(1, 254)}.{rnd.randint(0, 254)}.{rnd.randint(1, 254)}"
        try:
            with socket.socket() as s:
                s.bind((host, port))
            return host
        except OSError:
            continue
    return None


class HostileUpstream(unittest.TestCase):
    def setUp(self):
        if "OBX_BIN" not in os.environ:
            raise unittest.SkipTest("OBX_BIN not set")
        self.obx = check_env.Obx(env={"OBX_UPSTREAM_TIMEOUT_MS": str(TIMEOUT_MS)})
        self.obx.write("blacklist.dat", "ADDR: spam@bad.test\r\n")
        self.boxes = []
        self.addCleanup(self.obx.cleanup)

    def mailbox(self, messages, **kw):
        box = fake_pop3.Mailbox(messages, **kw)
        self.boxes.append(box)
        self.addCleanup(box.stop)
        return box

    def login(self, box, user=b"box", password=b"pw", port=None):
        r = Raw(self.obx.port)
        self.addCleanup(r.close)
        where = b"%s:%d" % (box.host.encode(), port or box.port) if (port or box.port) != 110 \
            else box.host.encode()
        reply = r.login(user + b"~~" + where, password)
        return r, reply

    def key(self, box, user="box"):
        return f"{box.host}_{box.port}.{user}" if box.port != 110 else f"{box.host}.{user}"

    def state(self, name):
        try:
            with open(os.path.join(self.obx.state, name), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None

    # --- a dropped upstream connection -------------------------------------------------

    def test_after_a_reconnect_client_numbers_follow_the_ids(self):
        # The client sees 1 = A and 2 = B; the spam between them is stopped.
        box = self.mailbox([("A1", HAM_A), ("S2", SPAM), ("B3", HAM_B)])
        self.obx.start()
        r, reply = self.login(box)
        self.assertEqual(reply, b"+OK Login OK")
        self.assertTrue(r.cmd(b"STAT").startswith(b"+OK 2 "))
        # Another device deletes A, and the upstream session drops: upstream 1 is the spam now.
        box.remove("A1")
        box.drop()
        time.sleep(0.2)
        self.assertTrue(r.cmd(b"RETR 1").startswith(b"-ERR"))
        self.assertTrue(r.cmd(b"TOP 1 0").startswith(b"-ERR"))
        self.assertEqual(r.cmd(b"RETR 2"), b"+OK")
        self.assertEqual(r.data(), mailbox_data.wire(HAM_B))
        self.assertEqual(r.cmd(b"UIDL 2"), b"+OK 2 B3")
        self.assertTrue(r.cmd(b"DELE 1").startswith(b"-ERR"))
        self.assertTrue(r.cmd(b"DELE 2").startswith(b"+OK"))
        self.assertEqual(r.cmd(b"QUIT"), b"+OK Closing communication channel")
        self.assertEqual(box.uids(), ["S2"])

    def test_deletions_made_before_a_drop_are_carried_out_at_quit(self):
        box = self.mailbox([("A1", HAM_A), ("B2", HAM_B)])
        self.obx.start()
        r, reply = self.login(box)
        self.assertEqual(reply, b"+OK Login OK")
        self.assertTrue(r.cmd(b"DELE 1").startswith(b"+OK"))
        box.drop()
        time.sleep(0.2)
        self.assertEqual(r.cmd(b"QUIT"), b"+OK Closing communication channel")
        self.assertEqual(box.uids(), ["B2"])

    def test_quit_tells_when_the_deletions_did_not_happen(self):
        cases = [("upstream QUIT refused", False), ("replayed DELE refused", True)]
        for name, drop in cases:
            with self.subTest(name):
                box = self.mailbox([("A1", HAM_A), ("B2", HAM_B)])
                if not self.obx.proc:
                    self.obx.start()
                r, reply = self.login(box)
                self.assertEqual(reply, b"+OK Login OK")
                self.assertTrue(r.cmd(b"DELE 1").startswith(b"+OK"))
                if drop:
                    box.drop()
                    box.refuse_dele = True
                    time.sleep(0.2)
                else:
                    box.quit_reply = b"-ERR Cannot remove messages"
                self.assertTrue(r.cmd(b"QUIT").startswith(b"-ERR"))
                self.assertEqual(box.uids(), ["A1", "B2"])

    # --- RSET -----------------------------------------------------------------------------

    def test_rset_undoes_the_clients_deletions(self):
        box = self.mailbox([("A1", HAM_A), ("B2", HAM_B)])
        self.obx.start()
        r, reply = self.login(box)
        self.assertEqual(reply, b"+OK Login OK")
        self.assertTrue(r.cmd(b"DELE 1").startswith(b"+OK"))
        self.assertTrue(r.cmd(b"RSET").startswith(b"+OK 2 messages"))
        self.assertEqual(r.cmd(b"RETR 1"), b"+OK")
        self.assertEqual(r.data(), mailbox_data.wire(HAM_A))
        self.assertEqual(r.cmd(b"QUIT"), b"+OK Closing communication channel")
        self.assertEqual(box.uids(), ["A1", "B2"])
        self.assertEqual(box.commands_of("RSET"), ["RSET"])

    def test_rset_keeps_the_deletions_of_the_login(self):
        box = self.mailbox([("A1", HAM_A), ("B2", HAM_B), ("C3", message("c@ok.test", "C"))])
        # B2 was deleted in the stopped-messages window: it goes at this login.
        with open(os.path.join(self.obx.state, self.key(box) + ".todel"), "wb") as f:
            f.write(b"B2\r\n")
        self.obx.start()
        r, reply = self.login(box)
        self.assertEqual(reply, b"+OK Login OK")
        self.assertTrue(r.cmd(b"STAT").startswith(b"+OK 2 "))
        self.assertTrue(r.cmd(b"DELE 1").startswith(b"+OK"))
        self.assertTrue(r.cmd(b"RSET").startswith(b"+OK"))
        self.assertTrue(r.cmd(b"DELE 2").startswith(b"+OK"))
        self.assertEqual(r.cmd(b"QUIT"), b"+OK Closing communication channel")
        self.assertEqual(box.uids(), ["A1"])

    def test_rset_before_login(self):
        self.obx.start()
        r = Raw(self.obx.port)
        self.addCleanup(r.close)
        self.assertEqual(r.cmd(b"RSET"), b"-ERR Please login first")

    # --- listings that cannot be read ------------------------------------------------------

    def test_a_listing_that_cannot_be_read_fails_the_login(self):
        cases = [
            ("LIST refused", {"LIST": b"-ERR Mailbox locked\r\n"}, b"Mailbox locked", b"-ERR"),
            ("UIDL refused", {"UIDL": b"-ERR UIDL not supported\r\n"}, b"UIDL not supported",
             b"-ERR"),
            ("UIDL stalls", {"UIDL": b""}, b"timed out", b""),
            ("LIST stops halfway", {"LIST": b"+OK\r\n1 40\r\n"}, b"timed out", b""),
            ("UIDL garbage", {"UIDL": b"+OK\r\nwhatever this is\r\n2 B2\r\n.\r\n"},
             b"listing", b""),
            ("counts disagree", {"UIDL": b"+OK\r\n1 A1\r\n.\r\n"}, b"listing", b""),
            ("numbers disagree", {"UIDL": b"+OK\r\n1 A1\r\n3 B2\r\n.\r\n"}, b"listing", b""),
        ]
        self.obx.start()
        for name, replies, text, code in cases:
            with self.subTest(name):
                box = self.mailbox([("A1", HAM_A), ("B2", HAM_B)])
                box.replies = replies
                before = len(self.obx.server_errors())
                failures = self.obx.logged(5, "Can`t connect to server 127.0.0.1")
                r, reply = self.login(box)
                self.assertEqual(reply, b"-ERR Login failed")
                self.assertTrue(r.closed())
                errors = self.obx.server_errors()[before:]
                self.assertEqual(len(errors), 1, errors)
                fields = errors[0].split(b"\t")
                self.assertEqual(fields[1:3], [b"127.0.0.1", b"box"])
                self.assertIn(text, fields[3])
                self.assertEqual(fields[4], b"Code:" + code)
                # Failures in a row count on one line of the log.
                self.assertEqual(self.obx.logged(5, "Can`t connect to server 127.0.0.1"),
                                 failures + 1)
                self.assertIsNone(self.state(self.key(box) + ".uidl"))

    def test_a_login_step_without_reply_says_what_happened(self):
        # Not the reply before it ("+OK" to USER), which would read as a success.
        cases = [("PASS stalls", b"", b"timed out"), ("connection lost at PASS", None, b"closed")]
        self.obx.start()
        for name, answer, text in cases:
            with self.subTest(name):
                box = self.mailbox([("A1", HAM_A)])
                box.replies = {"PASS": answer}
                before = len(self.obx.server_errors())
                r, reply = self.login(box)
                self.assertEqual(reply, b"-ERR Login failed")
                self.assertTrue(r.closed())
                errors = self.obx.server_errors()[before:]
                self.assertEqual(len(errors), 1, errors)
                fields = errors[0].split(b"\t")
                self.assertEqual(fields[1:3], [b"127.0.0.1", b"box"])
                self.assertIn(text, fields[3])
                self.assertEqual(fields[4], b"Code:")

    # --- poison messages -------------------------------------------------------------------

    # Each with commands one at a time and with commands sent ahead (the server offering
    # PIPELINING): a poison answer must not shift the answers behind it.
    CAPAS = (("one by one", None), ("pipelined", [b"TOP", b"UIDL", b"PIPELINING"]))

    def poisoned_login(self, messages, capa, top_script):
        """Logs in to a mailbox offering capa whose TOP answers follow top_script."""
        box = self.mailbox(messages)
        box.capa = capa
        box.top_script = top_script
        r, reply = self.login(box)
        self.assertEqual(reply, b"+OK Login OK")
        return box, r

    def test_a_huge_header_line_is_judged_on_what_fits(self):
        self.obx.start()
        for mode, capa in self.CAPAS:
            with self.subTest(mode):
                huge = (b"+OK\r\nFrom: spam@bad.test\r\nX-Huge: " + b"h" * (2 << 20) +
                        b"\r\nSubject: huge\r\n\r\n.\r\n")
                box, r = self.poisoned_login(
                    [("A1", HAM_A), ("P2", SPAM), ("B3", HAM_B), ("S4", SPAM)], capa, {"P2": huge})
                self.assertTrue(r.cmd(b"STAT").startswith(b"+OK 2 "))
                for k, m in ((1, HAM_A), (2, HAM_B)):
                    self.assertEqual(r.cmd(b"RETR %d" % k), b"+OK")
                    self.assertEqual(r.data(), mailbox_data.wire(m))
                r.cmd(b"QUIT")
                hdr = self.state(self.key(box) + ".P2.hdr")
                self.assertTrue(hdr.startswith(b"From: spam@bad.test\r\nX-Huge: hhhh"))
                self.assertLessEqual(len(hdr), 1 << 20)
                self.assertGreater(len(hdr), (1 << 20) - 100)
                stopped = self.state(self.key(box) + ".del").split(b"\r\n")
                self.assertEqual([l.split(b"=")[0] for l in stopped if l], [b"P2", b"S4"])
                self.assertEqual(box.pipelined > 0, capa is not None)

    def test_endless_and_trickling_headers_leave_the_mailbox_usable(self):
        self.obx.start()
        for (mode, capa), script in [(c, s) for c in self.CAPAS for s in ("endless", "trickle")]:
            with self.subTest(f"{mode}, {script}"):
                started = time.time()
                box, r = self.poisoned_login([("A1", HAM_A), ("E2", HAM_B), ("C3", SPAM)], capa,
                                             {"E2": script})
                self.assertLess(time.time() - started, 20)
                self.assertTrue(r.cmd(b"STAT").startswith(b"+OK 2 "))
                self.assertEqual(r.cmd(b"UIDL 2"), b"+OK 2 E2")
                self.assertEqual(r.cmd(b"QUIT"), b"+OK Closing communication channel")
                # What reached the proxy stayed bounded: it hung up.
                self.assertTrue(wait_for(lambda: box.scripts_running == 0))
                self.assertLess(box.sent_top_bytes, 32 << 20)
                # Settled once: the next login fetches no header again.
                self.assertIn(b"E2\r\n", self.state(self.key(box) + ".uidl"))
                self.assertTrue(self.state(self.key(box) + ".del").startswith(b"C3="))
                tops = len(box.commands_of("TOP"))
                r, reply = self.login(box)
                self.assertEqual(reply, b"+OK Login OK")
                r.cmd(b"QUIT")
                self.assertEqual(len(box.commands_of("TOP")), tops)
        unchecked = [t for k, t in self.obx.events() if k == 8 and "unchecked" in t]
        self.assertEqual(len(unchecked), 2, self.obx.events())  # trickling, in both modes
        self.assertTrue(all("E2" in t for t in unchecked))

    def test_an_answer_that_is_neither_ok_nor_err_shifts_no_header(self):
        # Its data lines would read as the answers to the commands sent after it.
        self.obx.start()
        for mode, capa in self.CAPAS:
            with self.subTest(mode):
                box, r = self.poisoned_login(
                    [("A1", HAM_A), ("G2", HAM_B), ("S3", SPAM), ("B4", HAM_B)], capa,
                    {"G2": b"+Fine\r\n+OK\r\nFrom: a@ok.test\r\n.\r\n"})
                self.assertTrue(r.cmd(b"STAT").startswith(b"+OK 3 "))
                self.assertEqual(r.cmd(b"UIDL 2"), b"+OK 2 G2")
                r.cmd(b"QUIT")
                self.assertTrue(self.state(self.key(box) + ".del").startswith(b"S3="))
                self.assertEqual(self.state(self.key(box) + ".uidl"), b"A1\r\nG2\r\nB4\r\n")

    def test_answers_out_of_step_move_no_header_to_another_message(self):
        # A server that gets its answers wrong, every time: a shifted header would stop a
        # ham with the spam's header in its ".hdr" and hand the spam to the client.
        spam_two = message("spam@bad.test", "spam two")
        head = fake_pop3.Mailbox._head_reply
        messages = [("A1", HAM_A), ("S2", SPAM), ("B3", HAM_B), ("T4", spam_two),
                    ("C5", message("c@ok.test", "ham C"))]
        cases = [
            ("extra answer", {"A1": head(HAM_A) + head(SPAM)}, {}, set()),
            ("repeated answer", {"S2": head(SPAM) * 2}, {}, set()),
            ("missing answer", {"B3": b""}, {}, {"B3"}),
            ("answer for another id", {"B3": head(spam_two)}, {"B3": b"+OK 3 T4\r\n"}, {"B3"}),
            ("answer for another number", {"B3": head(spam_two)}, {"B3": b"+OK 4 T4\r\n"},
             {"B3"}),
        ]
        self.obx.start()
        for (mode, capa), (name, tops, uidls, unchecked) in [
                (c, k) for c in self.CAPAS for k in cases]:
            with self.subTest(f"{mode}, {name}"):
                before = len(self.obx.events())
                box = self.mailbox(messages)
                box.capa = capa
                box.top_script = tops
                box.uidl_script = uidls
                r, reply = self.login(box)
                self.assertEqual(reply, b"+OK Login OK")
                # The client gets the hams, each with its own body.
                self.assertEqual(r.cmd(b"STAT")[:6], b"+OK 3 ")
                for k, m in ((1, HAM_A), (3, messages[4][1])):
                    self.assertEqual(r.cmd(b"RETR %d" % k), b"+OK")
                    self.assertEqual(r.data(), mailbox_data.wire(m))
                r.cmd(b"QUIT")
                # Each stopped message is a spam, with its own header.
                stopped = {l.split(b"=")[0].decode()
                           for l in self.state(self.key(box) + ".del").split(b"\r\n") if l}
                self.assertEqual(stopped, {"S2", "T4"} - unchecked)
                for uid, m in messages:
                    if uid in stopped:
                        self.assertEqual(self.state(f"{self.key(box)}.{uid}.hdr"),
                                         m.partition(b"\r\n\r\n")[0] + b"\r\n")
                    else:
                        self.assertIsNone(self.state(f"{self.key(box)}.{uid}.hdr"))
                passed_unchecked = {t.split(" ")[1] for k, t in self.obx.events()[before:]
                                    if k == 8 and "unchecked" in t}
                self.assertEqual(passed_unchecked, unchecked)
                self.assertEqual(box.pipelined > 0, capa is not None)

    # --- unique ids ------------------------------------------------------------------------

    def test_ids_that_differ_in_letter_case_are_two_messages(self):
        box = self.mailbox([("AbC", SPAM), ("abc", HAM_A)])
        self.obx.start()
        for _ in range(2):
            r, reply = self.login(box)
            self.assertEqual(reply, b"+OK Login OK")
            self.assertTrue(r.cmd(b"STAT").startswith(b"+OK 1 "))
            self.assertEqual(r.cmd(b"UIDL 1"), b"+OK 1 abc")
            r.cmd(b"QUIT")

    def test_unusable_ids_pass_unchecked_and_are_never_written(self):
        box = self.mailbox([("x=y", SPAM), ("c\rr", SPAM), ("t\tab", SPAM), ("S4", SPAM),
                            ("A5", HAM_A)])
        self.obx.start()
        for _ in range(2):
            r, reply = self.login(box)
            self.assertEqual(reply, b"+OK Login OK")
            self.assertTrue(r.cmd(b"STAT").startswith(b"+OK 4 "))
            self.assertEqual(r.cmd(b"UIDL 1"), b"+OK 1 x=y")
            r.cmd(b"QUIT")
            dele = self.state(self.key(box) + ".del")
            self.assertEqual(dele.count(b"\r\n"), 1, dele)
            self.assertTrue(dele.startswith(b"S4="))
            self.assertEqual(self.state(self.key(box) + ".uidl"), b"A5\r\n")
        # Only the usable spam was fetched for judging.
        self.assertEqual(len(box.commands_of("TOP")), 2)
        unusable = [t for k, t in self.obx.events() if k == 8 and "unusable" in t]
        self.assertEqual(len(unusable), 2, self.obx.events())

    # --- the account key and the port ----------------------------------------------------

    def test_a_server_on_another_port_cannot_touch_the_state_of_the_default_one(self):
        host = loopback_with_port(110)
        if not host:
            self.skipTest("no loopback address with port 110 free")
        real = self.mailbox([("REAL1", HAM_A)], user="victim", host=host, port=110)
        rogue = self.mailbox([("REAL1", SPAM)], user="victim", password="mine", host=host)
        self.obx.start()
        for box, password, visible in ((real, b"pw", 1), (rogue, b"mine", 0), (real, b"pw", 1)):
            r, reply = self.login(box, b"victim", password)
            self.assertEqual(reply, b"+OK Login OK")
            self.assertTrue(r.cmd(b"STAT").startswith(b"+OK %d " % visible))
            r.cmd(b"QUIT")
        self.assertEqual(self.state(f"{host}.victim.uidl"), b"REAL1\r\n")
        self.assertEqual(self.state(f"{host}.victim.del"), b"")
        self.assertTrue(self.state(f"{host}_{rogue.port}.victim.del").startswith(b"REAL1="))

    def test_an_account_on_another_port_takes_over_its_old_files_once(self):
        box = self.mailbox([("A1", HAM_A), ("S2", SPAM), ("N3", HAM_B)])
        old = f"127.0.0.1.box"
        files = {".uidl": b"A1\r\n", ".del": b"S2=45000\t10\r\n", ".gry": b"",
                 ".S2.hdr": b"From: spam@bad.test\r\n"}
        hour_ago = time.time() - 3600
        for suffix, data in files.items():
            path = os.path.join(self.obx.state, old + suffix)
            with open(path, "wb") as f:
                f.write(data)
            os.utime(path, (hour_ago, hour_ago))
        self.obx.start()
        r, reply = self.login(box)
        self.assertEqual(reply, b"+OK Login OK")
        self.assertTrue(r.cmd(b"STAT").startswith(b"+OK 2 "))
        r.cmd(b"QUIT")
        # Only the new message was judged; the stopped one stayed stopped.
        self.assertEqual(box.commands_of("TOP"), ["TOP 3 0"])
        for suffix in files:
            self.assertIsNone(self.state(old + suffix), suffix)
        self.assertEqual(self.state(self.key(box) + ".S2.hdr"), b"From: spam@bad.test\r\n")
        self.assertEqual(self.state(self.key(box) + ".uidl"), b"A1\r\nN3\r\n")
        self.assertTrue(self.state(self.key(box) + ".del").startswith(b"S2=45000\t10\r\n"))

        # Files the default port wrote after the change stay its own.
        time.sleep(0.05)
        with open(os.path.join(self.obx.state, old + ".uidl"), "wb") as f:
            f.write(b"A1\r\n")
        other = self.mailbox([("A1", HAM_A)])
        r, reply = self.login(other)
        self.assertEqual(reply, b"+OK Login OK")
        r.cmd(b"QUIT")
        self.assertEqual(self.state(old + ".uidl"), b"A1\r\n")
        self.assertEqual(other.commands_of("TOP"), ["TOP 1 0"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
