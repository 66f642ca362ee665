"""The upstream POP3 client (pop3_client_peer_test) against Dovecot in its three modes and
against a scripted server; the untrusted run proves that verification is never skipped."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dovecot  # noqa: E402
import fake_pop3  # noqa: E402
import mailbox_data  # noqa: E402


class ClientAgainstPeers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.exe = os.environ.get("OBX_CLIENT_TEST")
        if not cls.exe:
            raise unittest.SkipTest("OBX_CLIENT_TEST not set")
        cls.dc = dovecot.Dovecot().start()
        cls.fake = fake_pop3.FakePop3()
        head = b"From: a@example.test\r\nSubject: s\r\n\r\nbody\r\n"
        cls.box = fake_pop3.Mailbox([("H1", head), ("E2", head), ("T3", head), ("N4", head)])
        cls.box.top_script = {"H1": "hugeline", "E2": "endless", "T3": "trickle"}
        cls.expect = tempfile.mkdtemp(prefix="obx-expect-")
        for i, m in enumerate(mailbox_data.sample_messages(), 1):
            cls.dc.add_message("alice", m)
            with open(os.path.join(cls.expect, f"{i}.wire"), "wb") as f:
                f.write(mailbox_data.wire(m))
        for i in range(2):
            cls.dc.add_message("bob", b"Subject: bob %d\r\n\r\nx\r\n" % i)

    @classmethod
    def tearDownClass(cls):
        cls.fake.stop()
        cls.box.stop()
        cls.dc.stop()
        shutil.rmtree(cls.expect, ignore_errors=True)

    def run_exe(self, gtest_filter, trust):
        env = dict(os.environ,
                   OBX_DOVECOT_PORT=str(self.dc.plain_port),
                   OBX_DOVECOT_POP3S=self.dc.pop3s_host,
                   OBX_FAKE_PORT=str(self.fake.port),
                   OBX_MAILBOX_PORT=str(self.box.port),
                   OBX_EXPECT_DIR=self.expect)
        env.pop("OBX_EXTRA_CA_FILE", None)
        if trust:
            env["OBX_EXTRA_CA_FILE"] = self.dc.ca_file
        r = subprocess.run([self.exe, f"--gtest_filter={gtest_filter}"], env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
        out = r.stdout.decode(errors="replace")
        self.assertEqual(r.returncode, 0, out)
        self.assertNotIn("[  SKIPPED", out)

    def test_with_the_test_certificate_trusted(self):
        self.run_exe("-Untrusted.*", trust=True)

    def test_without_trusting_the_test_certificate(self):
        self.run_exe("Untrusted.*", trust=False)


if __name__ == "__main__":
    unittest.main(verbosity=2)
