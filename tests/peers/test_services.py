"""OBX's service conversations against real peers: the rules update against a stand-in
service (directly and through tinyproxy with basic auth) and the answer queue against
aiosmtpd (with and without AUTH LOGIN)."""

import os
import resource
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mailpeers  # noqa: E402

PROBE = os.environ.get("OBX_SERVICE_PROBE", "")
END = "<<<ENDOFRULES>>>"


def ok_answer(entries, stamp="2024-06-01 10:00"):
    return "\r\n".join(["+OK", "x", "y", stamp] + entries + [END]) + "\r\n"


class ProbeCase(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="obx-services-")
        os.makedirs(os.path.join(self.root, "OBX"))
        self.peers = []

    def tearDown(self):
        for p in reversed(self.peers):
            p.stop()
        shutil.rmtree(self.root, ignore_errors=True)
        for p in self.peers:
            shutil.rmtree(p.dir, ignore_errors=True)

    def peer(self, p):
        self.peers.append(p)
        return p.start()

    def probe(self, mode, settings, *args, url=None):
        path = os.path.join(self.root, "settings.txt")
        with open(path, "w") as f:
            for k, v in settings.items():
                f.write("%s=%s\n" % (k, v))
        env = dict(os.environ)
        env.pop("http_proxy", None)
        env.pop("HTTP_PROXY", None)
        if url:
            env["OBX_SERVICE_URL"] = url
        out = subprocess.run([PROBE, mode, self.root, path] + list(args), env=env,
                             capture_output=True, timeout=120, check=True)
        lines = out.stdout.decode("latin-1").splitlines()
        result = {"events": [], "rows": [], "hints": [], "set": {}}
        for line in lines:
            kind, _, rest = line.partition(" ")
            if kind == "OUTCOME":
                result["outcome"] = rest
            elif kind == "EVENT":
                k, _, text = rest.partition(" ")
                result["events"].append((int(k), text))
            elif kind == "ROW":
                k, _, text = rest.partition(" ")
                result["rows"].append((int(k), text))
            elif kind == "HINT":
                result["hints"].append(rest)
            elif kind == "SET":
                name, _, value = rest.partition("=")
                result["set"][name] = value
        return result

    def read(self, name):
        with open(os.path.join(self.root, "OBX", name), "rb") as f:
            return f.read()


@unittest.skipUnless(PROBE, "OBX_SERVICE_PROBE not set")
class RulesUpdate(ProbeCase):
    SETTINGS = {"Email": "Me@Example.TEST", "ServerLastUpdate": "41", "TGets": 3, "TDels": 1,
                "HTTPTimeOut": 10000}

    def setUp(self):
        super().setUp()
        self.service = self.peer(mailpeers.ServicePeer())
        with open(os.path.join(self.root, "OBX", "rules.dat"), "wb") as f:
            f.write(b"Rold1=x\t1\t0000-00-00\r\n")

    def test_entries_reach_the_four_files(self):
        self.service.script([{"body": ok_answer([
            "R:Rnew1=from-address=\"a@b\"\t2\t0000-00-00", "R:Rold1=",
            "I:ip1=10.1.2.3\t0000-00-00", "S:s1=cheap\t2030-01-01", "E:e1=x@y.test\t0000-00-00",
            "# comment"])}])
        r = self.probe("rules", self.SETTINGS, url=self.service.url)
        self.assertEqual(r["outcome"], "Applied")
        self.assertEqual(self.read("rules.dat"), b"Rnew1=from-address=\"a@b\"\t2\t0000-00-00\r\n")
        self.assertEqual(self.read("ipblock.dat"), b"ip1=10.1.2.3\t0000-00-00\r\n")
        self.assertEqual(self.read("subjblock.dat"), b"s1=cheap\t2030-01-01\r\n")
        self.assertEqual(self.read("emlblock.dat"), b"e1=x@y.test\t0000-00-00\r\n")
        self.assertEqual(r["events"], [(7, "Received 5 new rule(s)")])
        self.assertEqual(r["set"]["ServerLastUpdate"], "2024-06-01 10:00")
        self.assertEqual((r["set"]["TGets"], r["set"]["TDels"]), ("0", "0"))
        self.assertEqual([k for k, _ in r["rows"]], [1, 3, 4, 2, 7])

        reqs = self.service.requests()
        self.assertEqual(len(reqs), 1)
        req = reqs[0]
        self.assertEqual((req["method"], req["path"], req["version"]),
                         ("POST", "/cgi-bin/updaterules2.cgi", "HTTP/1.0"))
        headers = {k.lower(): v for k, v in req["headers"]}
        self.assertEqual(headers["user-agent"], "Ombrix")
        self.assertEqual(headers["content-type"], "text/html")
        self.assertEqual(headers["accept"], "text/html, */*")
        self.assertEqual(headers["cache-control"], "no-cache")
        self.assertEqual(headers["connection"], "Closed")
        fields = req["body"].split("&")
        self.assertEqual(fields[:5], ["email=me@example.test", "last=41", "build=1.3.0",
                                      "tgets=3", "tdels=1"])
        self.assertTrue(fields[5].startswith("random="))
        self.assertEqual(len(fields), 6)

    def test_busy_twice_ends_the_update(self):
        busy = {"body": "-BUSY\r\n" + END + "\r\n"}
        self.service.script([busy, busy, {"body": ok_answer(["R:Rno1=x\t1\t0000-00-00"])}])
        r = self.probe("rules", self.SETTINGS, url=self.service.url)
        self.assertEqual(r["outcome"], "Busy")
        self.assertIn((6, "Server is busy or failed"), r["rows"])
        self.assertEqual(len(self.service.requests()), 2)
        self.assertEqual(self.read("rules.dat"), b"Rold1=x\t1\t0000-00-00\r\n")
        self.assertEqual(r["set"]["ServerLastUpdate"], "41")

    def test_truncated_answers_are_retried_then_given_up(self):
        cut = {"body": "+OK\r\nx\r\ny\r\n99\r\nR:Rcut1=x\t1\t0000-00-00\r\n"}
        self.service.script([cut, cut, {"body": ok_answer(["R:Rlate1=y\t1\t0000-00-00"])}])
        r = self.probe("rules", self.SETTINGS, url=self.service.url)
        self.assertEqual(r["outcome"], "Applied")
        self.assertIn(b"Rlate1=y", self.read("rules.dat"))
        self.assertNotIn(b"Rcut1", self.read("rules.dat"))

        self.service.clear_requests()
        self.service.script([cut, cut, cut, {"body": ok_answer([])}])
        r = self.probe("rules", self.SETTINGS, url=self.service.url)
        self.assertEqual(r["outcome"], "Incomplete")
        self.assertEqual(len(self.service.requests()), 3)

    def test_errors_give_up_after_three_attempts(self):
        self.service.script([{"status": 500, "body": ok_answer([])}, {"drop": True},
                             {"status": 404, "body": ""}, {"body": ok_answer([])}])
        r = self.probe("rules", self.SETTINGS, url=self.service.url)
        self.assertEqual(r["outcome"], "Failed")
        self.assertEqual(len(self.service.requests()), 3)
        self.assertEqual(r["events"], [])
        self.assertEqual(r["set"]["LocalLastUpdate"], "set")

    def test_a_stalled_service_is_given_up_within_the_time_out(self):
        self.service.script([{"stall": 30}] * 3)
        settings = dict(self.SETTINGS, HTTPTimeOut=700)
        r = self.probe("rules", settings, url=self.service.url)
        self.assertEqual(r["outcome"], "Failed")

    def test_unreachable_service_fails_quietly(self):
        port = mailpeers.free_port()
        r = self.probe("rules", self.SETTINGS, url="http://127.0.0.1:%d" % port)
        self.assertEqual(r["outcome"], "Failed")
        self.assertEqual(r["events"], [])

    def test_through_tinyproxy_with_basic_auth(self):
        if not shutil.which("tinyproxy"):
            self.skipTest("tinyproxy missing")
        proxy = self.peer(mailpeers.ProxyPeer("pxuser", "pxpass"))
        settings = dict(self.SETTINGS, PROXYUse=1, PROXYServer="127.0.0.1",
                        PROXYPort=proxy.port, PROXYAuth=1, PROXYUser="pxuser",
                        PROXYPass="pxpass")
        self.service.script([{"body": ok_answer(["E:viaproxy=p@q.test\t0000-00-00"])}])
        r = self.probe("rules", settings, url=self.service.url)
        self.assertEqual(r["outcome"], "Applied")
        self.assertEqual(self.read("emlblock.dat"), b"viaproxy=p@q.test\t0000-00-00\r\n")
        reqs = self.service.requests()
        self.assertEqual(len(reqs), 1)
        headers = {k.lower(): v for k, v in reqs[0]["headers"]}
        self.assertIn("tinyproxy", headers.get("via", ""))  # it really went through the proxy
        self.assertNotIn("proxy-authorization", headers)

        # A wrong proxy password: the proxy refuses, the service sees nothing.
        self.service.clear_requests()
        self.service.script([{"body": ok_answer([])}] * 3)
        r = self.probe("rules", dict(settings, PROXYPass="wrong"), url=self.service.url)
        self.assertEqual(r["outcome"], "Failed")
        self.assertEqual(self.service.requests(), [])


@unittest.skipUnless(PROBE, "OBX_SERVICE_PROBE not set")
class AnswerQueue(ProbeCase):
    SETTINGS = {"SecCode": "90210", "Organization": "Home",
                "AnswerBody": "Mail for %email% is held.\\r.dot line\\rBye",
                "SoftPage": "https://example.org/obx"}

    def queue(self, sender, user="me@home.test"):
        r = self.probe("sendmess", self.SETTINGS, sender, user)
        return os.path.join(self.root, "OBX", "tosend", r["outcome"])

    def queued(self):
        folder = os.path.join(self.root, "OBX", "tosend")
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else []

    def test_answers_reach_the_server_once_with_their_envelope(self):
        smtp = self.peer(mailpeers.SmtpPeer())
        first = self.queue("Spammer <spam@bad.test>")
        with open(first, "rb") as f:
            first_bytes = f.read()
        self.queue("other@bad.test")
        self.assertEqual(len(self.queued()), 2)

        settings = dict(self.SETTINGS, SMTPServer="127.0.0.1", SMTPPort=smtp.port)
        r = self.probe("answers", settings)
        self.assertEqual(r["outcome"], "sent=2 failed=0")
        self.assertEqual(r["events"], [(8, "Message for blocked user sent")] * 2)
        self.assertEqual(self.queued(), [])

        msgs = smtp.messages()
        self.assertEqual(len(msgs), 2)
        env, data = msgs[0]
        self.assertEqual(env["mail_from"], "me@home.test")
        self.assertEqual(env["rcpt_tos"], ["spam@bad.test"])
        self.assertIsNone(env["auth_user"])
        self.assertEqual(data.replace(b"\r\n", b"\n"), first_bytes.replace(b"\r\n", b"\n"))
        self.assertIn(b"Subject: OBX - No change subject 90210", data)
        self.assertIn(b"\n.dot line", data.replace(b"\r\n", b"\n"))  # dot-stuffing undone
        self.assertTrue(data.replace(b"\r\n", b"\n").endswith(
            b"\nBye\n" + b"-" * 34 + b"\nOmbrix - https://example.org/obx\n"), data)
        self.assertEqual(msgs[1][0]["rcpt_tos"], ["other@bad.test"])

        r = self.probe("answers", settings)  # nothing is sent twice
        self.assertEqual(r["outcome"], "sent=0 failed=0")
        self.assertEqual(len(smtp.messages()), 2)

    def test_auth_login(self):
        smtp = self.peer(mailpeers.SmtpPeer("mailer", "s3cret"))
        self.queue("spam@bad.test")
        settings = dict(self.SETTINGS, SMTPServer="127.0.0.1", SMTPPort=smtp.port, SMTPAuth=1,
                        SMTPUser="mailer", SMTPPass="s3cret")
        r = self.probe("answers", settings)
        self.assertEqual(r["events"], [(8, "Message for blocked user sent")])
        msgs = smtp.messages()
        self.assertEqual(len(msgs), 1)
        self.assertEqual(msgs[0][0]["auth_user"], "mailer")
        self.assertEqual(msgs[0][0]["rcpt_tos"], ["spam@bad.test"])

    def test_refused_login_drops_the_answer(self):
        smtp = self.peer(mailpeers.SmtpPeer("mailer", "s3cret"))
        self.queue("spam@bad.test")
        settings = dict(self.SETTINGS, SMTPServer="127.0.0.1", SMTPPort=smtp.port, SMTPAuth=1,
                        SMTPUser="mailer", SMTPPass="wrong")
        r = self.probe("answers", settings)
        self.assertEqual(r["events"], [(5, "SMTP error")])
        self.assertEqual(self.queued(), [])
        self.assertEqual(smtp.messages(), [])

    def test_offered_starttls_is_always_taken_and_the_certificate_checked(self):
        # A plain client would deliver here; OBX upgrades, refuses the unknown
        # certificate and so never sends anything in clear.
        smtp = self.peer(mailpeers.SmtpPeer(starttls=True))
        self.queue("spam@bad.test")
        settings = dict(self.SETTINGS, SMTPServer="127.0.0.1", SMTPPort=smtp.port)
        r = self.probe("answers", settings)
        self.assertEqual(r["events"], [(5, "SMTP error")])
        self.assertEqual(smtp.messages(), [])

    def test_unreachable_server_drops_the_answer(self):
        self.queue("spam@bad.test")
        settings = dict(self.SETTINGS, SMTPServer="127.0.0.1", SMTPPort=mailpeers.free_port())
        r = self.probe("answers", settings)
        self.assertEqual(r["events"], [(5, "SMTP error")])
        self.assertEqual(self.queued(), [])


CLAIM = (b'From: "Spam Er" <Spam@Bad.TEST>\r\nTo: me@home.test\r\nSubject: Cheap offer\r\n'
         b'Date: Tue, 14 May 2024 09:30:00 +0200\r\nMessage-ID: <1@bad.test>\r\n\r\nbody\r\n')
CLAIM_BODY = (
    "PARAMdate=Tue%2C%2014%20May%202024%2009%3A30%3A00%20%2B0200&"
    "PARAMfrom-address-domain=bad%2Etest&PARAMfrom-address-name=spam&"
    "PARAMfrom-address=spam%40bad%2Etest&PARAMfrom-name=Spam%20Er&"
    "PARAMfrom=%22Spam%20Er%22%20%3CSpam%40Bad%2ETEST%3E&PARAMmessage-id=%3C1%40bad%2Etest%3E&"
    "PARAMnew-subject=cheapoffer&PARAMoriginal-subject=Cheap%20offer&"
    "PARAMqv-email=%7Cspam%40bad%2Etest%7C%7C%7C&PARAMsubject=cheapoffer&"
    "PARAMto-address-domain=home%2Etest&PARAMto-address-name=me&"
    "PARAMto-address=me%40home%2Etest&PARAMto-name=&PARAMto=me%40home%2Etest&"
    "email=Me@Home.test&rand=")


@unittest.skipUnless(PROBE, "OBX_SERVICE_PROBE not set")
class Claims(ProbeCase):
    def setUp(self):
        super().setUp()
        self.service = self.peer(mailpeers.ServicePeer())
        self.claims = os.path.join(self.root, "claims")
        os.makedirs(self.claims)
        with open(os.path.join(self.claims, "a.eml"), "wb") as f:
            f.write(CLAIM)
        self.settings = {"Email": "Me@Home.test", "SpamFolder": self.claims,
                         "ClaimToBlackList": 1, "Claims": 5, "HTTPTimeOut": 10000}

    def test_accepted_claim_is_deleted_and_its_sender_blocked(self):
        self.service.script([{"body": "+OK\r\nthanks\r\n"}])
        r = self.probe("claims", self.settings, url=self.service.url)
        self.assertEqual(r["outcome"], "total=1 accepted=1 sent=0")
        self.assertEqual(os.listdir(self.claims), [])
        self.assertEqual(r["events"], [(6, "Sended 1 message(s) as claim(s)")])
        self.assertEqual(r["set"]["Claims"], "5")  # the sample is older than two days
        self.assertEqual(r["set"]["black"], "1")
        black = self.read("blacklist.dat")
        self.assertTrue(black.startswith(b"ADDR: spam@bad.test\t"), black)

        reqs = self.service.requests()
        self.assertEqual(len(reqs), 1)
        req = reqs[0]
        self.assertEqual((req["method"], req["path"], req["version"]),
                         ("POST", "/cgi-bin/spamer.cgi", "HTTP/1.1"))
        headers = {k.lower(): v for k, v in req["headers"]}
        self.assertEqual(headers["user-agent"], "Veltmark")
        self.assertEqual(headers["content-type"], "text/html")
        self.assertEqual(headers["connection"], "Closed")
        self.assertTrue(req["body"].startswith(CLAIM_BODY), req["body"])
        rand = req["body"][len(CLAIM_BODY):]
        self.assertGreater(float(rand.replace(",", ".")), 45000)

    def test_refused_claim_stays_after_three_attempts(self):
        self.service.script([{"body": "-ERR later\r\n"}, {"status": 503, "body": "+OK"},
                             {"drop": True}, {"body": "+OK"}])
        r = self.probe("claims", self.settings, url=self.service.url)
        self.assertEqual(r["outcome"], "total=1 accepted=0 sent=0")
        self.assertEqual(os.listdir(self.claims), ["a.eml"])
        self.assertEqual(len(self.service.requests()), 3)
        self.assertEqual(r["events"], [])

        # The next run sends it again and the black list keeps one entry for the sender.
        self.service.clear_requests()
        r = self.probe("claims", self.settings, url=self.service.url)
        self.assertEqual(r["outcome"], "total=1 accepted=1 sent=0")
        self.assertEqual(self.read("blacklist.dat").count(b"spam@bad.test"), 1)

    def test_through_tinyproxy_with_basic_auth(self):
        if not shutil.which("tinyproxy"):
            self.skipTest("tinyproxy missing")
        proxy = self.peer(mailpeers.ProxyPeer("pxuser", "pxpass"))
        settings = dict(self.settings, PROXYUse=1, PROXYServer="127.0.0.1", PROXYPort=proxy.port,
                        PROXYAuth=1, PROXYUser="pxuser", PROXYPass="pxpass")
        self.service.script([{"body": "+OK\r\n"}])
        r = self.probe("claims", settings, url=self.service.url)
        self.assertEqual(r["outcome"], "total=1 accepted=1 sent=0")
        self.assertEqual(os.listdir(self.claims), [])
        reqs = self.service.requests()
        self.assertEqual(len(reqs), 1)
        headers = {k.lower(): v for k, v in reqs[0]["headers"]}
        self.assertIn("tinyproxy", headers.get("via", ""))
        self.assertTrue(reqs[0]["body"].startswith(CLAIM_BODY), reqs[0]["body"])


@unittest.skipUnless(PROBE, "OBX_SERVICE_PROBE not set")
class EndlessAnswers(ProbeCase):
    def test_an_answer_that_never_ends_fails_cleanly_in_bounded_memory(self):
        service = self.peer(mailpeers.ServicePeer())
        claims = os.path.join(self.root, "claims")
        os.makedirs(claims)
        with open(os.path.join(claims, "a.eml"), "wb") as f:
            f.write(CLAIM)
        with open(os.path.join(self.root, "OBX", "rules.dat"), "wb") as f:
            f.write(b"Rold1=x\t1\t0000-00-00\r\n")
        settings = {"Email": "me@home.test", "SpamFolder": claims, "HTTPTimeOut": 20000,
                    "ServerLastUpdate": "41"}
        cases = [("rules", "Failed",
                  "Rules update failed: the service's answer is larger than 8192 KiB"),
                 ("claims", "total=1 accepted=0 sent=0",
                  "Claim not sent: the service's answer is larger than 64 KiB")]
        for mode, outcome, event in cases:
            with self.subTest(mode):
                service.clear_requests()
                service.script([{"endless": True}] * 3)
                r = self.probe(mode, settings, url=service.url)
                self.assertEqual(r["outcome"], outcome)
                self.assertEqual(r["events"], [(5, event)])
                # Given up at once: the same answer would come again.
                self.assertEqual(len(service.requests()), 1)
                self.assertEqual(self.read("rules.dat"), b"Rold1=x\t1\t0000-00-00\r\n")
                self.assertEqual(os.listdir(claims), ["a.eml"])
                self.assertEqual(r["set"].get("ServerLastUpdate", "41"), "41")
        # The probes' peak memory (KiB): the caps, not the 20 s the service kept sending.
        self.assertLess(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss, 400 * 1024)


if __name__ == "__main__":
    unittest.main(verbosity=2)
