"""The review windows on a running proxy (review_peer_test) against a real Dovecot."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dovecot  # noqa: E402


class ReviewAgainstDovecot(unittest.TestCase):
    def test_review_windows(self):
        exe = os.environ.get("OBX_REVIEW_TEST")
        if not exe:
            raise unittest.SkipTest("OBX_REVIEW_TEST not set (a build without windows)")
        users = {"carol": "secret", "dave": "secret", "erin": "secret"}
        with dovecot.Dovecot(users) as dc:
            dc.add_message("carol", b"From: friend@ok.test\r\nSubject: hello\r\n\r\nbody\r\n")
            dc.add_message("carol", b"From: spam@bad.test\r\nSubject: cheap\r\n\r\nbuy\r\n")
            dc.add_message("carol", b"From: other@ok.test\r\nSubject: news\r\n\r\ntext\r\n")
            for user in ("dave", "erin"):
                for i in range(3):
                    dc.add_message(user, b"From: s%d@x.test\r\nSubject: m %d\r\n\r\nbody %d\r\n"
                                   % (i, i, i))
            dc.run_test_binary(self, exe)


if __name__ == "__main__":
    unittest.main(verbosity=2)
