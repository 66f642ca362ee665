"""Real peers for the service tests, each on 127.0.0.1 on a free port.

- SmtpPeer: an aiosmtpd server (optionally requiring AUTH LOGIN) that stores every message
  as NNNN.eml and its envelope (MAIL FROM, RCPT TO, authenticated user) as NNNN.json.
- ProxyPeer: tinyproxy in the foreground, optionally with BasicAuth.
- ServicePeer: a stand-in for the maker's service; it answers from a script the test
  writes (script.json: a list of {"status", "body"} or {"drop": true} or {"stall": s} or
  {"endless": true} (a body that never ends))
  and records every request as req-NNNN.json.

Run as a program (`mailpeers.py smtp|service ...`) it is the peer process itself.
"""

import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

PYTHON = "/usr/bin/python3"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, proc, timeout=10.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if proc.poll() is not None:
            raise RuntimeError("peer exited with %s" % proc.returncode)
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("peer did not listen on %d" % port)


class Peer:
    """A child process started on a free port and stopped by its own PID."""

    def __init__(self, workdir=None):
        self.dir = workdir or tempfile.mkdtemp(prefix="obx-peer-")
        self.port = free_port()
        self.proc = None

    def _start(self, argv):
        log = open(os.path.join(self.dir, "peer.log"), "ab")
        self.proc = subprocess.Popen(argv, stdout=log, stderr=log, stdin=subprocess.DEVNULL)
        log.close()
        wait_port(self.port, self.proc)
        return self

    def stop(self):
        if self.proc is None or self.proc.poll() is not None:
            return
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


class SmtpPeer(Peer):
    """starttls=True: the server offers STARTTLS with a self-signed certificate."""

    def __init__(self, user=None, password=None, workdir=None, starttls=False):
        super().__init__(workdir)
        self.user, self.password, self.starttls = user, password, starttls

    def start(self):
        argv = [PYTHON, os.path.abspath(__file__), "smtp", str(self.port), self.dir]
        if self.starttls:
            key, cert = os.path.join(self.dir, "key.pem"), os.path.join(self.dir, "cert.pem")
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                            "-days", "2", "-subj", "/CN=localhost", "-keyout", key,
                            "-out", cert], check=True, capture_output=True)
        argv += [self.user or "", self.password or ""]
        return self._start(argv)

    def messages(self):
        """[(envelope dict, message bytes)] in the order received."""
        out = []
        for name in sorted(os.listdir(self.dir)):
            if name.endswith(".json"):
                with open(os.path.join(self.dir, name)) as f:
                    env = json.load(f)
                with open(os.path.join(self.dir, name[:-5] + ".eml"), "rb") as f:
                    out.append((env, f.read()))
        return out


class ProxyPeer(Peer):
    def __init__(self, user=None, password=None, workdir=None):
        super().__init__(workdir)
        self.user, self.password = user, password

    def start(self):
        conf = os.path.join(self.dir, "tinyproxy.conf")
        lines = ["Port %d" % self.port, "Listen 127.0.0.1", "Allow 127.0.0.1",
                 "Timeout 30", "LogLevel Info", "MaxClients 20"]
        if os.geteuid() == 0:
            lines += ["User nobody", "Group nogroup"]
        if self.user is not None:
            lines.append("BasicAuth %s %s" % (self.user, self.password))
        with open(conf, "w") as f:
            f.write("\n".join(lines) + "\n")
        return self._start(["tinyproxy", "-d", "-c", conf])


class ServicePeer(Peer):
    def start(self):
        self.script([])
        return self._start([PYTHON, os.path.abspath(__file__), "service", str(self.port),
                            self.dir])

    @property
    def url(self):
        return "http://127.0.0.1:%d" % self.port

    def script(self, answers):
        tmp = os.path.join(self.dir, "script.json.tmp")
        with open(tmp, "w") as f:
            json.dump(answers, f)
        os.replace(tmp, os.path.join(self.dir, "script.json"))

    def requests(self):
        out = []
        for name in sorted(os.listdir(self.dir)):
            if name.startswith("req-") and name.endswith(".json"):
                with open(os.path.join(self.dir, name)) as f:
                    out.append(json.load(f))
        return out

    def clear_requests(self):
        for name in os.listdir(self.dir):
            if name.startswith("req-"):
                os.remove(os.path.join(self.dir, name))


# ---- the peer processes -------------------------------------------------------------

def _run_smtp(port, folder, user="", password=""):
    from aiosmtpd.controller import Controller
    from aiosmtpd.smtp import AuthResult, LoginPassword

    counter = [0]

    class Handler:
        async def handle_DATA(self, server, session, envelope):
            counter[0] += 1
            base = os.path.join(folder, "%04d" % counter[0])
            with open(base + ".eml", "wb") as f:
                f.write(envelope.original_content or envelope.content)
            auth = session.auth_data
            who = auth.login.decode("latin-1") if isinstance(auth, LoginPassword) else None
            with open(base + ".json.tmp", "w") as f:
                json.dump({"mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos,
                           "auth_user": who}, f)
            os.replace(base + ".json.tmp", base + ".json")
            return "250 OK"

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and mechanism == "LOGIN"
              and auth_data.login.decode() == user and auth_data.password.decode() == password)
        return AuthResult(success=ok, handled=False, auth_data=auth_data)

    kwargs = {}
    if user:
        kwargs = dict(authenticator=authenticator, auth_required=True, auth_require_tls=False)
    cert = os.path.join(folder, "cert.pem")
    if os.path.exists(cert):
        import ssl
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(cert, os.path.join(folder, "key.pem"))
        kwargs["tls_context"] = context
    controller = Controller(Handler(), hostname="127.0.0.1", port=port, **kwargs)
    controller.start()
    signal.signal(signal.SIGTERM, lambda *a: (controller.stop(), sys.exit(0)))
    while True:
        signal.pause()


def _run_service(port, folder):
    from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

    import threading
    state = {"n": 0}
    lock = threading.Lock()

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def _take(self):
            path = os.path.join(folder, "script.json")
            with open(path) as f:
                answers = json.load(f)
            answer = answers.pop(0) if answers else {"status": 500, "body": "no answer scripted"}
            tmp = path + ".tmp"
            with open(tmp, "w") as f:
                json.dump(answers, f)
            os.replace(tmp, path)
            return answer

        def _record(self, body):
            state["n"] += 1
            rec = {"method": self.command, "path": self.path,
                   "version": self.request_version,
                   "headers": [[k, v] for k, v in self.headers.items()],
                   "body": body.decode("latin-1")}
            base = os.path.join(folder, "req-%04d" % state["n"])
            with open(base + ".tmp", "w") as f:
                json.dump(rec, f)
            os.replace(base + ".tmp", base + ".json")

        def _serve(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else b""
            with lock:
                self._record(body)
                answer = self._take()
            if answer.get("stall"):
                time.sleep(answer["stall"])
                return
            if answer.get("delay"):
                time.sleep(answer["delay"])
            if answer.get("drop"):
                self.close_connection = True
                return
            if answer.get("endless"):
                # A body with no length that never ends, as fast as it goes.
                self.send_response(200)
                self.send_header("Content-Type", "text/plain")
                self.end_headers()
                chunk = b"+OK\r\n" + b"R:Rendless=" + b"e" * 65536 + b"\r\n"
                try:
                    while True:
                        self.wfile.write(chunk)
                except OSError:
                    pass
                self.close_connection = True
                return
            data = answer.get("body", "").encode("latin-1")
            self.send_response(answer.get("status", 200))
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        do_POST = _serve
        do_GET = _serve

        def log_message(self, *args):
            pass

    server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
    server.daemon_threads = True
    signal.signal(signal.SIGTERM, lambda *a: os._exit(0))
    server.serve_forever()


if __name__ == "__main__":
    kind, port, folder = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    if kind == "smtp":
        _run_smtp(port, folder, *sys.argv[4:6])
    elif kind == "service":
        _run_service(port, folder)
    else:
        sys.exit("unknown peer " + kind)
