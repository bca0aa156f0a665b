"""Tests of output redirection into host messages and of the connector's log file."""

import os
import re
import shutil
import sys
import tempfile
import threading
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

    def test_WarningsAreLoggedAndSentAsMessagesThatAreNoErrors(self):
        cases = [
            ("import warnings\nwarnings.warn('careful_marker_w1')", "UserWarning: careful_marker_w1"),
            ("import warnings\nwarnings.warn('later_marker_w2', FutureWarning)", "FutureWarning: later_marker_w2"),
        ]
        for text, shown in cases:
            with self.subTest(text):
                self.host.errors.clear()
                with self.assertLogs(level="WARNING") as logs:
                    self.call("PythonExecute", "import warnings\nwarnings.simplefilter('always')\n" + text)
                self.assertEqual([m[:2] for m in self.host.errors], [(ct.WARNING_MESSAGE, "Python")])
                self.assertNotEqual(ct.WARNING_MESSAGE, 1006)
                self.assertIn(shown, self.host.errors[0][2])
                self.assertEqual([r.levelname for r in logs.records], ["WARNING"])
                self.assertIn(shown, logs.records[0].getMessage())

    def test_AWarningIsNoFailureEvenWhenTheHostRefusesItsMessage(self):
        class Refusing(RecordingInteractor):
            def AddError(self, *args):
                raise OSError("host refused")
        self.conn.interactor = Refusing()
        self.conn.AssignOutput()
        with self.assertLogs(level="WARNING"):
            self.call("PythonExecute", "import warnings\nwarnings.simplefilter('always')\nwarnings.warn('w3')")

    def test_WhatCodeWritesToStandardErrorItselfStaysAnError(self):
        self.call("PythonExecute", "import sys, warnings\nsys.stderr.write('own_marker_w4')")
        self.assertEqual(self.host.errors, [(1006, "Python", "own_marker_w4", 0)])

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
            text = log.read()
        # Two records, each the exception's text and then its traceback.
        records = re.split(r"^(?=ERROR )", text, flags=re.M)[1:]
        self.assertEqual(len(records), 2, text)
        for record in records:
            self.assertRegex(record, r"^ERROR    \[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3}\] "
                                     r"No module named 'no_such_module_for_the_log'\n"
                                     r"Traceback \(most recent call last\):\n(  .*\n)+"
                                     r"ModuleNotFoundError: No module named 'no_such_module_for_the_log'\n$")

    def test_HomeThatIsNoAbsoluteFolderSendsTheLogToStandardError(self):
        work = tempfile.mkdtemp(prefix="tarvo-work-")
        self.addCleanup(shutil.rmtree, work, True)
        for home in ("", ".", "relative"):
            with self.subTest(home=home):
                os.makedirs(os.path.join(work, home), exist_ok=True)
                result = run_python("""
                    import logging, sys, connectorTarvoNative
                    h = logging.getLogger().handlers
                    print(len(h), isinstance(h[0], logging.StreamHandler), h[0].stream is sys.__stderr__)
                    logging.error("told")
                """, home, cwd=work)
                self.assertEqual(result.stdout.split(), ["1", "True", "True"], result.stderr)
                self.assertRegex(result.stderr, r"^ERROR    \[.*\] told\n$")
                self.assertEqual([f for _, _, files in os.walk(work) for f in files], [])

    def test_ALogThatWouldWaitOrCannotBeWrittenLeavesItsRecordsOnStandardError(self):
        # A FIFO nobody reads would block the open, and with it the interpreter lock; a device
        # whose writes fail would send logging's own report of each record to sys.stderr, which
        # is the host's error messages. Neither reaches sys.stderr; the records are all kept.
        folder = tempfile.mkdtemp(prefix="tarvo-log-")
        self.addCleanup(shutil.rmtree, folder, True)
        fifo = os.path.join(folder, "log.fifo")
        os.mkfifo(fifo)
        cases = [
            ("a FIFO without a reader", fifo, []),
            ("a device whose writes fail", "/dev/full",
             ["TarvoNative: the log /dev/full cannot be written (OSError: [Errno 28] No space left on "
              "device); its records go to standard error from now on"]),
        ]
        for what, log, notice in cases:
            with self.subTest(what):
                result = run_python("""
                    import io, logging, sys
                    import connectorTarvoNative as ct
                    sys.stderr = io.StringIO()  # stands for the host's error messages
                    ct.configure_log(%r)
                    logging.error("one")
                    logging.error("two\\nlines")
                    logging.getLogger().handlers[0].flush()
                    print(repr(sys.stderr.getvalue()))
                """ % log, folder)
                self.assertEqual(result.stdout.strip(), "''", result.stderr)
                lines = result.stderr.splitlines()
                self.assertEqual(lines[:len(notice)], notice, result.stderr)
                records = [line.split("] ", 1)[-1] for line in lines[len(notice):]]
                self.assertEqual(records, ["one", "two", "lines"], result.stderr)

    def test_AFIFOWithAReaderGetsTheRecords(self):
        folder = tempfile.mkdtemp(prefix="tarvo-log-")
        self.addCleanup(shutil.rmtree, folder, True)
        fifo = os.path.join(folder, "log.fifo")
        os.mkfifo(fifo)
        got = []

        def read():
            with open(fifo, encoding="utf-8") as f:
                got.append(f.read())

        reader = threading.Thread(target=read)
        reader.start()
        try:
            result = run_python("""
                import logging
                import connectorTarvoNative as ct
                ct.configure_log(%r, 100)
                for n in range(50):
                    logging.error("record %%d", n)
            """ % fifo, folder)
        finally:
            if reader.is_alive():
                open(fifo, "w").close()  # the reader ends even when the run never opened it
            reader.join()
        self.assertEqual(result.stderr, "")
        records = [line.split("] ", 1)[-1] for line in got[0].splitlines()]
        self.assertEqual(records, ["record %d" % n for n in range(50)])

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



# Writes records of two lines each from many threads into a log rotated at a small limit,
# then prints the size of every log file (absent ones as -1).
ROTATING = """
    import logging, os, threading
    import connectorTarvoNative as ct
    %s
    def write(t):
        for n in range(200):
            logging.error("begin %%d %%d %%s\\nend %%d %%d", t, n, "x" * 150, t, n)
    threads = [threading.Thread(target=write, args=(t,)) for t in range(8)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    for suffix in ("", ".1", ".2", ".3", ".4"):
        path = os.path.join(os.path.expanduser("~"), "tarvonative.log" + suffix)
        print(os.path.getsize(path) if os.path.exists(path) else -1)
"""

RECORD_BEGIN = re.compile(r"^ERROR    \[[-0-9 :,]+\] begin (\d) (\d+) x{150}$")


class LogRotation(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="tarvo-home-")
        self.addCleanup(shutil.rmtree, self.home, True)

    def test_DefaultLimitIsTenMegabytesWithThreeOldFiles(self):
        result = run_python("""
            import logging, connectorTarvoNative as ct
            h = logging.getLogger().handlers[0]
            print(type(h).__name__, h.maxBytes, h.backupCount, ct.LOG_MAX_BYTES)
        """, self.home)
        self.assertEqual(result.stdout.split(),
                         ["RotatingFileHandler", "10485760", "3", "10485760"], result.stderr)

    def test_RecordsOfManyThreadsStayWholeAcrossRotations(self):
        limit = 8192
        # The limit as the settings give it, or as Python code sets the module's constant.
        for label, setup in [("argument", "ct.configure_log(max_bytes=%d)" % limit),
                             ("constant", "ct.LOG_MAX_BYTES = %d; ct.configure_log()" % limit)]:
            with self.subTest(label):
                for name in os.listdir(self.home):
                    os.remove(os.path.join(self.home, name))
                result = run_python(ROTATING % setup, self.home)
                self.assertEqual(result.returncode, 0, result.stderr)
                sizes = [int(n) for n in result.stdout.split()]
                self.assertEqual(len(sizes), 5, result.stderr)
                self.assertTrue(all(0 < size <= limit for size in sizes[:4]), sizes)
                self.assertEqual(sizes[4], -1)
                self.assertEqual(result.stderr, "")
                for suffix in ("", ".1", ".2", ".3"):
                    self.assertWholeRecords(os.path.join(self.home, "tarvonative.log" + suffix))

    def assertWholeRecords(self, path):
        with open(path, encoding="utf-8") as log:
            lines = log.read().splitlines()
        self.assertEqual(len(lines) % 2, 0, path)
        for first, second in zip(lines[::2], lines[1::2]):
            match = RECORD_BEGIN.match(first)
            self.assertIsNotNone(match, "%s: %r" % (path, first))
            self.assertEqual(second, "end %s %s" % match.groups(), path)

    def test_LogCanBeMovedLaterAndOnlyItsOwnHandlerIsReplaced(self):
        other = os.path.join(self.home, "elsewhere.log")
        result = run_python("""
            import logging, connectorTarvoNative as ct
            user = logging.NullHandler()
            logging.getLogger().addHandler(user)
            ct.configure_log(%r, 1000)
            handlers = logging.getLogger().handlers
            print(len(handlers), handlers[0] is user, handlers[1].baseFilename, handlers[1].maxBytes)
            logging.error("moved")
        """ % other, self.home)
        self.assertEqual(result.stdout.split(), ["2", "True", other, "1000"], result.stderr)
        with open(other, encoding="utf-8") as log:
            self.assertTrue(log.read().endswith("] moved\n"))
        with open(os.path.join(self.home, "tarvonative.log"), encoding="utf-8") as log:
            self.assertNotIn("moved", log.read())

    def test_BadLimitsAreRefusedAndTheLogStays(self):
        result = run_python("""
            import logging, connectorTarvoNative as ct
            for bad in (-1, "10", 1.5, True):
                try:
                    ct.configure_log(max_bytes=bad)
                except (TypeError, ValueError) as e:
                    print(type(e).__name__)
            print(logging.getLogger().handlers[0].maxBytes)
        """, self.home)
        self.assertEqual(result.stdout.split(),
                         ["ValueError", "TypeError", "TypeError", "TypeError", "10485760"],
                         result.stderr)


if __name__ == "__main__":
    unittest.main()
