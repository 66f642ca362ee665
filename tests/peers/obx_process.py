"""Runs the real `obx --headless` (OBX_BIN) with its own settings hive, data folder and port.

With OBX_TEST_LOCALE set (a locale whose decimal separator is ",", such as ru_RU.UTF-8)
the program runs under that locale, made with localedef when the system lacks it, and a
module that sets `load_tests = obx_process.load_tests` runs only its tests marked
@obx_process.numbers."""

import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest

import dovecot

SETTINGS_KEY = r"HKEY_CURRENT_USER\Software\Ombrix\OBX"
COMMA_LOCALE = os.environ.get("OBX_TEST_LOCALE", "")


def numbers(test):
    """Marks a test (method or class) that makes the program read or write numbers."""
    test.obx_numbers = True
    return test


def load_tests(loader, tests, pattern):
    """Under OBX_TEST_LOCALE keeps only the tests marked @numbers."""
    if not COMMA_LOCALE:
        return tests

    def marked(t):
        method = getattr(t, getattr(t, "_testMethodName", ""), None)
        return getattr(type(t), "obx_numbers", False) or getattr(method, "obx_numbers", False)

    def keep(suite):
        out = unittest.TestSuite()
        for t in suite:
            if isinstance(t, unittest.TestSuite):
                out.addTests(keep(t))
            elif marked(t):
                out.addTest(t)
        return out
    return keep(tests)


def _locale_works(name, locpath):
    env = dict(os.environ, LC_ALL=name)
    env.pop("LOCPATH", None)
    if locpath:
        env["LOCPATH"] = locpath
    r = subprocess.run(["locale", "decimal_point"], env=env, capture_output=True, timeout=30)
    return r.returncode == 0 and not r.stderr and r.stdout.strip() == b","


def _make_locale(name, folder):
    """localedef into a private folder, then one rename into place: tests running at once
    never see half a locale."""
    target = os.path.join(folder, name)
    if os.path.exists(os.path.join(target, "LC_NUMERIC")):
        return
    os.makedirs(folder, exist_ok=True)
    tmp = tempfile.mkdtemp(prefix=".make-", dir=folder)
    try:
        source, _, charmap = name.partition(".")
        made = os.path.join(tmp, name)
        subprocess.run(["localedef", "-i", source, "-f", charmap or "UTF-8", made],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
        if os.path.exists(os.path.join(made, "LC_NUMERIC")):
            try:
                os.rename(made, target)
            except OSError:
                pass  # another test made it first
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


_locale_env = None


def locale_env():
    """The environment that puts the program under OBX_TEST_LOCALE ({} without it). Skips
    the test when the locale can neither be found nor made."""
    global _locale_env
    if not COMMA_LOCALE:
        return {}
    if _locale_env is None:
        _locale_env = False
        # The numbers of that locale, the messages in English as the tests read them.
        base = {"LANG": COMMA_LOCALE, "LC_ALL": COMMA_LOCALE, "LANGUAGE": "en"}
        if _locale_works(COMMA_LOCALE, None):
            _locale_env = base
        else:
            folder = os.environ.get("OBX_TEST_LOCALES") or os.path.join(
                tempfile.gettempdir(), "obx-test-locales-%d" % os.getuid())
            _make_locale(COMMA_LOCALE, folder)
            if _locale_works(COMMA_LOCALE, folder):
                _locale_env = dict(base, LOCPATH=folder)
    if _locale_env is False:
        raise unittest.SkipTest(f"locale {COMMA_LOCALE} cannot be made")
    return dict(_locale_env)


class Obx:
    """settings: ints and bools as dwords, floats as 8-byte dates, the rest as strings.
    env: extra environment of the program (such as OBX_SERVICE_URL). extra_ca: a PEM file
    the program trusts besides the system's certificates. trace: create trace.txt."""

    DEFAULTS = {"LogSeparator": "~~"}

    def __init__(self, settings=None, env=None, extra_ca=None, trace=True, prefix="obx-proxy-"):
        self.dir = tempfile.mkdtemp(prefix=prefix)
        self.port = dovecot.free_port()
        self.data_home = os.path.join(self.dir, "data")
        self.obx = os.path.join(self.data_home, "OBX")
        self.state = os.path.join(self.obx, "DATA")
        self.config = os.path.join(self.dir, "config")
        os.makedirs(self.state)
        os.makedirs(os.path.join(self.config, "OBX"))
        os.makedirs(os.path.join(self.dir, "run"), mode=0o700)
        self.settings = {"Binding": f"127.0.0.1:{self.port}", **self.DEFAULTS}
        self.settings.update(settings or {})
        self.extra_env = dict(env or {})
        if extra_ca:
            self.extra_env["OBX_EXTRA_CA_FILE"] = extra_ca
        self.trace = trace
        self.proc = None

    @property
    def data(self):
        """The program's "OBX" data folder."""
        return self.obx

    def env(self):
        env = dict(os.environ, XDG_DATA_HOME=self.data_home, XDG_CONFIG_HOME=self.config,
                   XDG_RUNTIME_DIR=os.path.join(self.dir, "run"))
        for name in ("OBX_EXTRA_CA_FILE", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"):
            env.pop(name, None)
        env.update(locale_env())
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

    def write(self, name, text):
        with open(os.path.join(self.obx, name), "wb") as f:
            f.write(text if isinstance(text, bytes) else text.encode("cp1251"))

    preexec = None  # runs in the child before obx starts

    def start(self):
        self.write_settings()
        # Tracing is on while the file exists.
        if self.trace:
            open(os.path.join(self.obx, "trace.txt"), "ab").close()
        with open(os.path.join(self.dir, "stderr.txt"), "ab") as err:
            self.proc = subprocess.Popen([os.environ["OBX_BIN"], "--headless"], env=self.env(),
                                         stdout=subprocess.DEVNULL, stderr=err,
                                         preexec_fn=self.preexec)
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

    def read(self, name):
        """A file of the data folder ("stderr.txt": the program's standard error); b"" when missing."""
        path = os.path.join(self.dir if name == "stderr.txt" else self.obx, name)
        try:
            with open(path, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""

    def server_errors(self):
        return [l[len(b"obx: server error: "):] for l in self.read("stderr.txt").splitlines()
                if l.startswith(b"obx: server error: ")]

    def events(self):
        """(kind, text as bytes) of every event-log line."""
        out = []
        for line in self.read("evnlog.dat").split(b"\r\n"):
            parts = line.split(b"\t", 3)
            if len(parts) == 4:
                out.append((int(parts[2]), parts[3]))
        return out

    def logged(self, kind, text=None):
        """How many events of the kind (with the text, when given) were logged: a line that
        counts its repeats ("text (N times)") stands for N of them."""
        total = 0
        for k, t in self.events():
            if k != kind:
                continue
            pattern = r"(.*) \((\d+) times\)"
            m = re.fullmatch(pattern.encode() if isinstance(t, bytes) else pattern, t, re.S)
            n = 1
            if m:
                t, n = m.group(1), int(m.group(2))
            if text is None or t == text:
                total += n
        return total
