"""Messages the peer tests put into Dovecot mailboxes, and their wire form."""

import random


def wire(message):
    """The message as RETR sends it: dot-stuffed CR LF lines and the final "." line."""
    lines = message.split(b"\r\n")
    assert lines[-1] == b""
    out = [(b"." + l if l.startswith(b".") else l) for l in lines[:-1]]
    return b"\r\n".join(out) + b"\r\n.\r\n"


def sample_messages(seed=1):
    """Three messages: dot lines, a large one with 8-bit bytes, a long line (within what
    poplib accepts)."""
    rnd = random.Random(seed)
    first = (b"Subject: first\r\nFrom: a@example.test\r\nTo: b@example.test\r\n\r\n"
             b"Hello\r\n.leading dot\r\n..two dots\r\n.\r\nend\r\n")
    body = []
    for i in range(6000):
        n = rnd.randint(0, 70)
        body.append(bytes(rnd.choice(b"abcdefghij .,=\xe0\xe9\xff") for _ in range(n)))
        if i % 500 == 0:
            body.append(b".")
    second = b"Subject: second\r\nFrom: c@example.test\r\n\r\n" + b"\r\n".join(body) + b"\r\n"
    third = b"Subject: third\r\n\r\n" + b"z" * 1500 + b"\r\n.\r\n"
    return [first, second, third]


def big_message(size, seed=0):
    """A message of about size bytes, lines of 76 characters."""
    rnd = random.Random(seed)
    line = b"".join(bytes([rnd.randint(97, 122)]) for _ in range(76))
    count = max(1, size // 78)
    return (b"Subject: big " + str(seed).encode() + b"\r\n\r\n" +
            (line + b"\r\n") * count)
