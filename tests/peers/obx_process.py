"""Runs the real `obx --headless` (OBX_BIN) with its own temporary settings and data."""

import os
import shutil
import subprocess
import tempfile

import dovecot


class Obx:
    def __init__(self, extra_ca=None, settings=None, trace=True):
        self.trace = trace
        self.dir = tempfile.mkdtemp(prefix="obx-proxy-")
        self.port = dovecot.free_port()
        self.extra_ca = extra_ca
        self.settings = {"Binding": f"127.0.0.1:{self.port}", "LogSeparator": "~~"}
        self.settings.update(settings or {})
        self.proc = None

    @property
    def data(self):
        return os.path.join(self.dir, "data", "OBX")

    def start(self):
        cfg = os.path.join(self.dir, "config", "OBX")
        run = os.path.join(self.dir, "run")
        os.makedirs(cfg)
        os.makedirs(self.data)
        os.makedirs(run, mode=0o700)
        lines = ["REGEDIT4", "", r"[HKEY_CURRENT_USER\Software\Ombrix\OBX]"]
        for name, value in self.settings.items():
            if isinstance(value, bool):
                lines.append(f'"{name}"=dword:{int(value):08x}')
            else:
                lines.append(f'"{name}"="{value}"')
        with open(os.path.join(cfg, "registry.reg"), "wb") as f:
            f.write(("\r\n".join(lines) + "\r\n").encode())
        # Tracing is on while the file exists.
        if self.trace:
            open(os.path.join(self.data, "trace.txt"), "wb").close()
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(self.dir, "data"),
                   XDG_CONFIG_HOME=os.path.join(self.dir, "config"), XDG_RUNTIME_DIR=run)
        env.pop("OBX_EXTRA_CA_FILE", None)
        if self.extra_ca:
            env["OBX_EXTRA_CA_FILE"] = self.extra_ca
        self.stderr = open(os.path.join(self.dir, "stderr.txt"), "wb")
        self.proc = subprocess.Popen([os.environ["OBX_BIN"], "--headless"], env=env,
                                     stdout=subprocess.DEVNULL, stderr=self.stderr)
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
            self.stderr.close()

    def cleanup(self):
        self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    def read(self, name):
        path = os.path.join(self.data, name) if name != "stderr.txt" else os.path.join(self.dir, name)
        try:
            with open(path, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""

    def server_errors(self):
        return [l[len(b"obx: server error: "):] for l in self.read("stderr.txt").splitlines()
                if l.startswith(b"obx: server error: ")]

    def events(self):
        """(kind, text) of every event logged so far."""
        out = []
        for line in self.read("evnlog.dat").split(b"\r\n"):
            parts = line.split(b"\t", 3)
            if len(parts) == 4:
                out.append((int(parts[2]), parts[3]))
        return out
