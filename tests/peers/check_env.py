"""A running obx proxy for the check tests: its own config hive, data folder and port."""

import os
import shutil
import struct
import subprocess
import tempfile
import time

import dovecot

SETTINGS_KEY = r"HKEY_CURRENT_USER\Software\Ombrix\OBX"


def ole_date(seconds):
    """An OLE Automation date (local time) of a Unix time."""
    t = time.localtime(seconds)
    return (seconds + t.tm_gmtoff) / 86400.0 + 25569.0


class Obx:
    """settings: ints and bools as dwords, floats as 8-byte dates, the rest as strings.
    env: extra environment of the program (such as OBX_SERVICE_URL)."""

    def __init__(self, settings=None, env=None):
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
        self.extra_env = env or {}
        self.proc = None

    def env(self):
        env = dict(os.environ, XDG_DATA_HOME=self.data, XDG_CONFIG_HOME=self.config,
                   XDG_RUNTIME_DIR=os.path.join(self.dir, "run"))
        for name in ("http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"):
            env.pop(name, None)
        env.update(self.extra_env)
        return env

    def write_settings(self):
        lines = ["REGEDIT4", "", f"[{SETTINGS_KEY}]"]
        for name, value in self.settings.items():
            if isinstance(value, int):
                lines.append(f'"{name}"=dword:{value:08x}')
            elif isinstance(value, float):
                data = ",".join("%02x" % b for b in struct.pack("<d", value))
                lines.append(f'"{name}"=hex:{data}')
            else:
                text = str(value).replace("\\", "\\\\").replace('"', '\\"')
                lines.append(f'"{name}"="{text}"')
        with open(os.path.join(self.config, "OBX", "registry.reg"), "w", newline="") as f:
            f.write("\r\n".join(lines) + "\r\n")

    def saved_settings(self):
        """The values of the settings file as the program last wrote it: strings, ints,
        and bytes for binary values."""
        with open(os.path.join(self.config, "OBX", "registry.reg"), "rb") as f:
            text = f.read().decode("cp1251").replace("\\\r\n", "")
        out = {}
        for line in text.split("\r\n"):
            if not line.startswith('"') or '"=' not in line:
                continue
            name, value = line[1:].split('"=', 1)
            if value.startswith('"'):
                out[name] = value[1:-1].replace('\\"', '"').replace("\\\\", "\\")
            elif value.startswith("dword:"):
                out[name] = int(value[6:], 16)
            elif value.startswith("hex:"):
                out[name] = bytes(int(b, 16) for b in value[4:].replace(" ", "").split(",") if b)
        return out

    def write(self, name, text):
        with open(os.path.join(self.obx, name), "wb") as f:
            f.write(text if isinstance(text, bytes) else text.encode("cp1251"))

    def start(self):
        self.write_settings()
        with open(os.path.join(self.dir, "stderr.txt"), "ab") as err:
            self.proc = subprocess.Popen([os.environ["OBX_BIN"], "--headless"], env=self.env(),
                                         stdout=subprocess.DEVNULL, stderr=err)
        try:
            dovecot.wait_banner(self.port)
        except Exception:
            self.stop()
            raise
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
