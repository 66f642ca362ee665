"""Sessions waiting for the preview window (preview_peer_test) against a real Dovecot."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dovecot  # noqa: E402


class PreviewAgainstDovecot(unittest.TestCase):
    def test_waiting_sessions(self):
        exe = os.environ.get("OBX_PREVIEW_TEST")
        if not exe:
            raise unittest.SkipTest("OBX_PREVIEW_TEST not set")
        with dovecot.Dovecot() as dc:
            for user in ("alice", "bob"):
                for i in range(3):
                    dc.add_message(user, b"From: s%d@x.test\r\nSubject: m %d\r\n\r\nbody %d\r\n"
                                   % (i, i, i))
            dc.run_test_binary(self, exe)


if __name__ == "__main__":
    unittest.main(verbosity=2)
