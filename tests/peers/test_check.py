"""The spam check end to end: Dovecot upstream, obx in between, a real POP3 client."""

import os
import poplib
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_env  # noqa: E402
import dovecot  # noqa: E402
import fake_pop3  # noqa: E402
import mailbox_data  # noqa: E402
import obx_process  # noqa: E402

# Under OBX_TEST_LOCALE only the tests marked @obx_process.numbers run.
load_tests = obx_process.load_tests

USER = "alice~~127.0.0.3:{port}"
RULE = 'R12=([x-kind] eq "spam")\t2\t0000-00-00\r\n'


def message(n, sender, kind="ham"):
    return (f"From: Sender {n} <{sender}>\r\nTo: alice@example.test\r\nSubject: message {n}\r\n"
            f"X-Kind: {kind}\r\n\r\nbody {n}\r\n.dot line\r\n").encode()


class CheckThroughProxy(unittest.TestCase):
    def setUp(self):
        self.dc = dovecot.Dovecot().start()
        self.obx = check_env.Obx()
        self.obx.write("blacklist.dat", "ADDR: spam@bad.test\r\n")
        self.obx.write("rules.dat", RULE)
        self.msgs = [message(1, "a@ok.test"), message(2, "spam@bad.test"),
                     message(3, "b@ok.test"), message(4, "c@other.test", "spam"),
                     message(5, "d@ok.test")]
        self.names = [self.dc.add_message("alice", m) for m in self.msgs]
        # Dovecot listens on a port of its own, which is part of the account key.
        self.obx.key = f"127.0.0.3_{self.dc.plain_port}.alice"

    def tearDown(self):
        self.obx.cleanup()
        self.dc.stop()

    def login(self):
        c = poplib.POP3("127.0.0.1", self.obx.port, timeout=60)
        c.user(USER.format(port=self.dc.plain_port))
        c.pass_("secret1")
        return c

    @obx_process.numbers
    def test_spam_is_hidden_and_recorded(self):
        self.obx.start()
        c = self.login()
        self.assertEqual(c.stat()[0], 3)
        for k, i in enumerate([0, 2, 4], 1):
            _, lines, _ = c.retr(k)
            self.assertEqual(b"\r\n".join(lines) + b"\r\n", self.msgs[i])
        uidl = [l.split() for l in c.uidl()[1]]
        self.assertEqual(uidl, [[b"1", self.names[0].encode()], [b"2", self.names[2].encode()],
                                [b"3", self.names[4].encode()]])
        c.quit()

        dele = self.obx.state_file(".del").split(b"\r\n")
        self.assertEqual(len(dele), 3)  # two lines and the final CR LF
        self.assertTrue(dele[0].startswith(self.names[1].encode() + b"="))
        self.assertTrue(dele[1].startswith(self.names[3].encode() + b"="))
        if obx_process.COMMA_LOCALE:
            # The program really runs under the comma locale: stamps carry its separator.
            self.assertIn(b",", dele[0].split(b"=")[1], dele)
        self.assertEqual(self.obx.state_file(".uidl"),
                         b"".join(self.names[i].encode() + b"\r\n" for i in (0, 2, 4)))
        self.assertEqual(self.obx.state_file(".gry"), b"")
        for i in (1, 3):
            hdr = self.obx.state_file("." + self.names[i] + ".hdr")
            self.assertIn(b"Subject: message %d\r\n" % (i + 1), hdr)
        events = [e for e in self.obx.events() if e[0] in (2, -2, 3, -1)]
        self.assertEqual([e[0] for e in events], [2, -2, -2, -2, 3, -1, -1])
        self.assertEqual(events[0][1], "Get 3 messages from 127.0.0.3:alice")
        self.assertEqual(events[4][1], "Locked 2 messages as spam from 127.0.0.3:alice")
        self.assertEqual(events[5][1], "From: spam@bad.test, Subject: message 2 , personal blacklist")
        self.assertEqual(events[6][1], "From: c@other.test, Subject: message 4 , rules \u2116R1")

        # A second login fetches no header and rewrites the state unchanged.
        before = {s: self.obx.state_file(s) for s in (".uidl", ".del", ".gry")}
        time.sleep(0.3)  # Dovecot writes its logout line after the answer
        tops = check_env.top_count(self.dc)
        self.assertEqual(tops, 5)
        count = len(self.obx.events())
        c = self.login()
        self.assertEqual(c.stat()[0], 3)
        c.quit()
        time.sleep(0.3)  # Dovecot writes its logout line after the answer
        self.assertEqual(check_env.top_count(self.dc), tops)
        self.assertEqual({s: self.obx.state_file(s) for s in before}, before)
        self.assertEqual(len([e for e in self.obx.events()[count:] if e[0] in (2, 3)]), 0)

        # The judge tells why, and changes nothing.
        path = os.path.join(self.obx.dir, "m4.eml")
        with open(path, "wb") as f:
            f.write(self.msgs[3])
        black = open(os.path.join(self.obx.obx, "blacklist.dat"), "rb").read()
        self.assertEqual(self.obx.judge(path), (1, "stopped, rules \u2116R1\n"
                                                   "From: c@other.test, Subject: message 4 \n"))
        self.assertEqual(open(os.path.join(self.obx.obx, "blacklist.dat"), "rb").read(), black)

    def test_expiry_and_todel_delete_upstream(self):
        self.obx.start()
        self.login().quit()
        self.obx.stop()
        # Lock times of ten days ago; the first visible message marked for deletion.
        old = self.obx.state_file(".del").replace(b"=", b"=0").split(b"\r\n")
        lines = []
        for l in old[:-1]:
            ident, rest = l.split(b"=0", 1)
            lines.append(ident + b"=45000" + rest[rest.index(b"\t"):])
        with open(os.path.join(self.obx.state, self.obx.key + ".del"), "wb") as f:
            f.write(b"".join(l + b"\r\n" for l in lines))
        with open(os.path.join(self.obx.state, self.obx.key + ".todel"), "wb") as f:
            f.write(self.names[0].encode() + b"\r\nno-longer-there\r\n")
        self.obx.settings["DeleteAfter"] = 3
        self.obx.start()
        c = self.login()
        self.assertEqual(c.stat()[0], 2)
        c.quit()
        time.sleep(0.3)
        self.assertEqual(self.dc.message_names("alice"), sorted([self.names[2], self.names[4]]))
        self.assertEqual(self.obx.state_file(".del"), b"")
        self.assertIsNone(self.obx.state_file(".todel"))
        self.assertIsNone(self.obx.state_file("." + self.names[1] + ".hdr"))

    @obx_process.numbers
    def test_stamps_with_a_fraction_expire_and_age(self):
        """Lock times, hidden-until times and black-list stamps with a fraction, written
        with either separator: expiry sends DELE upstream in the same login."""
        now = check_env.ole_date(time.time())

        def stamp(days, sep):
            return ("%.6f" % (now + days)).replace(".", sep).encode()

        more = [message(6, "e@ok.test"), message(7, "f@ok.test"), message(8, "old@spam.test")]
        self.msgs += more
        self.names += [self.dc.add_message("alice", m) for m in more]
        n = [x.encode() for x in self.names]
        # DeleteAfter 3 keeps stopped mail for 7 days.
        with open(os.path.join(self.obx.state, "127.0.0.3.alice.del"), "wb") as f:
            f.write(n[0] + b"=" + stamp(-8.5, ".") + b"\t100\r\n" +
                    n[2] + b"=" + stamp(-8.5, ",") + b"\t100\r\n" +
                    n[4] + b"=" + stamp(-6.5, ",") + b"\t100\r\n")
        kept_del = n[4] + b"=" + stamp(-6.5, ",") + b"\t100"
        for i in (0, 4):
            with open(os.path.join(self.obx.state, f"127.0.0.3.alice.{self.names[i]}.hdr"),
                      "wb") as f:
                f.write(b"Subject: held\r\n")
        with open(os.path.join(self.obx.state, "127.0.0.3.alice.gry"), "wb") as f:
            f.write(n[5] + b"=until " + stamp(-0.5, ",") + b"\r\n" +
                    n[6] + b"=until " + stamp(0.5, ".") + b"\r\n")
        self.obx.write("blacklist.dat", b"ADDR: spam@bad.test\r\nADDR: old@spam.test\t" +
                       stamp(-31.5, ",") + b"\r\n")
        self.obx.settings["DeleteAfter"] = 3
        self.obx.start()

        c = self.login()
        # The aged hidden message and the sender whose black-list entry expired are new mail.
        self.assertEqual(sorted(l.split()[1] for l in c.uidl()[1]), sorted([n[5], n[7]]))
        c.quit()
        time.sleep(0.3)
        self.assertEqual(self.dc.message_names("alice"),
                         sorted(self.names[i] for i in (1, 3, 4, 5, 6, 7)))
        dele = self.obx.state_file(".del").split(b"\r\n")[:-1]
        self.assertEqual(dele[0], kept_del)
        self.assertEqual([l.split(b"=")[0] for l in dele[1:]], [n[1], n[3]])
        self.assertEqual(self.obx.state_file(".gry"),
                         n[6] + b"=until " + stamp(0.5, ".") + b"\r\n")
        self.assertNotIn(b"old@spam.test", self.obx.read("blacklist.dat"))
        self.assertIsNone(self.obx.state_file("." + self.names[0] + ".hdr"))
        self.assertIsNotNone(self.obx.state_file("." + self.names[4] + ".hdr"))

    def test_two_clients_at_once_lose_no_line(self):
        for i in range(6, 16):
            spam = i % 2 == 0
            self.names.append(self.dc.add_message(
                "alice", message(i, "spam@bad.test" if spam else f"x{i}@ok.test")))
        self.obx.start()
        errors = []

        def run():
            try:
                c = self.login()
                c.stat()
                c.quit()
            except Exception as e:  # noqa: BLE001
                errors.append(e)
        threads = [threading.Thread(target=run) for _ in range(2)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
        self.assertEqual(errors, [])
        stopped = {l.split(b"=")[0] for l in self.obx.state_file(".del").split(b"\r\n") if l}
        want = {self.names[i].encode() for i in (1, 3, 5, 7, 9, 11, 13)}
        self.assertEqual(stopped, want)
        self.assertEqual(len(self.obx.state_file(".del").split(b"\r\n")), 8)
        checked = set(self.obx.state_file(".uidl").split(b"\r\n")) - {b""}
        self.assertEqual(checked, {n.encode() for n in self.names} - want)


class PipelinedAndOneByOne(unittest.TestCase):
    """The same mailbox behind a server that takes commands ahead (Dovecot, and the
    scripted one offering PIPELINING) and one that does not: the check must come to the
    same verdicts, state files and events, and pipeline only where it is offered."""

    COUNT = 150  # more than two windows of commands in flight

    def messages(self):
        out = []
        for i in range(1, self.COUNT + 1):
            sender = "spam@bad.test" if i % 7 == 0 else f"p{i}@ok.test"
            kind = "spam" if i % 5 == 0 else "ham"
            out.append(message(i, sender, kind))
        return out

    def check(self, host, port, user, password, ids):
        """Logs in through a fresh obx; what the check left, by message position."""
        obx = check_env.Obx()
        try:
            obx.write("blacklist.dat", "ADDR: spam@bad.test\r\n")
            obx.write("rules.dat", RULE)
            obx.start()
            c = poplib.POP3("127.0.0.1", obx.port, timeout=120)
            c.user(f"{user}~~{host}:{port}")
            c.pass_(password)
            subjects = []
            for k in range(1, c.stat()[0] + 1):
                head = c.top(k, 0)[1]
                subjects.append([l for l in head if l.startswith(b"Subject:")][0])
            c.quit()
            key = f"{host}_{port}.{user}"
            position = {uid.encode(): i for i, uid in enumerate(ids)}
            stopped = [position[l.split(b"=")[0]]
                       for l in obx.state_file(".del", key).split(b"\r\n") if l]
            checked = [position[l] for l in obx.state_file(".uidl", key).split(b"\r\n") if l]
            account = f"{host}:{user}"
            events = [(kind, text.replace(account, "ACCOUNT")) for kind, text in obx.events()
                      if kind in (2, -2, 3, -1)]
            return {"visible": subjects, "stopped": stopped, "checked": checked, "events": events}
        finally:
            obx.cleanup()

    def test_same_results_with_and_without_pipelining(self):
        msgs = self.messages()
        dc = dovecot.Dovecot().start()
        boxes = []
        try:
            names = [dc.add_message("alice", m) for m in msgs]
            results = {"dovecot": self.check("127.0.0.3", dc.plain_port, "alice", "secret1", names)}
            uids = [f"uid-{i}" for i in range(1, self.COUNT + 1)]
            for name, capa in (("one by one", None),
                               ("scripted pipelining", [b"TOP", b"UIDL", b"PIPELINING"])):
                box = fake_pop3.Mailbox(list(zip(uids, msgs)))
                box.capa = capa
                boxes.append(box)
                results[name] = self.check("127.0.0.1", box.port, "box", "pw", uids)
        finally:
            for box in boxes:
                box.stop()
            dc.stop()
        plain, pipelined = boxes
        self.assertEqual(plain.pipelined, 0)
        self.assertGreater(pipelined.pipelined, self.COUNT // 2)
        want = results["one by one"]
        spam = [i for i in range(self.COUNT) if (i + 1) % 7 == 0 or (i + 1) % 5 == 0]
        self.assertEqual(want["stopped"], spam)
        self.assertEqual(len(want["visible"]), self.COUNT - len(spam))
        self.assertEqual(len(want["events"]), 2 + self.COUNT)
        for name in ("dovecot", "scripted pipelining"):
            with self.subTest(name):
                self.assertEqual(results[name], want)


if __name__ == "__main__":
    unittest.main(verbosity=2)
