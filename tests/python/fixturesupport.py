"""Shared helpers of the Python tests: a recording host services stand-in, fixture modules
written to a temporary folder on sys.path, and driving a connector the way the bridge does."""

import importlib
import itertools
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest
import warnings

import connectorTarvoNative
from connectorTarvoNative import TarvoConnector

sys.dont_write_bytecode = True

MODULES_DIR = os.path.dirname(os.path.abspath(connectorTarvoNative.__file__))

# Fixture modules append here when their top level runs, so tests see re-executions.
EXECUTIONS = []
# Fixture classes append (event, object) pairs here from their finalisers.
EVENTS = []

_counter = itertools.count(1)
_fixture_dir = None


class RecordingInteractor(object):
    """Stands for AddInDefBase: records every AddError call."""

    def __init__(self):
        self.errors = []
        self.exceptions = []

    def AddError(self, wcode, source, descr, scode):
        self.errors.append((wcode, source, descr, scode))
        return True

    def PutExceptionMessage(self, exc):
        self.exceptions.append(exc)


def fixture_dir():
    global _fixture_dir
    if _fixture_dir is None:
        _fixture_dir = tempfile.mkdtemp(prefix="tarvo-fixtures-")
        sys.path.insert(0, _fixture_dir)
    return _fixture_dir


def unique_name(tag):
    return "fx%d_%s" % (next(_counter), tag)


def write_module(name, source):
    """Writes module `name` (dots make packages) and returns the name."""
    parts = name.split(".")
    folder = fixture_dir()
    for pkg in parts[:-1]:
        folder = os.path.join(folder, pkg)
        os.makedirs(folder, exist_ok=True)
        init = os.path.join(folder, "__init__.py")
        if not os.path.exists(init):
            with open(init, "w", encoding="utf-8") as f:
                f.write("")
    with open(os.path.join(folder, parts[-1] + ".py"), "w", encoding="utf-8") as f:
        f.write(textwrap.dedent(source))
    importlib.invalidate_caches()
    return name


def make_module(tag, source):
    """Writes a fixture module under a name no other test uses and returns the name."""
    return write_module(unique_name(tag), source)


def remove_fixture_dir():
    global _fixture_dir
    if _fixture_dir is not None:
        if _fixture_dir in sys.path:
            sys.path.remove(_fixture_dir)
        shutil.rmtree(_fixture_dir, ignore_errors=True)
        _fixture_dir = None


def call(conn, name, *args):
    """Calls a method by name as the host would: function or procedure, arguments as a list."""
    n = conn.FindMethod(name, None)
    params = list(args) if args else None
    if conn.HasRetVal(n, None):
        return conn.CallAsFunc(n, None, params)
    return conn.CallAsProc(n, params)


def run_python(code, home, cwd=None):
    """Runs code in a fresh interpreter with the modules importable and HOME set."""
    env = dict(os.environ)
    env["PYTHONPATH"] = MODULES_DIR + os.pathsep + os.path.dirname(os.path.abspath(__file__))
    env["HOME"] = home
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=env, cwd=cwd,
                          capture_output=True, text=True, timeout=60)


class ConnectorTestCase(unittest.TestCase):
    """A connector set up as the bridge does it, with the interpreter's streams restored."""

    def setUp(self):
        saved = sys.stdout, sys.stderr, warnings.showwarning

        def restore():
            sys.stdout, sys.stderr, warnings.showwarning = saved
        self.addCleanup(restore)
        self.host = RecordingInteractor()
        self.conn = TarvoConnector()
        self.conn.interactor = self.host
        self.conn.AssignOutput()
        self.conn.CleanAll()

    def call(self, name, *args):
        return call(self.conn, name, *args)

    def connect(self, mdl):
        return self.call("ConnectMainModule", mdl)

    def scope(self):
        return self.conn.current_scope
