"""Starts the real obx: greeting, replies before login, one copy per user, clean
shutdown on SIGTERM, and a restart after kill -9."""

import datetime
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dovecot  # noqa: E402

OBX = os.environ.get("OBX_BIN", "build/src/app/obx")
GREETING = b"+OK Welcome to Ombrix V1.3 POP3 Server"




class Pop3:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.file = self.sock.makefile("rb")

    def line(self):
        return self.file.readline().rstrip(b"\r\n")

    def ask(self, cmd):
        self.sock.sendall(cmd.encode() + b"\r\n")
        return self.line()

    def close(self):
        self.file.close()
        self.sock.close()


class StartupTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="obx-peer-")
        root = self.tmp.name
        self.config = os.path.join(root, "config")
        self.data = os.path.join(root, "data")
        run = os.path.join(root, "run")
        for d in (self.config, self.data, run):
            os.makedirs(d)
        self.port = dovecot.free_port()
        os.makedirs(os.path.join(self.config, "OBX"))
        with open(os.path.join(self.config, "OBX", "registry.reg"), "wb") as f:
            f.write(b"REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Ombrix\\OBX]\r\n"
                    b'"Binding"="127.0.0.1:%d"\r\n"FilterLevel"=dword:00000002\r\n' % self.port)
        self.env = dict(os.environ, XDG_CONFIG_HOME=self.config, XDG_DATA_HOME=self.data,
                        XDG_RUNTIME_DIR=run, QT_QPA_PLATFORM="offscreen")
        self.procs = []

    def tearDown(self):
        for p in self.procs:
            dovecot.stop_process(p)
        self.tmp.cleanup()

    def start(self, *args):
        # As from a terminal: SIGHUP at its default even if this runner ignores it.
        p = subprocess.Popen([OBX, *args], env=self.env, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE,
                             preexec_fn=lambda: signal.signal(signal.SIGHUP, signal.SIG_DFL))
        self.procs.append(p)
        return p

    def connect(self):
        """Waits (bounded) until the proxy accepts, then returns a client at the greeting."""
        deadline = time.monotonic() + 10
        while True:
            try:
                c = Pop3(self.port)
                self.assertEqual(c.line(), GREETING)
                return c
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)

    def test_serves_refuses_and_shuts_down(self):
        first = self.start("--headless")
        c = self.connect()
        self.assertEqual(c.ask("STAT"), b"-ERR Please login first")
        self.assertEqual(c.ask("list"), b"-ERR Please login first")
        self.assertEqual(c.ask("TOP 1 0"), b"-ERR Please login first")
        self.assertEqual(c.ask("CAPA"), b"-ERR Sorry, Unknown Command")
        self.assertEqual(c.ask("NOOP"), b"+OK NOOP")
        self.assertEqual(c.ask("USER bob~~127.0.0.1:1"), b"+OK Password required")
        self.assertEqual(c.ask("PASS secret"), b"-ERR Login failed")

        second = subprocess.run([OBX, "--headless"], env=self.env, capture_output=True, timeout=10)
        self.assertEqual(second.returncode, 0)
        self.assertEqual(second.stdout + second.stderr, b"")
        self.assertIsNone(first.poll())

        # The first copy still serves after the second has gone (the failed login above
        # ended that connection).
        c.close()
        c = self.connect()
        self.assertEqual(c.ask("QUIT"), b"+OK Closing communication channel")
        c.close()

        first.send_signal(signal.SIGTERM)
        self.assertEqual(first.wait(10), 0)
        with open(os.path.join(self.config, "OBX", "registry.reg"), "rb") as f:
            reg = f.read()
        self.assertIn(b'"Binding"="127.0.0.1:%d"' % self.port, reg)
        self.assertIn(b'"FilterLevel"=dword:', reg)
        self.assertEqual(os.stat(os.path.join(self.config, "OBX", "registry.reg")).st_mode & 0o777, 0o600)
        obx = os.path.join(self.data, "OBX")
        for name in ("rules.dat", "ipblock.dat", "subjblock.dat", "emlblock.dat"):
            self.assertTrue(os.path.isfile(os.path.join(obx, name)), name)
        with open(os.path.join(obx, "evnlog.dat"), "rb") as f:
            log = f.read().split(b"\r\n")
        self.assertTrue(log[-2].endswith(b"\t1\tOmbrix shutdown"), log)

    def saved_value(self, name):
        with open(os.path.join(self.config, "OBX", "registry.reg"), "rb") as f:
            for line in f.read().split(b"\r\n"):
                if line.startswith(b'"%s"=' % name):
                    return line.split(b"=", 1)[1]
        return None

    def test_hangup_shuts_down_in_order(self):
        # The settings file lacks SecCode: the start makes one, and only a save keeps it.
        self.assertIsNone(self.saved_value(b"SecCode"))
        first = self.start("--headless")
        self.connect().close()
        first.send_signal(signal.SIGHUP)
        self.assertEqual(first.wait(10), 0)
        code = self.saved_value(b"SecCode")
        self.assertIsNotNone(code)
        obx = os.path.join(self.data, "OBX")
        with open(os.path.join(obx, "evnlog.dat"), "rb") as f:
            self.assertTrue(f.read().endswith(b"\t1\tOmbrix shutdown\r\n"))
        self.assertTrue(os.path.isfile(os.path.join(obx, "rules.dat")))

        # The next start is no first run: it keeps the code.
        again = self.start("--headless")
        self.connect().close()
        again.send_signal(signal.SIGINT)
        self.assertEqual(again.wait(10), 0)
        self.assertEqual(self.saved_value(b"SecCode"), code)

    def test_restart_after_kill(self):
        first = self.start()
        self.connect().close()
        first.kill()
        first.wait()
        again = self.start()
        self.connect().close()
        self.assertIsNone(again.poll())

    def test_help_version_and_bad_option(self):
        r = subprocess.run([OBX, "--version"], env=self.env, capture_output=True, timeout=10)
        self.assertEqual(r.returncode, 0)
        self.assertTrue(r.stdout.startswith(b"obx 1."), r.stdout)
        r = subprocess.run([OBX, "--help"], env=self.env, capture_output=True, timeout=10)
        self.assertEqual(r.returncode, 0)
        self.assertIn(b"--headless", r.stdout)
        r = subprocess.run([OBX, "--frobnicate"], env=self.env, capture_output=True, timeout=10)
        self.assertEqual(r.returncode, 2)
        self.assertIn(b"Usage", r.stderr)

    def test_message_tools_run_beside_the_proxy(self):
        self.start("--headless")
        self.connect().close()
        msg = os.path.join(self.tmp.name, "m.eml")
        with open(msg, "wb") as f:
            f.write(b"From: Spam Sender <Spam@Example.TEST>\r\nSubject: Hello\r\n\r\nbody\r\n")

        def run(*args):
            return subprocess.run([OBX, *args], env=self.env, capture_output=True, timeout=10)

        r = run("--parse", msg)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b"from-address=spam@example.test", r.stdout.splitlines())
        r = run("--eval", '([from-address] eq "spam@example.test")', msg)
        self.assertEqual((r.returncode, r.stdout.strip()), (0, b"true"))
        r = run("--eval", '([from-address] eq "other@example.test")', msg)
        self.assertEqual((r.returncode, r.stdout.strip()), (0, b"false"))

        # A black-list entry of the sender stops it; nothing in the data folder changes.
        obx = os.path.join(self.data, "OBX")
        now = (datetime.datetime.now() - datetime.datetime(1899, 12, 30)).total_seconds() / 86400
        with open(os.path.join(obx, "blacklist.dat"), "wb") as f:
            f.write(b"ADDR: spam@example.test\t%.10f\r\n" % now)
        before = {n: open(os.path.join(obx, n), "rb").read()
                  for n in os.listdir(obx) if os.path.isfile(os.path.join(obx, n))}
        r = run("--judge", msg)
        self.assertIn(b"stopped", r.stdout)
        self.assertIn(b"blacklist", r.stdout)
        after = {n: open(os.path.join(obx, n), "rb").read()
                 for n in os.listdir(obx) if os.path.isfile(os.path.join(obx, n))}
        self.assertEqual(before, after)

        r = run("--parse", os.path.join(self.tmp.name, "missing.eml"))
        self.assertNotEqual(r.returncode, 0)
        self.assertIn(b"missing.eml", r.stderr)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
