"""The running `obx --headless` with every peer at once: Dovecot upstream, a real POP3
client, the stand-in service (rules update, claims), aiosmtpd (answers to senders) and
tinyproxy with basic auth in front of the service."""

import email.utils
import os
import poplib
import shutil
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_env  # noqa: E402
import dovecot  # noqa: E402
import mailpeers  # noqa: E402
import obx_process  # noqa: E402

# Under OBX_TEST_LOCALE only the tests marked @obx_process.numbers run.
load_tests = obx_process.load_tests

END = "<<<ENDOFRULES>>>"
SECCODE = "Qx7Code42"
CLAIMS_RUN_S = 60  # the claims monitor's first run after start
RULE = 'R:R77=([x-kind] eq "spam")\t2\t0000-00-00'
OLD_RULE = 'R55=([x-kind] eq "never")\t2\t0000-00-00'


def rules_answer(entries, stamp):
    return {"status": 200, "body": "\r\n".join(["+OK", "x", "y", stamp] + entries + [END]) + "\r\n"}


def message(n, sender, kind="ham"):
    return (f"From: Sender {n} <{sender}>\r\nTo: alice@example.test\r\nSubject: message {n}\r\n"
            f"X-Kind: {kind}\r\n\r\nbody {n}\r\n").encode()


def wait_for(predicate, timeout, step=0.1):
    """Polls until predicate() is true or the time is up; returns its last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(step)


def header(field, msg):
    for line in msg.split(b"\r\n\r\n", 1)[0].split(b"\r\n"):
        if line.lower().startswith(field.lower() + b":"):
            return line.split(b":", 1)[1].strip()
    return None


class Peers:
    """Started peers, stopped in reverse order whatever happens."""

    def __init__(self):
        self.items = []

    def add(self, peer, start=True):
        self.items.append(peer)
        return peer.start() if start else peer

    def stop(self):
        for p in reversed(self.items):
            try:
                if isinstance(p, check_env.Obx):
                    p.cleanup()
                else:
                    p.stop()
                    if isinstance(p, mailpeers.Peer):
                        shutil.rmtree(p.dir, ignore_errors=True)
            except Exception as e:  # noqa: BLE001 - the other peers must stop too
                print("stopping %r: %r" % (p, e), file=sys.stderr)
        self.items = []


def pop_login(obx, dc, user):
    c = poplib.POP3("127.0.0.1", obx.port, timeout=60)
    c.user(f"{user}~~127.0.0.3:{dc.plain_port}")
    c.pass_(dc.users[user])
    return c


def base_settings(service_timeout=10000):
    return {"Email": "Me@Example.TEST", "ServerLastUpdate": "41", "LocalLastUpdate": 0.0,
            "UpdatePeriod": 1, "HTTPTimeOut": service_timeout, "PreviewMessages": 0,
            "AnswerToSender": 0, "SecCode": SECCODE, "ClaimToBlackList": 0}


@obx_process.numbers
@unittest.skipUnless(os.environ.get("OBX_BIN"), "OBX_BIN not set")
class OneProgramRun(unittest.TestCase):
    """One program run covers a login (rules update, black list, received rule, queued
    answers) and then the claims monitor's first run (a claim and the answers)."""

    @classmethod
    def setUpClass(cls):
        cls.peers = Peers()
        try:
            cls._start()
        except BaseException:
            cls.peers.stop()
            raise

    @classmethod
    def _start(cls):
        cls.dc = cls.peers.add(dovecot.Dovecot())
        cls.smtp = cls.peers.add(mailpeers.SmtpPeer("mailer", "smtp-pw"))
        cls.service = cls.peers.add(mailpeers.ServicePeer())
        settings = base_settings()
        settings.update({"UpdateBeforeEveryTime": 0, "AnswerToSender": 1,
                         "SMTPServer": "127.0.0.1", "SMTPPort": cls.smtp.port, "SMTPAuth": 1,
                         "SMTPUser": "mailer", "SMTPPass": "smtp-pw", "ClaimToBlackList": 1,
                         "Claims": 0})
        cls.obx = cls.peers.add(check_env.Obx(settings, {"OBX_SERVICE_URL": cls.service.url}),
                                start=False)
        cls.claims = os.path.join(cls.obx.dir, "claims")
        os.makedirs(cls.claims)
        cls.obx.settings["SpamFolder"] = cls.claims + "/"
        cls.obx.write("blacklist.dat", "ADDR: spam@bad.test\r\n")
        cls.obx.write("rules.dat", OLD_RULE + "\r\n")
        cls.claim = os.path.join(cls.claims, "sample.eml")
        with open(cls.claim, "wb") as f:
            f.write(("From: Claimed <claimed@spam.test>\r\nTo: me@example.test\r\n"
                     "Subject: cheap pills\r\nDate: %s\r\n\r\nbuy now\r\n"
                     % email.utils.formatdate(localtime=True)).encode())
        cls.msgs = [message(1, "a@ok.test"), message(2, "spam@bad.test"),
                    message(3, "c@other.test", "spam")]
        cls.names = [cls.dc.add_message("alice", m) for m in cls.msgs]
        cls.service.script([rules_answer([RULE], "STAMP-7"),
                            {"status": 200, "body": "+OK\r\naccepted\r\n"}])

        cls.started = time.monotonic()
        cls.obx.start()
        c = pop_login(cls.obx, cls.dc, "alice")
        cls.stat = c.stat()
        cls.retr = b"\r\n".join(c.retr(1)[1]) + b"\r\n"
        c.quit()
        queue = os.path.join(cls.obx.obx, "tosend")
        cls.queued = sorted(os.listdir(queue)) if os.path.isdir(queue) else []
        cls.requests_at_login = cls.service.requests()

    @classmethod
    def tearDownClass(cls):
        cls.peers.stop()

    def wait_claims_run(self):
        """Waits (bounded) for the first run of the claims monitor to have finished."""
        left = CLAIMS_RUN_S + 30 - (time.monotonic() - self.started)

        def done():
            kinds = [k for k, _ in self.obx.events()]
            return not os.path.exists(self.claim) and kinds.count(8) + kinds.count(5) >= 2
        self.assertTrue(wait_for(done, max(left, 1), 0.25), "no claims run within %d s"
                        % (CLAIMS_RUN_S + 30))

    def test_login_asks_for_rules_and_a_received_rule_stops_mail_in_that_login(self):
        reqs = self.requests_at_login
        self.assertEqual(len(reqs), 1, reqs)
        r = reqs[0]
        self.assertEqual((r["method"], r["path"], r["version"]),
                         ("POST", "/cgi-bin/updaterules2.cgi", "HTTP/1.0"))
        self.assertIn(["User-Agent", "Ombrix"], r["headers"])
        self.assertTrue(r["body"].startswith("email=me@example.test&last=41&build="), r["body"])
        # Only the good message is left; the rule that came in this login stopped one.
        self.assertEqual(self.stat[0], 1)
        self.assertEqual(self.retr, self.msgs[0])
        dele = self.obx.state_file(".del", f"127.0.0.3_{self.dc.plain_port}.alice").split(b"\r\n")
        self.assertEqual(sorted(l.split(b"=")[0] for l in dele if l),
                         sorted(n.encode() for n in self.names[1:]))
        events = self.obx.events()
        self.assertIn((7, "Received 1 new rule(s)"), events)
        self.assertIn((-1, "From: c@other.test, Subject: message 3 , rules \u2116R7"), events)
        self.assertIn((-1, "From: spam@bad.test, Subject: message 2 , personal blacklist"), events)
        # The rule update came before the check.
        kinds = [k for k, _ in events]
        self.assertLess(kinds.index(7), kinds.index(3))
        with open(os.path.join(self.obx.obx, "rules.dat"), "rb") as f:
            self.assertEqual(f.read(), (OLD_RULE + "\r\n" + RULE[2:] + "\r\n").encode())
        saved = self.obx.saved_settings()
        self.assertEqual(saved["ServerLastUpdate"], "STAMP-7")
        self.assertNotEqual(saved["LocalLastUpdate"], bytes(8))

    def test_each_stopped_message_gets_exactly_one_answer(self):
        # Queued at the login, one per stopped message.
        self.assertEqual(len(self.queued), 2, self.queued)
        self.assertTrue(all(n.endswith(".mes") for n in self.queued), self.queued)
        if obx_process.COMMA_LOCALE:
            # Named by the clock, written with the locale's separator.
            self.assertTrue(all("," in n for n in self.queued), self.queued)
        self.wait_claims_run()
        got = wait_for(lambda: len(self.smtp.messages()) >= 2, 10)
        self.assertTrue(got)
        mails = self.smtp.messages()
        self.assertEqual(sorted(e["rcpt_tos"] for e, _ in mails),
                         [["c@other.test"], ["spam@bad.test"]])
        for env, msg in mails:
            self.assertEqual(env["mail_from"], "alice@example.test")
            self.assertEqual(env["auth_user"], "mailer")
            self.assertTrue(header(b"Subject", msg).endswith(SECCODE.encode()), msg)
            self.assertEqual(header(b"To", msg).decode(), env["rcpt_tos"][0])
            # No page is set: the signature names none, and no made-up address leaves.
            self.assertNotIn(b".invalid", msg)
            self.assertTrue(msg.replace(b"\r\n", b"\n").endswith(b"\n" + b"-" * 34 + b"\nOmbrix\n"),
                            msg)
        self.assertEqual(os.listdir(os.path.join(self.obx.obx, "tosend")), [])
        self.assertEqual([k for k, _ in self.obx.events()].count(8), 2)
        # Nothing is sent a second time.
        time.sleep(1)
        self.assertEqual(len(self.smtp.messages()), 2)

    def test_a_claim_is_reported_and_disappears(self):
        self.wait_claims_run()
        reqs = [r for r in self.service.requests() if r["path"] == "/cgi-bin/spamer.cgi"]
        self.assertEqual(len(reqs), 1, self.service.requests())
        r = reqs[0]
        self.assertEqual(r["method"], "POST")
        self.assertIn(["User-Agent", "Veltmark"], r["headers"])
        self.assertIn("PARAMfrom-address=claimed%40spam%2Etest&", r["body"])
        self.assertIn("&email=Me@Example.TEST&rand=", r["body"])
        self.assertIn((6, "Sended 1 message(s) as claim(s)"), self.obx.events())
        with open(os.path.join(self.obx.obx, "blacklist.dat"), "rb") as f:
            black = f.read()
        self.assertIn(b"claimed@spam.test\t", black)
        self.assertIn(b"spam@bad.test", black)
        self.assertEqual(self.obx.saved_settings()["Claims"], 1)


@unittest.skipUnless(os.environ.get("OBX_BIN"), "OBX_BIN not set")
class TimedUpdateThroughProxy(unittest.TestCase):
    """The timed mode asks for rules without any login, through tinyproxy with basic auth."""

    def setUp(self):
        self.peers = Peers()
        self.addCleanup(self.peers.stop)
        self.service = self.peers.add(mailpeers.ServicePeer())
        self.proxy = self.peers.add(mailpeers.ProxyPeer("proxyuser", "proxy-pw"))

    def run_obx(self, password):
        settings = base_settings()
        settings.update({"UpdateBeforeEveryTime": 1, "PROXYUse": 1, "PROXYServer": "127.0.0.1",
                         "PROXYPort": self.proxy.port, "PROXYAuth": 1,
                         "PROXYUser": "proxyuser", "PROXYPass": password})
        return self.peers.add(check_env.Obx(settings, {"OBX_SERVICE_URL": self.service.url}))

    def test_timed_update_through_the_proxy(self):
        self.service.script([rules_answer([RULE, "E:bulk=bulk@spam.test\t0000-00-00"], "S2")])
        obx = self.run_obx("proxy-pw")
        # The event follows the last of the four files written.
        done = (7, "Received 2 new rule(s)")
        self.assertTrue(wait_for(lambda: done in obx.events(), 15), "no timed update")
        reqs = self.service.requests()
        self.assertEqual(len(reqs), 1, reqs)
        self.assertEqual(reqs[0]["path"], "/cgi-bin/updaterules2.cgi")
        via = [v for k, v in reqs[0]["headers"] if k.lower() == "via"]
        self.assertTrue(via and "tinyproxy" in via[0], reqs[0]["headers"])
        with open(os.path.join(obx.obx, "emlblock.dat"), "rb") as f:
            self.assertEqual(f.read(), b"bulk=bulk@spam.test\t0000-00-00\r\n")
        # Done until the period is over: the one-second timer asks no more.
        time.sleep(2.5)
        self.assertEqual(len(self.service.requests()), 1)
        # A normal stop keeps what the update brought.
        obx.proc.terminate()
        self.assertEqual(obx.proc.wait(10), 0)
        obx.proc = None
        self.assertEqual(obx.saved_settings()["ServerLastUpdate"], "S2")
        self.assertNotEqual(obx.saved_settings()["LocalLastUpdate"], bytes(8))

    def test_wrong_proxy_password_reaches_no_service(self):
        self.service.script([rules_answer([RULE], "S3")] * 3)
        obx = self.run_obx("not-the-password")
        log = os.path.join(self.proxy.dir, "peer.log")

        def attempts():
            with open(log, "rb") as f:
                return f.read().count(b"]: Request (")
        # Three attempts, all refused by the proxy (it tells no status in its log).
        self.assertTrue(wait_for(lambda: attempts() >= 3, 15), attempts())
        self.assertEqual(self.service.requests(), [])
        self.assertFalse(os.path.exists(os.path.join(obx.obx, "rules.dat")))


@unittest.skipUnless(os.environ.get("OBX_BIN"), "OBX_BIN not set")
class SilentService(unittest.TestCase):
    TIMEOUT_MS = 3000

    def setUp(self):
        self.peers = Peers()
        self.addCleanup(self.peers.stop)
        self.dc = self.peers.add(dovecot.Dovecot())
        self.service = self.peers.add(mailpeers.ServicePeer())

    def test_a_service_that_does_not_answer_delays_a_login_by_the_time_out_at_most(self):
        self.service.script([{"stall": 60}] * 5)
        self.dc.add_message("alice", message(1, "a@ok.test"))
        settings = base_settings(self.TIMEOUT_MS)
        settings["UpdateBeforeEveryTime"] = 0
        obx = self.peers.add(check_env.Obx(settings, {"OBX_SERVICE_URL": self.service.url}))
        t0 = time.monotonic()
        c = pop_login(obx, self.dc, "alice")
        elapsed = time.monotonic() - t0
        self.assertEqual(c.stat()[0], 1)
        c.quit()
        self.assertGreaterEqual(len(self.service.requests()), 1)
        # Bounded by the configured time-out, not by the stalled answer (60 s) nor by
        # three attempts of it; the margin is for the login itself.
        self.assertLess(elapsed, self.TIMEOUT_MS / 1000 + 2.5)
        self.assertNotIn("rules.dat", os.listdir(obx.obx))


if __name__ == "__main__":
    unittest.main(verbosity=2)
