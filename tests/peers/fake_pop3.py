"""A scripted POP3 server for the misbehaviours a real server will not show on demand.
The user name picks the script:

    silent  - logs in, then never answers again
    drop    - logs in, then closes the connection
    refuse  - logs in; LIST/UIDL list one message whose header the first TOP gives (for
              the spam check at login); RETR and later TOPs get "-ERR No such message"
    nolist  - logs in; LIST is refused (the login fails)
    bare    - logs in; RETR answers with bare LF line ends and a long line without any
    longline - greeting is followed by a 2 MiB line without a line end
    tab     - PASS is refused with a reply that holds a TAB
Anything else is refused at PASS. CAPA is not supported (no STLS).
"""

import select
import socket
import threading
import time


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
                elif verb == "UIDL" and arg:
                    c.sendall(b"+OK 1 id-one\r\n" if arg == "1" else b"-ERR No such message\r\n")
                elif verb == "UIDL":
                    c.sendall(b"+OK\r\n1 id-one\r\n.\r\n")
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


class Mailbox:
    """A scripted POP3 server with one mailbox that every connection shares, for what a
    real server does only now and then: another device deletes mail between two
    sessions, the connection drops, a reply is refused, stalls, trickles or never ends.

    Each login numbers the messages it finds 1, 2, 3 ...; DELE marks, RSET unmarks and
    QUIT removes the marked messages, as RFC 1939 says. Tests change the behaviour
    through the attributes below, at any time:

        quit_reply   status line of QUIT ("-ERR ..." keeps the marked messages)
        refuse_dele  DELE gets "-ERR"
        replies      verb -> raw bytes sent instead of the answer (b"" = no answer, None =
                     the connection closes); PASS too, the others once logged in
        top_script   uid -> "hugeline" (2 MiB header line), "endless" (header lines
                     forever, as fast as they go), "trickle" (a line every 50 ms,
                     forever), or raw bytes sent as the whole TOP reply
        uidl_script  uid -> raw bytes sent as the whole "UIDL n" reply of that message
        capa         None: CAPA is an unknown command (a server without PIPELINING or
                     STLS); a list of byte lines: "+OK", those lines, "."

    pipelined counts the commands that had fully arrived before the answer to the command
    in front of them went out: a client that waits for every answer leaves it at 0.
    """

    def __init__(self, messages=(), user="box", password="pw", host="127.0.0.1", port=0):
        self.user, self.password = user, password
        self.messages = [(uid.encode() if isinstance(uid, str) else uid, m) for uid, m in messages]
        self.lock = threading.Lock()
        self.commands = []  # (connection number, command line), passwords left out
        self.logins = 0
        self.quit_reply = b"+OK bye"
        self.refuse_dele = False
        self.replies = {}
        self.top_script = {}
        self.uidl_script = {}
        self.capa = None
        self.pipelined = 0
        # The "TOP n 0" answer of each message body, made once: big mailboxes stay fast.
        self._heads = {m: self._head_reply(m) for _, m in self.messages}
        self.sent_top_bytes = 0  # bytes of scripted TOP replies that reached the socket
        self.scripts_running = 0  # scripted TOP replies still being sent
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((host, port))
        self.sock.listen(50)
        self.host, self.port = self.sock.getsockname()
        self.live = []
        self._stop = False
        threading.Thread(target=self._accept, daemon=True).start()

    def uids(self):
        with self.lock:
            return [u.decode("latin-1") for u, _ in self.messages]

    def remove(self, uid):
        """Another device deletes the message."""
        with self.lock:
            self.messages = [(u, m) for u, m in self.messages if u != uid.encode()]

    def drop(self):
        """The server ends every live session without a word (no QUIT: nothing deleted)."""
        with self.lock:
            live, self.live = self.live, []
        for c in live:
            try:
                c.shutdown(socket.SHUT_RDWR)
                c.close()
            except OSError:
                pass

    def commands_of(self, verb):
        return [c for _, c in self.commands if c.split(" ")[0].upper() == verb]

    def _accept(self):
        n = 0
        while not self._stop:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            n += 1
            with self.lock:
                self.live.append(c)
            threading.Thread(target=self._serve, args=(c, n), daemon=True).start()

    @classmethod
    def _head_reply(cls, m, body_lines=0):
        head, _, body = m.partition(b"\r\n\r\n")
        lines = head.split(b"\r\n") + [b""] + body.split(b"\r\n")[:-1][:body_lines]
        return b"+OK\r\n" + cls._stuffed(lines) + b".\r\n"

    def _lines(self, c):
        """The command lines of a connection as they arrive (the last one may lack its
        line end). Before a line is handed out, and so before it is answered, looks
        whether the next line is already in: that one counts as pipelined."""
        buf, pos, eof, ahead = b"", 0, False, False
        while True:
            end = buf.find(b"\n", pos)
            if end < 0:
                if eof:
                    if pos < len(buf):
                        yield buf[pos:]
                    return
                chunk = c.recv(1 << 16)
                eof = not chunk
                buf, pos = buf[pos:] + chunk, 0
                continue
            line, pos = buf[pos:end + 1], end + 1
            if ahead:
                with self.lock:
                    self.pipelined += 1
            if buf.find(b"\n", pos) < 0 and not eof and select.select([c], [], [], 0)[0]:
                chunk = c.recv(1 << 16)
                eof = not chunk
                buf, pos = buf[pos:] + chunk, 0
            ahead = buf.find(b"\n", pos) >= 0
            yield line

    @staticmethod
    def _stuffed(lines):
        return b"".join((b"." + l if l.startswith(b".") else l) + b"\r\n" for l in lines)

    def _scripted_top(self, c, script):
        with self.lock:
            self.scripts_running += 1
        try:
            self._send_script(c, script)
        finally:
            with self.lock:
                self.scripts_running -= 1

    def _send_script(self, c, script):
        def send(data):
            c.sendall(data)
            self.sent_top_bytes += len(data)
        if isinstance(script, bytes):
            return send(script)
        send(b"+OK\r\nFrom: poison@example.test\r\n")
        if script == "hugeline":
            return send(b"X-Huge: " + b"h" * (2 << 20) + b"\r\nSubject: huge\r\n\r\n.\r\n")
        i = 0
        while True:
            i += 1
            send(b"X-More: line %d\r\n" % i)
            if script == "trickle":
                time.sleep(0.05)

    def _serve(self, c, n):
        user, session, marked = None, None, set()
        try:
            c.sendall(b"+OK scripted mailbox ready\r\n")
            for raw in self._lines(c):
                line = raw.rstrip(b"\r\n").decode("latin-1")
                verb, _, arg = line.partition(" ")
                verb = verb.upper()
                self.commands.append((n, "PASS ****" if verb == "PASS" else line))
                if verb in self.replies and (session is not None or verb == "PASS"):
                    if self.replies[verb] is None:
                        break
                    c.sendall(self.replies[verb])
                    continue
                if verb == "CAPA" and self.capa is not None:
                    c.sendall(b"".join([b"+OK\r\n"] + [l + b"\r\n" for l in self.capa] +
                                       [b".\r\n"]))
                elif verb == "USER":
                    user = arg
                    c.sendall(b"+OK\r\n")
                elif verb == "PASS":
                    if user == self.user and arg == self.password:
                        with self.lock:
                            session = list(self.messages)
                            self.logins += 1
                        c.sendall(b"+OK logged in\r\n")
                    else:
                        c.sendall(b"-ERR [AUTH] Authentication failed.\r\n")
                elif session is None:
                    c.sendall(b"-ERR Unknown command\r\n" if verb != "QUIT" else b"+OK\r\n")
                    if verb == "QUIT":
                        break
                elif verb == "QUIT":
                    if self.quit_reply.startswith(b"+OK"):
                        gone = {session[k - 1][0] for k in marked}
                        with self.lock:
                            self.messages = [(u, m) for u, m in self.messages if u not in gone]
                    c.sendall(self.quit_reply + b"\r\n")
                    break
                else:
                    self._command(c, verb, arg, session, marked)
        except (OSError, ValueError):  # ValueError: drop() closed the socket under select()
            pass
        finally:
            try:
                c.close()
            except OSError:
                pass

    def _command(self, c, verb, arg, session, marked):
        words = arg.split()
        k = int(words[0]) if words and words[0].isdigit() else None
        valid = k is not None and 1 <= k <= len(session) and k not in marked
        if verb == "NOOP":
            c.sendall(b"+OK\r\n")
        elif verb == "STAT":
            live = [m for i, (_, m) in enumerate(session, 1) if i not in marked]
            c.sendall(b"+OK %d %d\r\n" % (len(live), sum(len(m) for m in live)))
        elif verb in ("LIST", "UIDL") and k is None:
            out = [b"+OK"]
            for i, (u, m) in enumerate(session, 1):
                if i not in marked:
                    out.append(b"%d %s" % (i, b"%d" % len(m) if verb == "LIST" else u))
            c.sendall(b"\r\n".join(out) + b"\r\n.\r\n")
        elif verb in ("LIST", "UIDL", "RETR", "DELE") and not valid:
            c.sendall(b"-ERR No such message\r\n")
        elif verb == "LIST":
            c.sendall(b"+OK %d %d\r\n" % (k, len(session[k - 1][1])))
        elif verb == "UIDL":
            uid = session[k - 1][0]
            c.sendall(self.uidl_script.get(uid.decode("latin-1"), b"+OK %d %s\r\n" % (k, uid)))
        elif verb == "RETR":
            body = session[k - 1][1].split(b"\r\n")[:-1]
            c.sendall(b"+OK\r\n" + self._stuffed(body) + b".\r\n")
        elif verb == "TOP":
            if not valid or len(words) < 2:
                return c.sendall(b"-ERR No such message\r\n")
            uid, m = session[k - 1]
            if uid.decode("latin-1") in self.top_script:
                return self._scripted_top(c, self.top_script[uid.decode("latin-1")])
            body_lines = int(words[1])
            if body_lines != 0:
                return c.sendall(self._head_reply(m, body_lines))
            reply = self._heads.get(m)
            if reply is None:
                reply = self._heads[m] = self._head_reply(m)
            c.sendall(reply)
        elif verb == "DELE":
            if self.refuse_dele:
                return c.sendall(b"-ERR Deletion refused\r\n")
            marked.add(k)
            c.sendall(b"+OK marked\r\n")
        elif verb == "RSET":
            marked.clear()
            c.sendall(b"+OK\r\n")
        else:
            c.sendall(b"-ERR Unknown command\r\n")

    def stop(self):
        self._stop = True
        self.sock.close()
        self.drop()
