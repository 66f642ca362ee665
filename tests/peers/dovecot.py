"""A private Dovecot POP3 server for tests: its own config, users and maildirs in a temp
folder, a plain listener (offering STLS) and a POP3S listener, on free loopback ports.

    with Dovecot() as dc:
        dc.add_message("alice", b"Subject: hi\\r\\n\\r\\nbody\\r\\n")
        dc.plain_port (127.0.0.1 with STLS, 127.0.0.3 without TLS),
        dc.pop3s_host, dc.pop3s_port (995), dc.ca_file
"""

import os
import signal
import socket
import sys
import subprocess
import tempfile
import random
import time
import shutil

MAIL_UID = 8  # Debian's built-in "mail" user; Dovecot refuses root as the mail user
MAIL_GID = 8


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def free_pop3s_address():
    rnd = random.Random(os.getpid() ^ int(time.time() * 1000))
    for _ in range(50):
        host = f"127.{rnd.randint(1, 254)}.{rnd.randint(0, 254)}.{rnd.randint(1, 254)}"
        try:
            with socket.socket() as s:
                s.bind((host, 995))
            return host, 995
        except OSError:
            continue
    raise RuntimeError("no free loopback address for port 995")


def wait_banner(port, host="127.0.0.1", timeout=10.0, tls=False, process=None):
    """Waits for the server's greeting; gives up early when its process has ended."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        if process is not None and process.poll() is not None:
            raise RuntimeError(f"server on {host}:{port} ended with status {process.returncode}")
        try:
            with socket.create_connection((host, port), timeout=1) as s:
                if tls:
                    return True
                if s.recv(100).startswith(b"+OK"):
                    return True
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"no POP3 banner on {host}:{port}")


def stop_process(proc):
    """SIGTERM to the process itself, SIGKILL after 5 s."""
    if proc.poll() is not None:
        return
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def make_cert(folder, cn="localhost", san="DNS:localhost,IP:127.0.0.1"):
    cert = os.path.join(folder, "cert.pem")
    key = os.path.join(folder, "key.pem")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "3650",
         "-subj", f"/CN={cn}", "-addext", f"subjectAltName={san}",
         "-keyout", key, "-out", cert],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


class Dovecot:
    def __init__(self, users=None, max_user_connections=None):
        """max_user_connections: sessions one user may hold at once from one address
        (Dovecot's own default, 10, when None)."""
        self.users = users or {"alice": "secret1", "bob": "secret2"}
        self.max_user_connections = max_user_connections
        self.dir = tempfile.mkdtemp(prefix="obx-dovecot-")
        os.chmod(self.dir, 0o755)
        self.plain_port = free_port()
        # Implicit TLS is told by port 995: give it a loopback address of its own.
        self.pop3s_host, self.pop3s_port = free_pop3s_address()
        self.proc = None
        self._counter = 0

    # The server's own certificate doubles as the CA the tests trust.
    @property
    def ca_file(self):
        return self.cert

    def maildir(self, user):
        return os.path.join(self.dir, "mail", user)

    def start(self):
        # A port picked as free can be taken by a parallel test before Dovecot binds it:
        # then it starts again on other ports.
        for attempt in range(3):
            try:
                return self._start_once()
            except RuntimeError as e:
                try:
                    with open(os.path.join(self.dir, "dovecot.log"), errors="replace") as f:
                        tail = f.read()[-600:]
                except OSError:
                    tail = ""
                sys.stderr.write(f"dovecot did not start ({e}); its log ends:\n{tail}\n")
                if attempt == 2:
                    self.stop()
                    raise
                self.plain_port = free_port()
                self.pop3s_host, self.pop3s_port = free_pop3s_address()

    def _start_once(self):
        d = self.dir
        self.cert, key = make_cert(d, san=f"DNS:localhost,IP:127.0.0.1,IP:{self.pop3s_host}")
        os.chmod(key, 0o600)
        passwd = os.path.join(d, "passwd")
        with open(passwd, "w") as f:
            for user, password in self.users.items():
                f.write(f"{user}:{{PLAIN}}{password}:{MAIL_UID}:{MAIL_GID}::{d}/home/{user}::\n")
        for user in self.users:
            for sub in ("new", "cur", "tmp"):
                os.makedirs(os.path.join(self.maildir(user), sub), exist_ok=True)
            os.makedirs(os.path.join(d, "home", user), exist_ok=True)
        self._chown_tree(os.path.join(d, "mail"))
        self._chown_tree(os.path.join(d, "home"))
        conf = os.path.join(d, "dovecot.conf")
        limit = ""
        if self.max_user_connections:
            limit = f"mail_max_userip_connections = {self.max_user_connections}\n"
        with open(conf, "w") as f:
            f.write(f"""instance_name = obx-test-{os.getpid()}-{self.plain_port}
base_dir = {d}/run
state_dir = {d}/state
log_path = {d}/dovecot.log
protocols = pop3
# 127.0.0.1: STLS offered; 127.0.0.2: a name the certificate does not carry;
# 127.0.0.3: no TLS at all.
listen = 127.0.0.1, 127.0.0.2, 127.0.0.3
ssl = yes
ssl_cert = <{self.cert}
ssl_key = <{key}
disable_plaintext_auth = no
auth_mechanisms = plain login
passdb {{
  driver = passwd-file
  args = scheme=PLAIN username_format=%u {passwd}
}}
userdb {{
  driver = passwd-file
  args = username_format=%u {passwd}
}}
mail_location = maildir:{d}/mail/%u
mail_uid = mail
mail_gid = mail
first_valid_uid = {MAIL_UID}
first_valid_gid = {MAIL_GID}
pop3_uidl_format = %g
{limit}# Wrong-password tests must not slow down the logins after them.
auth_failure_delay = 0
service anvil {{
  unix_listener anvil-auth-penalty {{
    mode = 0
  }}
}}
local 127.0.0.3 {{
  ssl = no
}}
service pop3-login {{
  inet_listener pop3 {{
    port = {self.plain_port}
  }}
  inet_listener pop3s {{
    address = {self.pop3s_host}
    port = {self.pop3s_port}
    ssl = yes
  }}
}}
""")
        self.proc = subprocess.Popen(["dovecot", "-F", "-c", conf],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_banner(self.plain_port, process=self.proc)
        except Exception:
            stop_process(self.proc)
            self.proc = None
            raise
        return self

    def _chown_tree(self, top):
        for root, dirs, files in os.walk(top):
            os.chown(root, MAIL_UID, MAIL_GID)
            for name in files:
                os.chown(os.path.join(root, name), MAIL_UID, MAIL_GID)

    def add_message(self, user, data, name=None):
        """Puts one message (bytes, CR LF lines) into the user's maildir; returns its name,
        which is also its UIDL."""
        self._counter += 1
        name = name or f"{1700000000 + self._counter}.M{self._counter}P1.obxtest"
        # Maildir keeps LF line ends; Dovecot sends CR LF.
        path = os.path.join(self.maildir(user), "new", name)
        with open(path, "wb") as f:
            f.write(data.replace(b"\r\n", b"\n"))
        os.chown(path, MAIL_UID, MAIL_GID)
        os.chmod(path, 0o600)
        return name

    def message_names(self, user):
        names = []
        for sub in ("new", "cur"):
            for n in os.listdir(os.path.join(self.maildir(user), sub)):
                names.append(n.split(":")[0])
        return sorted(names)

    def clear(self, user):
        for sub in ("new", "cur"):
            folder = os.path.join(self.maildir(user), sub)
            for n in os.listdir(folder):
                os.remove(os.path.join(folder, n))

    def run_test_binary(self, testcase, exe, **extra_env):
        """Runs a C++ peer test binary against this server (its port, mail folder and CA in
        the environment, windows offscreen) and fails testcase unless every test ran and
        passed."""
        env = dict(os.environ, OBX_DOVECOT_PORT=str(self.plain_port),
                   OBX_DOVECOT_MAIL=os.path.join(self.dir, "mail"),
                   OBX_EXTRA_CA_FILE=self.ca_file, QT_QPA_PLATFORM="offscreen")
        env.pop("OBX_SERVICE_URL", None)
        env.update(extra_env)
        r = subprocess.run([exe], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           timeout=300)
        out = r.stdout.decode(errors="replace")
        testcase.assertEqual(r.returncode, 0, out)
        testcase.assertNotIn("[  SKIPPED", out)

    def stop(self):
        if self.proc:
            stop_process(self.proc)
            self.proc = None
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
