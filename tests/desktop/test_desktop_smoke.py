"""The real `obx` with a display (Xvfb): splash, shield and proxy come up; a failed
upstream login pops up the server-error window; the tray menu's "Shutdown" (and SIGTERM,
SIGHUP) end it in order. Set OBX_SCREENSHOTS to a folder to keep the screenshots."""

import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import dovecot  # noqa: E402
from obx_process import Obx  # noqa: E402

NEEDED = ("Xvfb", "xdotool", "import")


class Xvfb:
    def __init__(self):
        r, w = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24",
                                      "-nolisten", "tcp"], pass_fds=(w,),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            self.display = ":" + f.readline().strip()

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


def wait_for(what, check, timeout=20.0):
    end = time.time() + timeout
    while time.time() < end:
        value = check()
        if value:
            return value
        time.sleep(0.2)
    raise AssertionError(f"timed out waiting for {what}")


class DesktopCase(unittest.TestCase):
    """The real obx on a display of its own; a test's setUp sets self.obx after this one."""

    def setUp(self):
        self.x = Xvfb()
        self.addCleanup(self.x.stop)
        self.shots = os.environ.get("OBX_SCREENSHOTS") or tempfile.mkdtemp(prefix="obx-shots-")

    def env(self):
        env = self.obx.env()
        env["DISPLAY"] = self.x.display
        env.pop("WAYLAND_DISPLAY", None)
        env.pop("QT_QPA_PLATFORM", None)
        return env

    def start(self):
        self.obx.write_settings()
        with open(os.path.join(self.obx.dir, "stderr.txt"), "ab") as err:
            self.obx.proc = subprocess.Popen([os.environ["OBX_BIN"]], env=self.env(),
                                             stdout=subprocess.DEVNULL, stderr=err)
        dovecot.wait_banner(self.obx.port, timeout=30)

    def xdotool(self, *args, check=True):
        r = subprocess.run(["xdotool", *args], env=self.env(), capture_output=True, text=True,
                           timeout=10)
        if check and r.returncode != 0:
            return ""
        return r.stdout.strip()

    def window(self, name):
        return self.xdotool("search", "--onlyvisible", "--name", name).split("\n")[0]

    def shot(self, name):
        path = os.path.join(self.shots, name)
        subprocess.run(["import", "-window", "root", path], env=self.env(), check=True, timeout=30)
        return path


@unittest.skipUnless(os.environ.get("OBX_BIN"), "OBX_BIN not set")
@unittest.skipUnless(all(shutil.which(t) for t in NEEDED), "needs " + ", ".join(NEEDED))
class DesktopSmokeTest(DesktopCase):
    def setUp(self):
        super().setUp()
        self.obx = Obx(prefix="obx-desktop-", settings={"ShieldX": 900, "ShieldY": 600})
        self.addCleanup(self.obx.cleanup)

    def wait_exit(self):
        try:
            code = self.obx.proc.wait(30)
        finally:
            self.obx.proc = None
        return code

    def test_shield_server_errors_and_shutdown_through_the_menu(self):
        self.start()
        shield = wait_for("the shield", lambda: self.window("^OBX$"))
        self.shot("desktop-start.png")

        # A login whose upstream is not there: the server-error window opens by itself.
        with socket.create_connection(("127.0.0.1", self.obx.port), timeout=10) as s:
            f = s.makefile("rb")
            f.readline()
            s.sendall(f"USER ivan~~127.0.0.1:{dovecot.free_port()}\r\n".encode())
            f.readline()
            s.sendall(b"PASS secret\r\n")
            f.readline()
        wait_for("the server-error window", lambda: self.window("^Ombrix - Server Errors$"))
        self.shot("desktop-server-errors.png")

        # Right button on the shield opens the menu; its last item is "Shutdown".
        geometry = self.xdotool("getwindowgeometry", "--shell", shield)
        g = dict(line.split("=") for line in geometry.splitlines())
        x, y = int(g["X"]) + int(g["WIDTH"]) // 2, int(g["Y"]) + int(g["HEIGHT"]) // 2
        self.xdotool("mousemove", str(x), str(y))
        # A loaded machine may open the menu late: the keys then reach no menu, so try again.
        for attempt in range(3):
            self.xdotool("click", "3")
            time.sleep(1.0 + attempt)
            if attempt == 0:
                self.shot("desktop-menu.png")
            self.xdotool("key", "Up")
            time.sleep(0.3)
            self.xdotool("key", "Return")
            try:
                self.obx.proc.wait(10)
                break
            except subprocess.TimeoutExpired:
                self.xdotool("key", "Escape")
        self.assertEqual(self.wait_exit(), 0)

        events = self.obx.events()
        self.assertIn((0, b"Ombrix started"), events)
        self.assertIn((5, b"Can`t connect to server 127.0.0.1"), events)
        self.assertEqual(events[-1], (1, b"Ombrix shutdown"))
        with open(os.path.join(self.obx.config, "OBX", "registry.reg"), "rb") as f:
            hive = f.read()
        self.assertIn(b'"ShieldX"=dword:', hive)

    def test_signals_shut_down_in_order(self):
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal=sig.name):
                self.start()
                wait_for("the shield", lambda: self.window("^OBX$"))
                self.obx.proc.send_signal(sig)
                self.assertEqual(self.wait_exit(), 0)
                self.assertEqual(self.obx.events()[-1], (1, b"Ombrix shutdown"))


if __name__ == "__main__":
    unittest.main()
