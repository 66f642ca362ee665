"""The proxy end to end: the real obx between real mail clients (curl, python3 poplib,
fetchmail, a raw socket) and a real Dovecot in its three modes (plain, STLS, POP3S)."""

import os
import poplib
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dovecot  # noqa: E402
import fake_pop3  # noqa: E402
import mailbox_data  # noqa: E402
from obx_process import Obx  # noqa: E402

MESSAGES = mailbox_data.sample_messages()


class Raw:
    """A mail client that shows the bytes on the wire."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.buf = b""
        self.greeting = self.line()

    def send(self, data):
        self.sock.sendall(data)

    def line(self):
        while b"\r\n" not in self.buf:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError(self.buf)
            self.buf += chunk
        line, _, self.buf = self.buf.partition(b"\r\n")
        return line

    def data(self):
        """Raw bytes up to and including the "." line."""
        while True:
            i = self.buf.find(b"\r\n.\r\n")
            if self.buf.startswith(b".\r\n"):
                i = -2
            if i != -1:
                end = i + 5
                out, self.buf = self.buf[:end], self.buf[end:]
                return out
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                raise EOFError(self.buf)
            self.buf += chunk

    def cmd(self, c):
        self.send(c + b"\r\n")
        return self.line()

    def login(self, user, password):
        assert self.cmd(b"USER " + user).startswith(b"+OK")
        return self.cmd(b"PASS " + password)

    def closed(self):
        """True when the proxy has closed the connection (after any pending bytes)."""
        try:
            self.sock.settimeout(10)
            while True:
                chunk = self.sock.recv(65536)
                if not chunk:
                    return True
                self.buf += chunk
        except (ConnectionResetError, BrokenPipeError):
            return True
        except socket.timeout:
            return False

    def close(self):
        self.sock.close()


def joined(lines):
    """A message from poplib's lines (which come already unstuffed)."""
    return b"".join(l + b"\r\n" for l in lines)


class ProxyTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if "OBX_BIN" not in os.environ:
            raise unittest.SkipTest("OBX_BIN not set")
        users = {"alice": "secret1", "bob": "secret2", "carol": "secret3"}
        users.update({f"u{i}": f"pw{i}" for i in range(10)})
        cls.dc = dovecot.Dovecot(users).start()
        cls.fake = fake_pop3.FakePop3()
        cls.obx = Obx(extra_ca=cls.dc.ca_file).start()
        cls.modes = {
            "plain": f"127.0.0.3:{cls.dc.plain_port}",
            "stls": f"127.0.0.1:{cls.dc.plain_port}",
            "pop3s": f"{cls.dc.pop3s_host}:995",
        }
        cls.names = [cls.dc.add_message("alice", m) for m in MESSAGES]

    @classmethod
    def tearDownClass(cls):
        cls.obx.cleanup()
        cls.fake.stop()
        cls.dc.stop()

    def pop(self, user, mode="plain", password=None):
        p = poplib.POP3("127.0.0.1", self.obx.port, timeout=60)
        p.user(f"{user}~~{self.modes[mode]}")
        p.pass_(password or self.dc.users[user])
        return p

    # --- whole mailboxes through each upstream mode -------------------------------------

    def test_poplib_fetches_the_mailbox_in_each_mode(self):
        for mode in self.modes:
            with self.subTest(mode=mode):
                p = self.pop("alice", mode)
                count, size = p.stat()
                self.assertEqual(count, 3)
                sizes = [int(l.split()[1]) for l in p.list()[1]]
                self.assertEqual(size, sum(sizes))
                uidl = [l.split()[1].decode() for l in p.uidl()[1]]
                self.assertEqual(uidl, self.names)
                self.assertEqual(p.uidl(2), b"+OK 2 " + self.names[1].encode())
                for i, m in enumerate(MESSAGES, 1):
                    resp, lines, _ = p.retr(i)
                    self.assertEqual(resp, b"+OK")
                    self.assertEqual(b"\r\n".join(lines) + b"\r\n", m)
                resp, lines, _ = p.top(1, 0)
                self.assertTrue(resp.startswith(b"+OK"))
                self.assertEqual(lines[0], b"Subject: first")
                self.assertEqual(p.quit()[:3], b"+OK")

    def test_raw_retr_and_top_relay_the_wire_bytes(self):
        for mode in self.modes:
            with self.subTest(mode=mode):
                r = Raw(self.obx.port)
                self.assertEqual(r.greeting, b"+OK Welcome to Ombrix V1.3 POP3 Server")
                self.assertEqual(r.login(b"alice~~" + self.modes[mode].encode(), b"secret1"),
                                 b"+OK Login OK")
                for i, m in enumerate(MESSAGES, 1):
                    self.assertEqual(r.cmd(b"RETR %d" % i), b"+OK")
                    self.assertEqual(r.data(), mailbox_data.wire(m))
                # fetchmail's way of fetching whole messages.
                self.assertTrue(r.cmd(b"TOP 2 99999999").startswith(b"+OK"))
                self.assertEqual(r.data(), mailbox_data.wire(MESSAGES[1]))
                self.assertEqual(r.cmd(b"QUIT"), b"+OK Closing communication channel")
                r.close()

    def test_long_lines_and_a_large_message_relay_unchanged(self):
        long_line = b"Subject: long\r\n\r\n" + b"q" * 100000 + b"\r\n.x\r\n"
        big = mailbox_data.big_message(3 << 20, seed=7)
        self.dc.clear("carol")
        for m in (long_line, big):
            self.dc.add_message("carol", m)
        r = Raw(self.obx.port)
        self.assertEqual(r.login(b"carol~~" + self.modes["pop3s"].encode(), b"secret3"),
                         b"+OK Login OK")
        for i, m in enumerate((long_line, big), 1):
            self.assertEqual(r.cmd(b"RETR %d" % i), b"+OK")
            self.assertTrue(r.data() == mailbox_data.wire(m), f"message {i} differs")
        r.cmd(b"QUIT")
        r.close()
        self.dc.clear("carol")

    def test_curl(self):
        url_user = f"alice~~{self.modes['stls']}".replace(":", "%3A")
        base = f"pop3://{url_user}:secret1@127.0.0.1:{self.obx.port}/"
        out = subprocess.run(["curl", "-sS", "--max-time", "60", base + "1"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(out.stdout, MESSAGES[0])
        out = subprocess.run(["curl", "-sS", "--max-time", "60", base],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(len(out.stdout.splitlines()), 3)
        # A wrong password: curl's login-denied exit code.
        bad = f"pop3://{url_user}:nope@127.0.0.1:{self.obx.port}/"
        out = subprocess.run(["curl", "-sS", "--max-time", "60", bad], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        self.assertEqual(out.returncode, 67, out.stderr)

    def test_fetchmail(self):
        for mode in ("plain", "pop3s"):
            with self.subTest(mode=mode):
                d = tempfile.mkdtemp(prefix="obx-fetchmail-")
                self.addCleanup(shutil.rmtree, d, True)
                out = os.path.join(d, "mbox")
                rc = os.path.join(d, "rc")
                with open(rc, "w") as f:
                    f.write(f'set no syslog\nset idfile "{d}/ids"\n'
                            f"poll 127.0.0.1 service {self.obx.port} protocol pop3 uidl "
                            f"auth password timeout 30\n"
                            f'  user "alice~~{self.modes[mode]}" there with password "secret1" '
                            f'is root here sslproto \'\' keep mda "cat >> {out}"\n')
                os.chmod(rc, 0o600)
                r = subprocess.run(["fetchmail", "-f", rc, "--nodetach"], stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, timeout=120,
                                   env=dict(os.environ, HOME=d))
                self.assertEqual(r.returncode, 0, r.stdout)
                with open(out, "rb") as f:
                    got = f.read().replace(b"\r\n", b"\n")
                for m in MESSAGES:
                    body = m.split(b"\r\n\r\n", 1)[1].replace(b"\r\n", b"\n")
                    self.assertIn(body, got)
                # The ids were kept: a second run finds nothing new.
                r = subprocess.run(["fetchmail", "-f", rc, "--nodetach"], stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, timeout=120,
                                   env=dict(os.environ, HOME=d))
                self.assertEqual(r.returncode, 1, r.stdout)

    # --- failed logins ------------------------------------------------------------------

    def assert_failed_login(self, user, password, host, reply_text, code):
        before = len(self.obx.server_errors())
        r = Raw(self.obx.port)
        self.assertEqual(r.login(user, password), b"-ERR Login failed")
        self.assertTrue(r.closed())
        r.close()
        errors = self.obx.server_errors()[before:]
        self.assertEqual(len(errors), 1, errors)
        fields = errors[0].split(b"\t")
        self.assertEqual(len(fields), 5, errors[0])
        self.assertEqual(fields[1], host)
        self.assertEqual(fields[2], user.split(b"~~")[0])
        self.assertIn(reply_text, fields[3])
        self.assertEqual(fields[4], b"Code:" + code)
        self.assertTrue(self.obx.logged(5, b"Can`t connect to server " + host))
        self.assertTrue(self.obx.logged(4, b"Connecting to server "))

    def test_wrong_password(self):
        self.assert_failed_login(b"alice~~" + self.modes["stls"].encode(), b"wrong",
                                 b"127.0.0.1", b"Authentication failed", b"-ERR")
        trace = self.obx.read("trace.txt")
        self.assertNotIn(b"wrong", trace)
        self.assertIn(b"pass ******", trace)

    def test_unreachable_upstream(self):
        self.assert_failed_login(b"alice~~127.0.0.1:1", b"secret1", b"127.0.0.1",
                                 b"Can`t connect to server", b"")

    def test_reply_with_a_tab_keeps_the_five_error_fields(self):
        self.assert_failed_login(b"tab~~127.0.0.1:%d" % self.fake.port, b"x", b"127.0.0.1",
                                 b"bad password", b"-ERR")
        self.assertEqual(self.obx.server_errors()[-1].split(b"\t")[3], b"bad password")

    def test_port_that_is_not_a_number_ends_the_connection(self):
        r = Raw(self.obx.port)
        self.assertEqual(r.cmd(b"USER alice~~127.0.0.1:pop"), b"+OK Password required")
        r.send(b"PASS secret1\r\n")
        # No answer at all, not even "-ERR Login failed".
        self.assertTrue(r.closed())
        self.assertEqual(r.buf, b"")

    def test_port_out_of_range_is_refused_with_the_reason(self):
        before = len(self.obx.server_errors())
        r = Raw(self.obx.port)
        self.assertEqual(r.login(b"alice~~127.0.0.1:99999999", b"secret1"),
                         b"-ERR Port out of range (1 to 65535)")
        self.assertTrue(r.closed())
        r.close()
        self.assertEqual(len(self.obx.server_errors()), before)

    def test_untrusted_certificate_is_a_failed_login(self):
        untrusted = Obx().start()  # no extra CA: the test certificate is not trusted
        logins = self.dovecot_logins()
        try:
            for mode in ("stls", "pop3s"):
                with self.subTest(mode=mode):
                    r = Raw(untrusted.port)
                    self.assertEqual(r.login(b"alice~~" + self.modes[mode].encode(), b"secret1"),
                                     b"-ERR Login failed")
                    self.assertTrue(r.closed())
            errors = untrusted.server_errors()
            self.assertEqual(len(errors), 2)
            for e in errors:
                fields = e.split(b"\t")
                self.assertIn(b"certificate", fields[3].lower())
                self.assertEqual(fields[4], b"Code:")
            self.assertEqual(untrusted.logged(5), 2)
            # Never a plain-text fallback: Dovecot saw no login at all.
            self.assertEqual(self.dovecot_logins(), logins)
        finally:
            untrusted.cleanup()

    def dovecot_logins(self):
        with open(os.path.join(self.dc.dir, "dovecot.log"), "rb") as f:
            return f.read().count(b"Login: user=<")

    # --- commands -----------------------------------------------------------------------

    def test_dele_then_quit_deletes_upstream(self):
        names = [self.dc.add_message("bob", b"Subject: %d\r\n\r\nbody\r\n" % i) for i in range(3)]
        p = self.pop("bob", "stls")
        self.assertEqual(p.dele(2)[:3], b"+OK")
        with self.assertRaises(poplib.error_proto) as e:
            p.dele(7)
        self.assertEqual(e.exception.args[0], b"-ERR Invalid Message Number")
        self.assertEqual(p.stat()[0], 3)  # fixed at login
        p.quit()
        # Dovecot deletes after it has read QUIT, which the proxy does not wait for.
        deadline = time.time() + 10
        while len(self.dc.message_names("bob")) == 3 and time.time() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.dc.message_names("bob"), sorted([names[0], names[2]]))
        self.dc.clear("bob")

    def test_disconnect_without_quit_deletes_nothing_and_frees_the_session(self):
        self.dc.add_message("carol", b"Subject: keep\r\n\r\nbody\r\n")
        r = Raw(self.obx.port)
        self.assertEqual(r.login(b"carol~~" + self.modes["plain"].encode(), b"secret3"),
                         b"+OK Login OK")
        self.assertEqual(r.cmd(b"DELE 1"), b"+OK")
        r.close()
        # The upstream session ends too (Dovecot logs it as gone without logging out).
        log = os.path.join(self.dc.dir, "dovecot.log")
        deadline = time.time() + 20
        while time.time() < deadline:
            with open(log, "rb") as f:
                text = f.read()
            if b"pop3(carol)" in text and b"Disconnected" in text.split(b"pop3(carol)")[-1]:
                break
            time.sleep(0.1)
        tail = text.split(b"pop3(carol)")[-1]
        self.assertIn(b"Disconnected", tail)
        self.assertNotIn(b"Logged out", tail)
        self.assertEqual(len(self.dc.message_names("carol")), 1)
        self.dc.clear("carol")

    def test_bad_numbers(self):
        r = Raw(self.obx.port)
        r.login(b"alice~~" + self.modes["plain"].encode(), b"secret1")
        for c in (b"LIST 0", b"UIDL 0", b"RETR 0", b"TOP 0 1", b"DELE 0", b"RETR -3", b"RETR"):
            self.assertEqual(r.cmd(c), b"-ERR Invalid Message Number", c)
        self.assertEqual(r.cmd(b"TOP 1"), b"-ERR Invalid Syntax")
        self.assertEqual(r.cmd(b"STAT")[:5], b"+OK 3")
        # A number beyond the mailbox ends the session.
        r.send(b"RETR 4\r\n")
        self.assertTrue(r.closed())
        self.assertEqual(r.buf, b"")

    def test_pipelined_commands_and_unsupported_ones(self):
        r = Raw(self.obx.port)
        r.send(b"CAPA\r\nUSER alice~~" + self.modes["stls"].encode() + b"\r\nPASS secret1\r\n"
               b"STAT\r\nLIST\r\nAUTH PLAIN\r\nLAST\r\nAPOP a b\r\nRETR 1\r\nUIDL 3\r\nXYZ\r\n"
               b"NOOP\r\nQUIT\r\n")
        unknown = b"-ERR Sorry, Unknown Command"
        self.assertEqual(r.line(), unknown)
        self.assertEqual(r.line(), b"+OK Password required")
        self.assertEqual(r.line(), b"+OK Login OK")
        self.assertTrue(r.line().startswith(b"+OK 3 "))
        listing = r.data()
        self.assertTrue(listing.startswith(b"+OK 3 messages ("))
        self.assertEqual(listing.count(b"\r\n"), 5)
        for _ in range(3):
            self.assertEqual(r.line(), unknown)
        self.assertEqual(r.line(), b"+OK")
        self.assertEqual(r.data(), mailbox_data.wire(MESSAGES[0]))
        self.assertEqual(r.line(), b"+OK 3 " + self.names[2].encode())
        self.assertEqual(r.line(), unknown)
        self.assertEqual(r.line(), b"+OK NOOP")
        self.assertEqual(r.line(), b"+OK Closing communication channel")
        self.assertTrue(r.closed())

    def test_garbage_and_huge_lines_lose_only_their_own_connection(self):
        good = self.pop("alice", "plain")
        bad = Raw(self.obx.port)
        bad.send(b"\x00\xff garbage \x01\r\n")
        self.assertEqual(bad.line(), b"-ERR Sorry, Unknown Command")
        try:
            bad.send(b"X" * (1 << 20) + b"\r\n")
        except (BrokenPipeError, ConnectionResetError):
            pass
        self.assertTrue(bad.closed())
        self.assertEqual(good.stat()[0], 3)
        resp, lines, _ = good.retr(3)
        self.assertEqual(joined(lines), MESSAGES[2])
        good.quit()

    def test_reconnects_when_the_upstream_connection_dropped(self):
        p = self.pop("alice", "stls")
        subprocess.run(["doveadm", "-c", os.path.join(self.dc.dir, "dovecot.conf"), "kick", "alice"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        time.sleep(0.3)
        self.assertEqual(p.stat()[0], 3)
        resp, lines, _ = p.retr(1)
        self.assertEqual(joined(lines), MESSAGES[0])
        p.quit()

    def test_scripted_upstream_refusals(self):
        fake = f"127.0.0.1:{self.fake.port}"
        r = Raw(self.obx.port)
        self.assertEqual(r.login(b"refuse~~" + fake.encode(), b"x"), b"+OK Login OK")
        self.assertEqual(r.cmd(b"UIDL 1"), b"+OK 1 id-one")
        self.assertEqual(r.cmd(b"RETR 1"), b"-ERR No such message")
        self.assertEqual(r.cmd(b"TOP 1 0"), b"-ERR No such message")
        self.assertEqual(r.cmd(b"NOOP"), b"+OK NOOP")
        self.assertEqual(r.cmd(b"QUIT"), b"+OK Closing communication channel")
        # A mailbox whose LIST fails is not shown as an empty one.
        r = Raw(self.obx.port)
        self.assertEqual(r.login(b"nolist~~" + fake.encode(), b"x"), b"-ERR Login failed")
        self.assertTrue(r.closed())
        self.assertIn(b"Mailbox locked\tCode:-ERR", self.obx.server_errors()[-1])
        trace = self.obx.read("trace.txt")
        self.assertIn(b"\tProxy state to `trans`\r\n", trace)

    # --- many clients -------------------------------------------------------------------

    def test_twenty_clients_at_once(self):
        for i in range(10):
            self.dc.clear(f"u{i}")
            self.dc.add_message(f"u{i}", b"Subject: u%d\r\n\r\n" % i + b"line %d\r\n" % i * 2000)
        failures = []

        def client(user, expected):
            try:
                p = self.pop(user, "stls")
                got = [joined(p.retr(n)[1]) for n in range(1, p.stat()[0] + 1)]
                p.quit()
                if got != expected:
                    failures.append((user, "content differs"))
            except Exception as e:  # noqa: BLE001
                failures.append((user, repr(e)))

        threads = []
        for i in range(10):
            exp = [b"Subject: u%d\r\n\r\n" % i + b"line %d\r\n" % i * 2000]
            threads.append(threading.Thread(target=client, args=(f"u{i}", exp)))
        for _ in range(10):
            threads.append(threading.Thread(target=client, args=("alice", MESSAGES)))
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
        self.assertEqual(failures, [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
