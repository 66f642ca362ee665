"""A POP3 client for the benchmarks that costs less than the servers it measures: reads of
1 MiB, answers found with bytes.find, no work per line, nothing kept of skipped data."""

import os
import socket
import ssl


class Pop3:
    def __init__(self, host, port, tls=None, timeout=600):
        """tls: an ssl.SSLContext for implicit TLS (POP3S)."""
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.host = host
        if tls:
            self.sock = tls.wrap_socket(self.sock, server_hostname=host)
        self.buf, self.pos = b"", 0
        self.base = 0  # bytes dropped from the front of buf, so offsets stay comparable
        self.greeting = self.line()

    def _fill(self, keep_from):
        """Reads what has come; the buffer keeps its bytes from index keep_from on."""
        chunk = self.sock.recv(1 << 20)
        if not chunk:
            raise EOFError(self.buf[self.pos:])
        self.base += keep_from
        self.buf = self.buf[keep_from:] + chunk
        self.pos -= keep_from

    def send(self, data):
        self.sock.sendall(data)

    def line(self):
        while (end := self.buf.find(b"\r\n", self.pos)) < 0:
            self._fill(self.pos)
        line, self.pos = self.buf[self.pos:end], end + 2
        return line

    def cmd(self, command):
        self.send(command + b"\r\n")
        return self.line()

    def ok(self, command):
        reply = self.cmd(command)
        if not reply.startswith(b"+OK"):
            raise RuntimeError(f"{command.split()[0].decode()}: {reply!r}")
        return reply

    def skip_data(self, keep=False):
        """Reads past the data of a multi-line answer whose status line was just read;
        returns its size with the final "." line. Without keep, read data is let go at
        once, so that a 1 MiB message never costs more than one copy."""
        start = self.base + self.pos
        at = self.pos - 2  # the status line's CR LF may begin the end mark of empty data
        while (end := self.buf.find(b"\r\n.\r\n", at)) < 0:
            at = max(len(self.buf) - 4, self.pos - 2)
            drop = self.pos - 2 if keep else at
            self._fill(drop)
            at -= drop
        self.pos = end + 5
        return self.base + self.pos - start

    def data_lines(self):
        """The lines of a short multi-line answer (CAPA), dot-stuffing undone."""
        start = self.base + self.pos
        self.skip_data(keep=True)
        text = self.buf[start - self.base:self.pos - 3]
        return [l[1:] if l.startswith(b".") else l for l in text.split(b"\r\n")[:-1]]

    def capa(self):
        """Upper-case capability names; empty when CAPA is refused."""
        if not self.cmd(b"CAPA").startswith(b"+OK"):
            return set()
        return {l.split(b" ")[0].upper() for l in self.data_lines()}

    def stls(self, context):
        self.ok(b"STLS")
        if self.pos != len(self.buf):
            raise RuntimeError("data after the STLS answer")
        self.sock = context.wrap_socket(self.sock, server_hostname=self.host)
        self.buf, self.pos = b"", 0

    def login(self, user, password):
        self.ok(b"USER " + user)
        self.ok(b"PASS " + password)

    def quit(self):
        try:
            self.cmd(b"QUIT")
        except (OSError, EOFError):
            pass
        self.sock.close()


def tls_context(ca_file):
    """A context that verifies the server against ca_file alone."""
    return ssl.create_default_context(cafile=ca_file)


def peak_kib(pid):
    """VmHWM of a process: the most resident memory it ever had."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return -1


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def load_average():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]
