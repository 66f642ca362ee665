"""A scripted POP3 server for the misbehaviours a real server will not show on demand.
The user name picks the script:

    silent  - logs in, then never answers again
    drop    - logs in, then closes the connection
    refuse  - logs in; LIST/UIDL list one message whose header the first TOP gives (for
              the spam check at login); RETR and later TOPs get "-ERR No such message"
    nolist  - logs in; LIST is refused
    bare    - logs in; RETR answers with bare LF line ends and a long line without any
    longline - greeting is followed by a 2 MiB line without a line end
    tab     - PASS is refused with a reply that holds a TAB
Anything else is refused at PASS. CAPA is not supported (no STLS).
"""

import socket
import threading


class FakePop3:
    def __init__(self):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(50)
        self.port = self.sock.getsockname()[1]
        self.conns = []
        self._stop = False
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while not self._stop:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            self.conns.append(c)
            threading.Thread(target=self._serve, args=(c,), daemon=True).start()

    def _serve(self, c):
        f = c.makefile("rb")
        user = ""
        tops = 0
        try:
            c.sendall(b"+OK fake ready\r\n")
            for raw in f:
                line = raw.rstrip(b"\r\n").decode("latin-1")
                verb, _, arg = line.partition(" ")
                verb = verb.upper()
                if user == "silent":
                    continue
                if verb == "USER":
                    user = arg
                    if user == "longline":
                        c.sendall(b"x" * (2 << 20))
                        continue
                    c.sendall(b"+OK\r\n")
                elif verb == "PASS":
                    if user in ("silent", "drop", "refuse", "bare", "nolist"):
                        c.sendall(b"+OK logged in\r\n")
                        if user == "drop":
                            c.shutdown(socket.SHUT_RDWR)
                            c.close()
                            return
                    elif user == "tab":
                        c.sendall(b"-ERR  bad\tpassword \r\n")
                    else:
                        c.sendall(b"-ERR [AUTH] Authentication failed.\r\n")
                elif verb == "LIST" and user == "nolist":
                    c.sendall(b"-ERR Mailbox locked\r\n")
                elif verb == "LIST":
                    c.sendall(b"+OK 1 messages\r\n1 40\r\n.\r\n")
                elif verb == "UIDL":
                    c.sendall(b"+OK\r\n1 id=one\r\n.\r\n")
                elif verb == "TOP" and user == "refuse" and tops == 0:
                    tops += 1
                    c.sendall(b"+OK\r\nFrom: a@example.test\r\nSubject: one\r\n.\r\n")
                elif verb in ("RETR", "TOP"):
                    if user == "bare":
                        c.sendall(b"+OK\r\nline1\nline2\r\n" + b"y" * 300000 + b"\n..dot\n.\n")
                    else:
                        c.sendall(b"-ERR No such message\r\n")
                elif verb == "NOOP":
                    c.sendall(b"+OK\r\n")
                elif verb == "QUIT":
                    c.sendall(b"+OK bye\r\n")
                    break
                else:
                    c.sendall(b"-ERR Unknown command\r\n")
        except OSError:
            pass
        finally:
            try:
                c.close()
            except OSError:
                pass

    def stop(self):
        self._stop = True
        self.sock.close()
        for c in self.conns:
            try:
                c.close()
            except OSError:
                pass
