"""The user's verdicts teaching the learned judge of a running proxy (learning_peer_test)
against a real Dovecot."""

import os
import subprocess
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
            env = dict(os.environ, OBX_DOVECOT_PORT=str(dc.plain_port),
                       OBX_DOVECOT_MAIL=os.path.join(dc.dir, "mail"),
                       OBX_EXTRA_CA_FILE=dc.ca_file, QT_QPA_PLATFORM="offscreen")
            env.pop("OBX_SERVICE_URL", None)
            r = subprocess.run([exe], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               timeout=300)
            out = r.stdout.decode(errors="replace")
            self.assertEqual(r.returncode, 0, out)
            self.assertNotIn("[  SKIPPED", out)


if __name__ == "__main__":
    unittest.main(verbosity=2)
