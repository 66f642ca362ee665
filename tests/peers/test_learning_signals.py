"""The user's verdicts teaching the learned judge of a running proxy (learning_peer_test)
against a real Dovecot."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dovecot  # noqa: E402


class LearningSignalsAgainstDovecot(unittest.TestCase):
    def test_learning_signals(self):
        exe = os.environ.get("OBX_LEARNING_TEST")
        if not exe:
            raise unittest.SkipTest("OBX_LEARNING_TEST not set (a build without windows)")
        users = {f"u{n}": "secret" for n in range(1, 10)}
        with dovecot.Dovecot(users) as dc:
            dc.run_test_binary(self, exe)


if __name__ == "__main__":
    unittest.main(verbosity=2)
