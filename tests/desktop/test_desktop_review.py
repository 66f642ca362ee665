"""The real `obx` with a display (Xvfb) and "Preview Headers" on: a mail client's login
with new mail waits until the preview window, shown by its timer, is applied; the client
then gets its mail. Set OBX_SCREENSHOTS to a folder to keep the screenshots."""

import os
import shutil
import socket
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "peers"))
sys.path.insert(0, HERE)
import dovecot  # noqa: E402
from obx_process import Obx  # noqa: E402
from test_desktop_smoke import NEEDED, DesktopCase, wait_for  # noqa: E402


@unittest.skipUnless(os.environ.get("OBX_BIN"), "OBX_BIN not set")
@unittest.skipUnless(all(shutil.which(t) for t in NEEDED), "needs " + ", ".join(NEEDED))
class DesktopPreviewTest(DesktopCase):
    def setUp(self):
        super().setUp()
        self.dc = dovecot.Dovecot()
        self.dc.start()
        self.addCleanup(self.dc.stop)
        for i in range(2):
            self.dc.add_message("alice", b"From: s%d@x.test\r\nSubject: new %d\r\n\r\nbody\r\n"
                                % (i, i))
        self.obx = Obx(prefix="obx-desktop-", extra_ca=self.dc.ca_file,
                       settings={"ShieldX": 900, "ShieldY": 600, "PreviewMessages": 1,
                                 "FilterLevel": 2})
        self.addCleanup(self.obx.cleanup)

    def test_a_login_waits_for_the_preview_window(self):
        self.start()
        self.addCleanup(lambda: self.obx.proc and self.obx.proc.kill())
        wait_for("the shield", lambda: self.window("^OBX$"))

        s = socket.create_connection(("127.0.0.1", self.obx.port), timeout=60)
        self.addCleanup(s.close)
        f = s.makefile("rb")
        f.readline()
        s.sendall(f"USER alice~~127.0.0.1:{self.dc.plain_port}\r\n".encode())
        f.readline()
        s.sendall(b"PASS secret1\r\n")
        reply = []
        reader = threading.Thread(target=lambda: reply.append(f.readline()))
        reader.start()

        try:
            preview = wait_for("the preview window", lambda: self.window("^Preview Headers$"), 30)
        except AssertionError:
            self.shot("desktop-no-preview.png")
            raise AssertionError("no preview window; the login's reply: %r, trace: %r" % (
                reply, self.obx.read("trace.txt")[-3000:]))
        time.sleep(1.5)
        self.assertEqual(reply, [], "the login went on without the preview")
        self.shot("desktop-preview.png")

        # "Apply" at the window's bottom right: nothing marked, the mail stays.
        geometry = self.xdotool("getwindowgeometry", "--shell", preview)
        g = dict(line.split("=") for line in geometry.splitlines())
        x = int(g["X"]) + int(g["WIDTH"]) - 50
        y = int(g["Y"]) + int(g["HEIGHT"]) - 22
        for attempt in range(3):
            self.xdotool("mousemove", str(x), str(y))
            self.xdotool("click", "1")
            reader.join(5 + 5 * attempt)
            if not reader.is_alive():
                break
        self.assertFalse(reader.is_alive(), "the preview did not let the login go on")
        self.assertTrue(reply[0].startswith(b"+OK"), reply)
        s.sendall(b"STAT\r\n")
        self.assertTrue(f.readline().startswith(b"+OK 2 "))
        s.sendall(b"QUIT\r\n")
        f.readline()
        wait_for("the preview window to go", lambda: not self.window("^Preview Headers$"))

        self.obx.proc.terminate()
        self.assertEqual(self.obx.proc.wait(30), 0)
        self.obx.proc = None


if __name__ == "__main__":
    unittest.main()
