"""The real obx against other users of the machine and a crash: hostile user names and a
flood of failed logins, idle connections, files readable by others, leftovers of a crash,
and a port that someone else holds."""

import os
import signal
import socket
import stat
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_env  # noqa: E402
import dovecot  # noqa: E402
import fake_pop3  # noqa: E402

GREETING = b"+OK Welcome to Ombrix V1.3 POP3 Server"
BUSY = b"-ERR Too many connections, try again later"
CANT_BIND = b"Ombrix could not bind a designated port."


class Client:
    def __init__(self, port, timeout=10):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.buf = b""

    def line(self):
        """One line without CR LF; None when the proxy has closed the connection."""
        while b"\r\n" not in self.buf:
            try:
                chunk = self.sock.recv(65536)
            except ConnectionResetError:
                chunk = b""
            if not chunk:
                return None
            self.buf += chunk
        line, _, self.buf = self.buf.partition(b"\r\n")
        return line

    def cmd(self, c):
        self.sock.sendall(c + b"\r\n")
        return self.line()

    def close(self):
        self.sock.close()


def dead_pid():
    """A pid that was a process a moment ago and is none now."""
    p = subprocess.Popen(["true"])
    p.wait()
    return p.pid


def umask_022():
    os.umask(0o022)


class Proxy(check_env.Obx):
    """Started under umask 022, as a usual desktop session is."""

    preexec = staticmethod(umask_022)


class HostileClientsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if "OBX_BIN" not in os.environ:
            raise unittest.SkipTest("OBX_BIN not set")
        cls.fake = fake_pop3.FakePop3()

    @classmethod
    def tearDownClass(cls):
        cls.fake.stop()

    def proxy(self, env=None, trace=False):
        p = Proxy(env=env)
        p.trace = trace
        self.addCleanup(p.cleanup)
        return p

    # --- user names and the event log ---------------------------------------------------

    def test_a_host_part_that_is_no_host_name_is_refused_before_any_connection(self):
        obx = self.proxy(trace=True).start()
        for user in (b"bob~~127.0.0.1 -- NOTICE your mail password expired, call 555",
                     b"bob~~evil\x1b[2J.example:%d" % self.fake.port,
                     b"bob~~host_name:%d" % self.fake.port,
                     b"bob~~[127.0.0.1]:%d" % self.fake.port):
            with self.subTest(user=user):
                connections = len(self.fake.conns)
                c = Client(obx.port)
                self.assertEqual(c.line(), GREETING)
                self.assertEqual(c.cmd(b"USER " + user), b"+OK Password required")
                self.assertEqual(c.cmd(b"PASS x"), b"-ERR Login failed")
                self.assertIsNone(c.line())
                c.close()
                self.assertEqual(len(self.fake.conns), connections)
        for name in ("evnlog.dat", "trace.txt", "stderr.txt"):
            text = obx.read(name)
            self.assertNotIn(b"NOTICE", text, name)
            self.assertNotIn(b"\x1b", text, name)
        self.assertEqual(obx.server_errors(), [])

    def test_control_bytes_from_a_client_reach_neither_terminal_nor_log(self):
        obx = self.proxy(trace=True).start()
        c = Client(obx.port)
        c.line()
        # A valid host that refuses, and a login that tries to drive the terminal.
        c.cmd(b"USER \x1b]0;owned\x07bob\x1b[2J~~127.0.0.1:1")
        self.assertEqual(c.cmd(b"PASS \x1b[31mx"), b"-ERR Login failed")
        c.close()
        self.assertTrue(wait_for(lambda: len(obx.server_errors()) == 1, 10))
        fields = obx.server_errors()[0].split(b"\t")
        self.assertEqual(fields[1:3], [b"127.0.0.1", b" ]0;owned bob [2J"])
        for name in ("evnlog.dat", "trace.txt", "stderr.txt"):
            text = obx.read(name)
            self.assertFalse(any(b < 0x20 and b not in b"\t\r\n" for b in text), (name, text))
            self.assertNotIn(b"\x7f", text, name)

    def test_a_flood_of_failed_logins_counts_on_one_line(self):
        obx = self.proxy()
        history = [b"38000.5\t38000.5\t8\thistory %d" % i for i in range(1000)]
        obx.write("evnlog.dat", b"".join(l + b"\r\n" for l in history))
        obx.start()
        for _ in range(300):
            c = Client(obx.port)
            c.line()
            c.cmd(b"USER bob~~127.0.0.1:1")
            self.assertEqual(c.cmd(b"PASS x"), b"-ERR Login failed")
            c.close()
        lines = [l for l in obx.read("evnlog.dat").split(b"\r\n") if l]
        self.assertEqual(len(lines), 1000)
        kept = [l for l in lines if l in history]
        # The start, one connect line and one failure line took the place of three.
        self.assertEqual(kept, history[3:])
        self.assertEqual(obx.events()[-2:], [(4, "Connecting to server  (300 times)"),
                                             (5, "Can`t connect to server 127.0.0.1 (300 times)")])

    # --- idle connections ---------------------------------------------------------------

    def test_clients_above_the_cap_are_refused_and_idle_ones_go_soon(self):
        obx = self.proxy(env={"OBX_LOGIN_IDLE_MS": "4000"}).start()
        idle = []
        for _ in range(100):
            c = Client(obx.port)
            self.assertEqual(c.line(), GREETING)
            idle.append(c)
        over = Client(obx.port)
        self.assertEqual(over.line(), BUSY)
        self.assertIsNone(over.line())
        over.close()
        # Never logged in: each goes after the short limit, and places are free again.
        for c in idle:
            self.assertIsNone(c.line())
            c.close()
        self.assertTrue(wait_for(lambda: greeted(obx.port), 10))
        # A client that has logged in keeps the long limit.
        c = Client(obx.port)
        c.line()
        c.cmd(b"USER refuse~~127.0.0.1:%d" % self.fake.port)
        self.assertEqual(c.cmd(b"PASS x"), b"+OK Login OK")
        time.sleep(5)
        self.assertTrue(c.cmd(b"STAT").startswith(b"+OK"))
        self.assertEqual(c.cmd(b"QUIT"), b"+OK Closing communication channel")
        c.close()

    # --- files, leftovers, the port -----------------------------------------------------

    def test_data_files_and_folders_are_the_users_alone(self):
        obx = self.proxy()
        obx.write("blacklist.dat", "ADDR: a@example.test\r\n")
        os.chmod(obx.obx, 0o755)  # as an older version left it
        os.chmod(obx.state, 0o755)
        obx.start()
        c = Client(obx.port)
        c.line()
        c.cmd(b"USER refuse~~127.0.0.1:%d" % self.fake.port)
        self.assertEqual(c.cmd(b"PASS x"), b"+OK Login OK")
        self.assertEqual(c.cmd(b"STAT"), b"+OK 0 0")  # the one message was stopped
        c.cmd(b"QUIT")
        c.close()
        obx.proc.send_signal(signal.SIGTERM)
        self.assertEqual(obx.proc.wait(30), 0)
        obx.proc = None
        state = os.listdir(obx.state)
        self.assertTrue(any(n.endswith(".hdr") for n in state), state)
        self.assertTrue(any(n.endswith(".del") for n in state), state)
        seen = []
        for top in (obx.obx, os.path.join(obx.config, "OBX")):
            for folder, dirs, files in os.walk(top):
                seen.append((folder, stat.S_IMODE(os.stat(folder).st_mode), 0o700))
                for f in files:
                    if f != "blacklist.dat":  # the test's own file
                        path = os.path.join(folder, f)
                        seen.append((path, stat.S_IMODE(os.stat(path).st_mode), 0o600))
        names = [os.path.basename(p) for p, _, _ in seen]
        for name in ("evnlog.dat", "rules.dat", "registry.reg", "claims", "DATA"):
            self.assertIn(name, names)
        self.assertEqual([(p, oct(m)) for p, m, want in seen if m != want], [])

    def test_leftovers_of_a_crash_are_removed_at_start(self):
        obx = self.proxy()
        dead, alive = dead_pid(), os.getpid()
        stale = [os.path.join(obx.obx, "evnlog.dat.tmp.%d.0" % dead),
                 os.path.join(obx.state, "127.0.0.1.bob.uidl.tmp.%d.7" % dead),
                 os.path.join(obx.config, "OBX", "registry.reg.tmp.%d.1" % dead)]
        kept = [os.path.join(obx.obx, "rules.dat.tmp.%d.0" % alive),
                os.path.join(obx.state, "127.0.0.1.bob.uidl.tmp")]
        for p in stale + kept:
            with open(p, "wb") as f:
                f.write(b"half")
        obx.start()
        self.assertEqual([p for p in stale if os.path.exists(p)], [])
        self.assertEqual([p for p in kept if not os.path.exists(p)], [])

    def test_a_port_held_by_another_program_ends_the_headless_program(self):
        holder = socket.socket()
        holder.bind(("127.0.0.1", 0))
        holder.listen(5)
        self.addCleanup(holder.close)
        obx = self.proxy()
        obx.settings["Binding"] = "127.0.0.1:%d" % holder.getsockname()[1]
        obx.write_settings()
        with open(os.path.join(obx.dir, "stderr.txt"), "ab") as err:
            proc = subprocess.Popen([os.environ["OBX_BIN"], "--headless"], env=obx.env(),
                                    stdout=subprocess.DEVNULL, stderr=err)
        try:
            code = proc.wait(20)
        except subprocess.TimeoutExpired:
            dovecot.stop_process(proc)
            self.fail("obx kept running without listening")
        self.assertNotEqual(code, 0)
        errors = obx.server_errors()
        self.assertEqual(len(errors), 1, errors)
        self.assertEqual(errors[0].split(b"\t")[1:], [b"127.0.0.1:%d" % holder.getsockname()[1],
                                                     b"", CANT_BIND, b"Code:"])
        self.assertIn((8, "Ombrix could not bind a designated port. 127.0.0.1:%d"
                       % holder.getsockname()[1]), obx.events())


def greeted(port):
    try:
        c = Client(port, timeout=2)
    except OSError:
        return False
    try:
        return c.line() == GREETING
    finally:
        c.close()


def wait_for(cond, seconds, step=0.1):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if cond():
            return True
        time.sleep(step)
    return cond()


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
