"""`obx --show WINDOW` asks the running copy (under Xvfb) to open that window and ends at
once; with no copy running it says so and ends non-zero."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

OBX = os.environ.get("OBX_BIN", "")


def have(tool):
    return shutil.which(tool) is not None


@unittest.skipUnless(OBX and have("Xvfb") and have("xdotool"), "needs OBX_BIN, Xvfb and xdotool")
class ShowWindow(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="obx-show-")
        run = os.path.join(self.root, "run")
        os.makedirs(run, mode=0o700)
        self.env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(self.root, "cfg"),
                        XDG_DATA_HOME=os.path.join(self.root, "data"), XDG_RUNTIME_DIR=run,
                        DISPLAY=":%d" % (200 + os.getpid() % 500), LANG="en_US.UTF-8",
                        DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent",
                        ASAN_OPTIONS="detect_leaks=0")
        self.env.pop("WAYLAND_DISPLAY", None)
        self.xvfb = subprocess.Popen(["Xvfb", self.env["DISPLAY"], "-screen", "0", "1280x800x24"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)
        self.app = None

    def tearDown(self):
        for p in (self.app, self.xvfb):
            if p and p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
        shutil.rmtree(self.root, ignore_errors=True)

    def show(self, what):
        return subprocess.run([OBX, "--show", what], env=self.env, capture_output=True, timeout=30)

    def visible(self, title):
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title],
                           env=self.env, capture_output=True)
        return r.returncode == 0 and r.stdout.strip() != b""

    def test_without_a_running_copy(self):
        r = self.show("settings")
        self.assertNotEqual(r.returncode, 0)
        self.assertIn(b"no running copy", r.stderr)

    def test_opens_windows_of_the_running_copy(self):
        self.app = subprocess.Popen([OBX], env=self.env, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
        deadline = time.time() + 30
        while time.time() < deadline:
            r = self.show("about")
            if r.returncode == 0:
                break
            time.sleep(0.5)
        self.assertEqual(r.returncode, 0, r.stderr)
        for title in ("About Veltmark",):
            for _ in range(40):
                if self.visible(title):
                    break
                time.sleep(0.25)
            self.assertTrue(self.visible(title), title)
        r = self.show("settings")
        self.assertEqual(r.returncode, 0)
        for _ in range(40):
            if self.visible("Ombrix Settings"):
                break
            time.sleep(0.25)
        self.assertTrue(self.visible("Ombrix Settings"))
        # A second plain start still ends at once.
        r = subprocess.run([OBX], env=self.env, capture_output=True, timeout=30)
        self.assertEqual(r.returncode, 0)


if __name__ == "__main__":
    unittest.main()
