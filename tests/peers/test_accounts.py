"""A Thunderbird account routed through the running `obx --headless` by `obx --redirect`:
a POP3 client set up from the redirected account's settings reads the Dovecot mailbox
through the proxy and gets what it gets directly; `obx --restore` gives prefs.js back."""

import os
import poplib
import re
import shutil
import ssl
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_env  # noqa: E402
import dovecot  # noqa: E402


def prefs_text(dc):
    return (
        'user_pref("mail.account.account1.server", "server1");\n'
        'user_pref("mail.account.account2.server", "server2");\n'
        'user_pref("mail.accountmanager.accounts", "account1,account2");\n'
        'user_pref("mail.server.server1.hostname", "127.0.0.1");\n'
        f'user_pref("mail.server.server1.port", {dc.plain_port});\n'
        'user_pref("mail.server.server1.type", "pop3");\n'
        'user_pref("mail.server.server1.userName", "alice");\n'
        f'user_pref("mail.server.server2.hostname", "{dc.pop3s_host}");\n'
        f'user_pref("mail.server.server2.port", {dc.pop3s_port});\n'
        'user_pref("mail.server.server2.socketType", 3);\n'
        'user_pref("mail.server.server2.type", "pop3");\n'
        'user_pref("mail.server.server2.userName", "bob");\n')


def read(path, mode="r"):
    with open(path, mode) as f:
        return f.read()


def pref(text, name):
    m = re.search(r'user_pref\("%s", "?(.*?)"?\);' % re.escape(name), text)
    return m.group(1) if m else None


def read_all(client):
    count, _ = client.stat()
    msgs = [b"\r\n".join(client.retr(i)[1]) for i in range(1, count + 1)]
    client.quit()
    return msgs


@unittest.skipUnless(os.environ.get("OBX_BIN"), "OBX_BIN not set")
class RedirectedThunderbirdAccount(unittest.TestCase):
    def setUp(self):
        self.dc = dovecot.Dovecot().start()
        self.addCleanup(self.dc.stop)
        self.obx = check_env.Obx(env={"OBX_EXTRA_CA_FILE": self.dc.ca_file})
        self.obx.write("myrules.dat", 'Ukinds;=([x-kind] eq "spam")\t2\t0000-00-00\r\n')
        self.obx.start()
        self.addCleanup(self.obx.cleanup)
        self.home = tempfile.mkdtemp(prefix="obx-home-")
        self.addCleanup(shutil.rmtree, self.home, True)
        profile = os.path.join(self.home, ".thunderbird", "p.default")
        os.makedirs(profile)
        with open(os.path.join(self.home, ".thunderbird", "profiles.ini"), "w") as f:
            f.write("[Profile0]\nName=default\nIsRelative=1\nPath=p.default\nDefault=1\n")
        self.prefs = os.path.join(profile, "prefs.js")
        with open(self.prefs, "w") as f:
            f.write(prefs_text(self.dc))
        for i in range(3):
            self.dc.add_message("alice", f"From: a{i}@ok.test\r\nSubject: m{i}\r\n\r\nbody {i}\r\n".encode())
        self.dc.add_message("bob", b"From: x@ok.test\r\nSubject: fine\r\n\r\nhello\r\n")
        self.dc.add_message("bob", b"From: y@spam.test\r\nSubject: buy\r\nX-Kind: spam\r\n\r\nnow\r\n")

    def run_obx(self, *args):
        env = dict(self.obx.env(), HOME=self.home)
        return subprocess.run([os.environ["OBX_BIN"], *args], env=env, capture_output=True,
                              timeout=60)

    def redirected_client(self, text):
        self.assertEqual(pref(text, "mail.server.server1.socketType"), "0")
        c = poplib.POP3(pref(text, "mail.server.server1.hostname"),
                        int(pref(text, "mail.server.server1.port")), timeout=60)
        c.user(pref(text, "mail.server.server1.userName"))
        c.pass_(self.dc.users["alice"])
        return c

    def test_redirect_read_restore(self):
        original = read(self.prefs, "rb")
        direct = read_all(self._direct())

        r = self.run_obx("--redirect", "tb:p.default:server1")
        self.assertEqual(r.returncode, 0, r.stderr)
        text = read(self.prefs)
        self.assertEqual(pref(text, "mail.server.server1.userName"),
                         f"alice~~127.0.0.1:{self.dc.plain_port}")
        self.assertEqual(read_all(self.redirected_client(text)), direct)

        # The TLS account: OBX speaks TLS to port 995; the user's own rule stops the spam.
        r = self.run_obx("--redirect", "tb:p.default:server2")
        self.assertEqual(r.returncode, 0, r.stderr)
        text = read(self.prefs)
        self.assertEqual(pref(text, "mail.server.server2.userName"), f"bob~~{self.dc.pop3s_host}:995")
        c = poplib.POP3(pref(text, "mail.server.server2.hostname"),
                        int(pref(text, "mail.server.server2.port")), timeout=60)
        c.user(pref(text, "mail.server.server2.userName"))
        c.pass_(self.dc.users["bob"])
        got = read_all(c)
        self.assertEqual(len(got), 1)
        self.assertIn(b"Subject: fine", got[0])
        self.assertIn(b", rules \xb9Ukinds", self.obx.read("evnlog.dat"))

        listed = self.run_obx("--accounts").stdout.decode().splitlines()
        self.assertIn(f"tb:p.default:server1\tThunderbird\t127.0.0.1:{self.dc.plain_port}\talice\tredirected",
                      listed)

        # Refused while Thunderbird has the profile open.
        lock = os.path.join(os.path.dirname(self.prefs), "lock")
        os.symlink(f"127.0.1.1:+{os.getpid()}", lock)
        r = self.run_obx("--restore", "tb:p.default:server1")
        self.assertNotEqual(r.returncode, 0)
        self.assertIn(b"close Thunderbird", r.stderr)
        os.remove(lock)

        for server in ("server2", "server1"):
            r = self.run_obx("--restore", f"tb:p.default:{server}")
            self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(read(self.prefs, "rb"), original)

    def _direct(self):
        c = poplib.POP3("127.0.0.1", self.dc.plain_port, timeout=60)
        c.user("alice")
        c.pass_(self.dc.users["alice"])
        return c


if __name__ == "__main__":
    unittest.main()
