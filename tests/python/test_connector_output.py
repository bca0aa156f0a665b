"""Tests of output redirection into host messages and of the connector's log file."""

import os
import shutil
import sys
import tempfile
import unittest

import connectorTarvoNative as ct
from fixturesupport import ConnectorTestCase, RecordingInteractor, run_python


class Redirection(ConnectorTestCase):
    def setUp(self):
        super().setUp()
        self.host.errors.clear()

    def test_PrintedValuesBecomeMessages(self):
        cases = [
            ("print(5)", [(1001, "Python", "5", 0), (1001, "Python", "", 0)]),
            ("print('a', 'b')", [(1001, "Python", "a", 0), (1001, "Python", " ", 0),
                                 (1001, "Python", "b", 0), (1001, "Python", "", 0)]),
            ("import sys; sys.stderr.write('\\r\\nfirst\\nsecond \\n\\n')",
             [(1006, "Python", "first\nsecond ", 0)]),
            ("import sys; sys.stdout.write('')", [(1001, "Python", "", 0)]),
        ]
        for text, messages in cases:
            with self.subTest(text):
                self.host.errors.clear()
                self.call("PythonExecute", text)
                self.assertEqual(self.host.errors, messages)

    def test_FlushDoesNothing(self):
        self.call("PythonExecute", "print('x', flush=True)\nimport sys\nsys.stdout.flush()\nsys.stderr.flush()")
        self.assertEqual([m[2] for m in self.host.errors], ["x", ""])

    def test_WriteReturnsNoneAndErrorsOfTheHostPropagate(self):
        self.assertIsNone(sys.stdout.write("y"))

        class Refusing(RecordingInteractor):
            def AddError(self, *args):
                raise OSError("host refused")
        out = ct.Output(Refusing(), 1001)
        with self.assertRaisesRegex(OSError, "host refused"):
            out.write("z")

    def test_StreamsKeepTheServicesObjectTheyWereBuiltWith(self):
        self.conn.interactor = RecordingInteractor()
        print("still here")
        self.assertEqual([m[2] for m in self.host.errors], ["still here", ""])

    def test_WithoutServicesObjectOutputIsDropped(self):
        self.conn.interactor = None
        self.conn.AssignOutput()
        print("lost")
        sys.stderr.write("lost too")
        self.assertEqual(self.host.errors, [])
        self.assertIsInstance(sys.stdout, ct.Output)
        self.assertEqual((sys.stdout.sign, sys.stderr.sign), (1001, 1006))


class LogFile(unittest.TestCase):
    def test_LogGoesToTheHomeFolderAndIsSetUpOnce(self):
        home = tempfile.mkdtemp(prefix="tarvo-home-")
        self.addCleanup(shutil.rmtree, home, True)
        result = run_python("""
            import logging, os
            from connectorTarvoNative import *
            import connectorTarvoNative
            first, second = TarvoConnector(), TarvoConnector()
            for c in (first, second):
                n = c.FindMethod("ConnectMainModule", None)
                print(c.CallAsFunc(n, None, ["no_such_module_for_the_log"]))
            handlers = logging.getLogger().handlers
            print(len(handlers), handlers[0].baseFilename == os.path.join(os.path.expanduser("~"), "tarvonative.log"))
            print(logging.getLogger().level == logging.INFO)
        """, home)
        self.assertEqual(result.stdout.split(), ["1", "1", "1", "True", "True"], result.stderr)
        with open(os.path.join(home, "tarvonative.log"), encoding="utf-8") as log:
            lines = log.read().splitlines()
        self.assertEqual(len(lines), 2)
        for line in lines:
            self.assertRegex(line, r"^ERROR    \[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3}\] "
                                   r"No module named 'no_such_module_for_the_log'$")

    def test_LogIsAppended(self):
        home = tempfile.mkdtemp(prefix="tarvo-home-")
        self.addCleanup(shutil.rmtree, home, True)
        with open(os.path.join(home, "tarvonative.log"), "w", encoding="utf-8") as log:
            log.write("earlier\n")
        result = run_python("import connectorTarvoNative, logging; logging.error('later')", home)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(home, "tarvonative.log"), encoding="utf-8") as log:
            lines = log.read().splitlines()
        self.assertEqual(lines[0], "earlier")
        self.assertTrue(lines[1].endswith("] later"))


if __name__ == "__main__":
    unittest.main()
