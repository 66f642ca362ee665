"""The learned judge end to end: taught by `obx --learn` from an mbox and a maildir, it
stops spam at a real login (Dovecot upstream); the proxy and a second `--learn` running
beside it both keep what they learned."""

import os
import poplib
import random
import resource
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_env  # noqa: E402
import dovecot  # noqa: E402

USER = "alice~~127.0.0.3:{port}"


def spam(n):
    r = random.Random(1000 + n)
    host = f"h{r.randrange(99999)}.bulk{r.randrange(30)}.example"
    return (f"Received: from {host} (unknown [203.0.{r.randrange(250)}.{r.randrange(250)}]) "
            f"by mx.home.test with SMTP; Tue, 14 May 2024 09:30:00 +0200\r\n"
            f"From: \"Best Offers\" <offer{r.randrange(9999)}@{host}>\r\n"
            f"To: undisclosed-recipients:;\r\n"
            f"Subject: Cheap meds online now {r.randrange(10000, 99999)}\r\n"
            f"Date: Fri, 17 May 2024 02:00:00 -0800\r\n"
            f"Message-ID: <{r.randrange(10**9)}@{r.randrange(255)}.{r.randrange(255)}.0.1>\r\n"
            f"X-Mailer: Bulk Sender Pro 4.{r.randrange(9)}\r\n"
            f"Content-Type: text/html; charset=\"iso-8859-1\"\r\n\r\n<p>buy</p>\r\n").encode()


def ham(n, sender="anna@friend.test"):
    domain = sender.split("@")[1]
    return (f"Received: from mx.{domain} (mx.{domain} [198.51.100.7]) by mx.home.test with ESMTPS; "
            f"Tue, 14 May 2024 09:3{n % 10}:00 +0200\r\n"
            f"From: Anna <{sender}>\r\nTo: alice@example.test\r\n"
            f"Subject: notes from the meeting {n}\r\n"
            f"Date: Tue, 14 May 2024 09:2{n % 10}:40 +0200\r\n"
            f"Message-ID: <{100000 + n}@{domain}>\r\nUser-Agent: Thunderbird/115.0\r\n"
            f"Content-Type: text/plain; charset=utf-8\r\n\r\nhello {n}\r\nFrom the minutes\r\n").encode()


def model_counts(obx):
    """(ham, spam) the model file says it learned; None without one."""
    for line in obx.read("learned.dat").split(b"\r\n"):
        if line.startswith(b"messages "):
            return tuple(int(x) for x in line.split()[1:])
    return None


class LearnedJudgeAtLogin(unittest.TestCase):
    def setUp(self):
        self.dc = dovecot.Dovecot().start()
        self.obx = check_env.Obx()
        self.obx.write("whitelist.dat", "ADDR: boris@work.test\r\n")
        self.obx.key = f"127.0.0.3_{self.dc.plain_port}.alice"

    def tearDown(self):
        self.obx.cleanup()
        self.dc.stop()

    def learn(self, verdict, *paths):
        r = subprocess.run([os.environ["OBX_BIN"], "--learn", verdict, *paths], env=self.obx.env(),
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout.decode()

    def model_counts(self):
        return model_counts(self.obx)

    def test_taught_from_folders_it_stops_spam_and_loses_no_lesson(self):
        # A mail client's junk mbox (bodies with escaped "From ") and an inbox maildir.
        mbox = os.path.join(self.obx.dir, "Junk")
        with open(mbox, "wb") as f:
            for n in range(20):
                f.write(b"From x@y Tue May 14 09:30:00 2024\r\n" + spam(n).replace(b"<p>", b">From <p>") + b"\r\n")
        for sub in ("cur", "new", "tmp"):
            os.makedirs(os.path.join(self.obx.dir, "Inbox", sub))
        for n in range(20):
            with open(os.path.join(self.obx.dir, "Inbox", "cur", f"{n}:2,S"), "wb") as f:
                f.write(ham(n))
        self.assertIn("Learned 20 spam messages of 20", self.learn("spam", mbox))
        self.assertIn("knows 20 good and 20 spam", self.learn("ham", os.path.join(self.obx.dir, "Inbox")))

        new_spam, new_ham, friend = spam(100), ham(100), spam(101).replace(
            b"From: \"Best Offers\"", b"From: Boris <boris@work.test>\r\nX-Was:")
        names = [self.dc.add_message("alice", m) for m in (new_spam, new_ham, friend)]
        self.obx.start()
        c = poplib.POP3("127.0.0.1", self.obx.port, timeout=60)
        c.user(USER.format(port=self.dc.plain_port))
        c.pass_("secret1")
        self.assertEqual(c.stat()[0], 2)
        uidl = [l.split()[1].decode() for l in c.uidl()[1]]
        self.assertEqual(uidl, [names[1], names[2]])
        c.quit()
        stopped = [t for k, t in self.obx.events() if k == -1]
        self.assertEqual(len(stopped), 1, self.obx.events())
        self.assertRegex(stopped[0], r"Subject: Cheap meds online now \d+ , Learned 0\.9\d\d: \S")

        # Another lesson from the command line while the proxy runs; the proxy learned the
        # white-listed message as good mail. Both are in the file after the shutdown.
        extra = os.path.join(self.obx.dir, "more.eml")
        with open(extra, "wb") as f:
            f.write(spam(200))
        self.learn("spam", extra)
        self.obx.stop()
        self.assertEqual(self.model_counts(), (21, 21))
        self.assertEqual(os.stat(os.path.join(self.obx.obx, "learned.dat")).st_mode & 0o777, 0o600)

        # `obx --score` reads what the proxy learned: the white-listed message is known as
        # good mail; the spam it stopped was judged, not learned (no one gave a verdict).
        for message, first, learned in ((friend, "0.000\tham\t", True), (new_spam, "\tspam\t", False)):
            path = os.path.join(self.obx.dir, "scored.eml")
            with open(path, "wb") as f:
                f.write(message)
            r = subprocess.run([os.environ["OBX_BIN"], "--score", path], env=self.obx.env(),
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
            self.assertEqual(r.returncode, 0, r.stderr)
            out = r.stdout.decode()
            self.assertIn(first + path + "\n", out.splitlines(True)[0])
            self.assertEqual("learned:" in out, learned, out)


def small_files_only():
    # The disk takes no file past 4 KiB: the event log and state files fit, the model does not.
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (4 << 10, 4 << 10))


class AModelFileThatCannotBeUsedLeavesAWorkingProxy(unittest.TestCase):
    """A model file cut in half, one of a newer format, and one that cannot be written: the
    proxy serves its logins all the same; a file it cannot take is set aside and the judge
    learns from scratch."""

    def test_each_leaves_a_working_proxy(self):
        good = None
        cases = [
            # name, what becomes of the file, the child's set-up, the messages shown
            ("cut in half", lambda whole: whole[:len(whole) // 2], None, [0, 1, 2]),
            ("a newer format", lambda whole: b"OBX learned judge 9\r\nmessages 7 7\r\n", None,
             [0, 1, 2]),
            # The judge it has goes on judging from memory: the spam is stopped.
            ("cannot be written", None, small_files_only, [0, 2]),
        ]
        for name, damage, preexec, shown in cases:
            with self.subTest(name), dovecot.Dovecot() as dc:
                obx = check_env.Obx()
                try:
                    obx.write("whitelist.dat", "ADDR: anna@friend.test\r\n")
                    if good is None:
                        self.teach(obx)
                        good = obx.read("learned.dat")
                        self.assertGreater(len(good), 4 << 10)
                    original = damage(good) if damage else good
                    obx.write("learned.dat", original)
                    obx.preexec = preexec
                    names = [dc.add_message("alice", m) for m in (ham(1), spam(2), ham(3))]
                    obx.start()
                    c = poplib.POP3("127.0.0.1", obx.port, timeout=60)
                    c.user(USER.format(port=dc.plain_port))
                    c.pass_("secret1")
                    self.assertEqual([l.split()[1].decode() for l in c.uidl()[1]],
                                     [names[i] for i in shown])
                    self.assertIn(b"hello 3", b"\r\n".join(c.retr(len(shown))[1]))
                    c.quit()
                    obx.stop()
                    events = [t for k, t in obx.events()]
                    if damage:
                        self.assertEqual(obx.read("learned.dat.bad"), original)
                        self.assertTrue(any("set aside as learned.dat.bad" in t for t in events), events)
                        # Started empty and learned the two white-listed messages.
                        self.assertEqual(model_counts(obx), (2, 0))
                    else:
                        self.assertEqual(obx.read("learned.dat"), original)  # never cut short
                        self.assertEqual(sum("cannot be saved" in t for t in events), 1, events)
                    self.assertNotIn(b"AddressSanitizer", obx.read("stderr.txt"))
                finally:
                    obx.cleanup()

    @staticmethod
    def teach(obx):
        for n in range(20):
            for kind, make in (("spam", spam), ("ham", ham)):
                with open(os.path.join(obx.dir, f"{kind}{n}.eml"), "wb") as f:
                    f.write(make(n + 500))
        for kind in ("spam", "ham"):
            subprocess.run([os.environ["OBX_BIN"], "--learn", kind,
                            *[os.path.join(obx.dir, f"{kind}{n}.eml") for n in range(20)]],
                           env=obx.env(), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                           timeout=120)


if __name__ == "__main__":
    unittest.main()
