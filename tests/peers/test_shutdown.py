"""Stopping `obx --headless` while something outside hangs: a silent rules service (at a
login and on the timer) or a stalled upstream POP3 server. The program ends at once and
every list file stays as it was."""

import os
import signal
import socket
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mailpeers  # noqa: E402
import obx_process  # noqa: E402

# A stalled peer holds a request for a minute; ending well within that shows nobody waited.
STALL_S = 60
PROMPT_S = 5

RULE_FILES = {
    "rules.dat": "".join(f'R:R{i}=([x-kind] eq "k{i}")\t2\t0000-00-00\r\n' for i in range(51)),
    "ipblock.dat": "I:10.0.0.1=x\t2\t0000-00-00\r\n",
    "subjblock.dat": "S:S1=cheap pills\t2\t0000-00-00\r\n",
    "emlblock.dat": "E:E1=spam@bad.test\t2\t0000-00-00\r\n",
}


def wait_for(predicate, timeout, step=0.05):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() >= deadline:
            return False
        time.sleep(step)
    return True


def terminate(obx):
    """SIGTERM; the seconds until the program has ended (killed after STALL_S)."""
    start = time.monotonic()
    obx.proc.send_signal(signal.SIGTERM)
    try:
        obx.proc.wait(STALL_S)
    except Exception:  # noqa: BLE001
        obx.proc.kill()
        obx.proc.wait()
    took = time.monotonic() - start
    obx.proc = None
    return took


class StalledUpstream:
    """Greets, then never answers."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen()
        self.port = self.sock.getsockname()[1]
        self.conns = []
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            c.sendall(b"+OK stalled server ready\r\n")
            self.conns.append(c)

    def stop(self):
        self.sock.close()
        for c in self.conns:
            c.close()


def start_login(obx, host_port):
    c = socket.create_connection(("127.0.0.1", obx.port), timeout=STALL_S)
    c.recv(1024)
    c.sendall(f"USER alice~~{host_port}\r\nPASS secret\r\n".encode())
    return c


class ShutdownWhileSomethingHangs(unittest.TestCase):
    def setUp(self):
        self.service = mailpeers.ServicePeer()
        self.service.start()
        self.service.script([{"stall": STALL_S}] * 4)
        self.addCleanup(self.service.stop)

    def obx(self, settings):
        base = {"Email": "me@example.test", "ServerLastUpdate": "41", "LocalLastUpdate": 0.0,
                "UpdatePeriod": 1, "HTTPTimeOut": 0, "PreviewMessages": 0, "BeConfigured": 1}
        base.update(settings)
        obx = obx_process.Obx(base, env={"OBX_SERVICE_URL": self.service.url})
        for name, text in RULE_FILES.items():
            obx.write(name, text)
        self.addCleanup(obx.cleanup)
        return obx.start()

    def assertListsIntact(self, obx):
        for name, text in RULE_FILES.items():
            self.assertEqual(obx.read(name), text.encode(), name)

    def test_a_login_waiting_for_the_rules_update(self):
        obx = self.obx({"UpdateBeforeEveryTime": 0})
        client = start_login(obx, "127.0.0.1:9")
        self.addCleanup(client.close)
        self.assertTrue(wait_for(lambda: self.service.requests(), 10), "no update request")
        self.assertLess(terminate(obx), PROMPT_S)
        self.assertListsIntact(obx)
        self.assertIn(b"Ombrix shutdown", obx.read("evnlog.dat"))

    def test_an_update_that_answers_during_shutdown_is_not_applied(self):
        # The answer comes while the program is stopping: applied to lists that shutdown
        # had already written and emptied, it used to leave rules.dat with one line.
        body = "\r\n".join(["+OK", "x", "y", "S9", "R:R99=([x] eq \"y\")\t2\t0000-00-00",
                             "<<<ENDOFRULES>>>"]) + "\r\n"
        self.service.script([{"delay": 2, "status": 200, "body": body}])
        obx = self.obx({"UpdateBeforeEveryTime": 0})
        client = start_login(obx, "127.0.0.1:9")
        self.addCleanup(client.close)
        self.assertTrue(wait_for(lambda: self.service.requests(), 10), "no update request")
        self.assertLess(terminate(obx), PROMPT_S)
        time.sleep(2.5)  # past the answer: nothing may write a list any more
        self.assertListsIntact(obx)

    def test_the_timed_update_waiting_for_the_service(self):
        obx = self.obx({"UpdateBeforeEveryTime": 1})
        self.assertTrue(wait_for(lambda: self.service.requests(), 10), "no update request")
        self.assertLess(terminate(obx), PROMPT_S)
        self.assertListsIntact(obx)

    def test_a_session_waiting_for_a_stalled_upstream_server(self):
        upstream = StalledUpstream()
        self.addCleanup(upstream.stop)
        obx = self.obx({"UpdateBeforeEveryTime": 1, "LocalLastUpdate": 1e9})
        client = start_login(obx, f"127.0.0.1:{upstream.port}")
        self.addCleanup(client.close)
        self.assertTrue(wait_for(lambda: upstream.conns, 10), "no upstream connection")
        time.sleep(0.3)  # the session now waits for the answer to USER
        self.assertLess(terminate(obx), PROMPT_S)
        self.assertListsIntact(obx)


if __name__ == "__main__":
    unittest.main(verbosity=2)
