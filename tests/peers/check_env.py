"""A running obx proxy for the check tests: its own config hive, data folder and port."""

import os
import socket
import subprocess
import tempfile
import time
import shutil

import dovecot

SETTINGS_KEY = r"HKEY_CURRENT_USER\Software\Ombrix\OBX"


class Obx:
    def __init__(self, settings=None):
        self.dir = tempfile.mkdtemp(prefix="obx-check-")
        self.port = dovecot.free_port()
        self.data = os.path.join(self.dir, "data")
        self.obx = os.path.join(self.data, "OBX")
        self.state = os.path.join(self.obx, "DATA")
        self.config = os.path.join(self.dir, "config")
        os.makedirs(self.state)
        os.makedirs(os.path.join(self.config, "OBX"))
        os.makedirs(os.path.join(self.dir, "run"))
        self.settings = {"Binding": f"127.0.0.1:{self.port}", "LogSeparator": "~~",
                         "FilterLevel": 2, "BeConfigured": 1, "DeleteAfter": 0,
                         "UpdateBeforeEveryTime": 1}
        self.settings.update(settings or {})
        self.proc = None

    def env(self):
        return dict(os.environ, XDG_DATA_HOME=self.data, XDG_CONFIG_HOME=self.config,
                    XDG_RUNTIME_DIR=os.path.join(self.dir, "run"))

    def write_settings(self):
        lines = ["REGEDIT4", "", f"[{SETTINGS_KEY}]"]
        for name, value in self.settings.items():
            if isinstance(value, int):
                lines.append(f'"{name}"=dword:{value:08x}')
            else:
                lines.append(f'"{name}"="{value}"')
        with open(os.path.join(self.config, "OBX", "registry.reg"), "w", newline="") as f:
            f.write("\r\n".join(lines) + "\r\n")

    def write(self, name, text):
        with open(os.path.join(self.obx, name), "wb") as f:
            f.write(text if isinstance(text, bytes) else text.encode("cp1251"))

    def start(self):
        self.write_settings()
        self.proc = subprocess.Popen([os.environ["OBX_BIN"], "--headless"], env=self.env(),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        dovecot.wait_banner(self.port)
        return self

    def stop(self):
        if self.proc:
            dovecot.stop_process(self.proc)
            self.proc = None

    def cleanup(self):
        self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    def state_file(self, suffix, key="127.0.0.3.alice"):
        path = os.path.join(self.state, key + suffix)
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def events(self):
        """(kind, text) of every event-log line."""
        path = os.path.join(self.obx, "evnlog.dat")
        if not os.path.exists(path):
            return []
        out = []
        with open(path, "rb") as f:
            for line in f.read().split(b"\r\n"):
                parts = line.split(b"\t", 3)
                if len(parts) == 4:
                    out.append((int(parts[2]), parts[3].decode("cp1251")))
        return out

    def judge(self, message_path):
        r = subprocess.run([os.environ["OBX_BIN"], "--judge", message_path], env=self.env(),
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        return r.returncode, r.stdout.decode()


def top_count(dc):
    """TOP commands Dovecot served, from the "top=N/bytes" of its logout lines."""
    import re
    path = os.path.join(dc.dir, "dovecot.log")
    with open(path, errors="replace") as f:
        return sum(int(m.group(1)) for m in re.finditer(r"top=(\d+)/", f.read()))
