"""A running obx proxy for the check tests: its own config hive, data folder and port."""

import os
import subprocess
import time

import obx_process


def ole_date(seconds):
    """An OLE Automation date (local time) of a Unix time."""
    t = time.localtime(seconds)
    return (seconds + t.tm_gmtoff) / 86400.0 + 25569.0


class Obx(obx_process.Obx):
    """A proxy set up for the spam check: filter level 2, no rule update at login."""

    DEFAULTS = {"LogSeparator": "~~", "FilterLevel": 2, "BeConfigured": 1, "DeleteAfter": 0,
                "UpdateBeforeEveryTime": 1}

    def __init__(self, settings=None, env=None):
        super().__init__(settings, env, trace=False, prefix="obx-check-")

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

    key = "127.0.0.3.alice"  # the account key the tests look at (host, "_" port, ".", login)

    def state_file(self, suffix, key=None):
        path = os.path.join(self.state, (key or self.key) + suffix)
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def events(self):
        """(kind, text) of every event-log line."""
        return [(kind, text.decode("cp1251")) for kind, text in super().events()]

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
