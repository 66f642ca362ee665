"""`cmake --install` of the build places the program, its pictures, the menu entry, the
icons and the systemd user unit."""

import os
import shutil
import subprocess
import tempfile
import unittest



@unittest.skipUnless(os.environ.get("OBX_BUILD_DIR"), "OBX_BUILD_DIR not set")
class InstallTest(unittest.TestCase):
    def setUp(self):
        self.prefix = tempfile.mkdtemp(prefix="obx-install-")
        self.addCleanup(shutil.rmtree, self.prefix, True)
        subprocess.run(["cmake", "--install", os.environ["OBX_BUILD_DIR"], "--prefix", self.prefix],
                       check=True, capture_output=True, timeout=120)

    def path(self, *parts):
        return os.path.join(self.prefix, *parts)

    def test_the_files_of_a_desktop_program(self):
        for rel in ["bin/obx", "share/obx/images/shield.gif", "share/obx/res/splash.gif",
                    "share/obx/res/hint.gif", "share/obx/res/about.gif", "share/obx/res/state0.png",
                    "share/obx/res/state1.png", "share/obx/res/kind8.png",
                    "share/obx/langs/english.lng", "share/obx/langs/russian.lng",
                    "share/obx/langs/default.lng",
                    "share/applications/obx.desktop", "share/icons/hicolor/48x48/apps/obx.png",
                    "share/icons/hicolor/256x256/apps/obx.png", "lib/systemd/user/obx.service"]:
            with self.subTest(rel):
                self.assertTrue(os.path.exists(self.path(rel)))
        unit = open(self.path("lib/systemd/user/obx.service")).read()
        self.assertIn(f"ExecStart={self.path('bin/obx')} --headless\n", unit)
        if shutil.which("desktop-file-validate"):
            r = subprocess.run(["desktop-file-validate", self.path("share/applications/obx.desktop")],
                               capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_the_installed_program_runs(self):
        r = subprocess.run([self.path("bin/obx"), "--version"], capture_output=True, text=True,
                           timeout=30)
        self.assertEqual(r.returncode, 0)
        self.assertTrue(r.stdout.startswith("obx "))

if __name__ == "__main__":
    unittest.main()
