"""Tests of the development reload: with it on, ConnectMainModule of a module whose source, or
the source of a module it was imported with from its own folder, changed imports them again
and connects the new class; with it off the cache answers as before."""

import importlib
import importlib.machinery
import importlib.util
import os
import shutil
import sys
import tempfile
import textwrap
import unittest

import connectorTarvoNative as ct
import fixturesupport
import interfacing
from connectorTarvoNative import ObjectIndexError, TarvoConnector
from fixturesupport import ConnectorTestCase, RecordingInteractor, call, unique_name

REGISTRY = interfacing.D0C4EF5E1030946E0B35458F15D7B79D3

# {helper} is replaced with a line that binds helper_value(); "0" without a helper.
VERSION1 = """
    import fixturesupport
    fixturesupport.EXECUTIONS.append(__name__)
    from interfacing import *
    {helper}

    @Component
    class Reloaded(object):
        @Function("Version")
        def version(self):
            return 1

        @Function("Helper")
        def helper(self):
            return helper_value()

        @Procedure("Old")
        def old(self):
            pass

        @Readable("Level")
        @property
        def level(self):
            return "one"

        @Readable("Gone")
        @property
        def gone(self):
            return "gone"
"""

VERSION2 = """
    import fixturesupport
    fixturesupport.EXECUTIONS.append(__name__)
    from interfacing import *
    {helper}

    @Component
    class Reloaded(object):
        @Function("Version")
        def version(self):
            return 2

        @Function("Helper")
        def helper(self):
            return helper_value()

        @Function("New")
        def new(self, a, b=5):
            return a + b

        @Readable("Level")
        @property
        def level(self):
            return "two"

        @Readable("Added")
        @property
        def added(self):
            return "added"
"""

# Seconds since the epoch: every write of a test sets its file a whole second later than the
# one before, so no two versions share a time stamp, even in the bytecode cache.
BASE_TIME = 1700000000


class ReloadTestCase(ConnectorTestCase):
    """A connector with the reload on and a folder of its own on sys.path for the modules."""

    reload = True

    def setUp(self):
        super().setUp()
        self.folder = tempfile.mkdtemp(prefix="tarvo-reload-")
        self.second = 0
        sys.path.insert(0, self.folder)
        self.addCleanup(self.forget_folder)
        previous = ct.configure_reload(self.reload)
        self.addCleanup(ct.configure_reload, previous)

    def forget_folder(self):
        if self.folder in sys.path:
            sys.path.remove(self.folder)
        for name, module in list(sys.modules.items()):
            path = getattr(module, "__file__", None)
            if isinstance(path, str) and path.startswith(self.folder + os.sep):
                del sys.modules[name]
        shutil.rmtree(self.folder, ignore_errors=True)

    def write(self, relpath, source, nanoseconds=0):
        """Writes folder/relpath and sets its time a second after the last write's."""
        path = os.path.join(self.folder, relpath)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(textwrap.dedent(source))
        self.second += 1
        stamp = (BASE_TIME + self.second) * 10**9 + nanoseconds
        os.utime(path, ns=(stamp, stamp))
        importlib.invalidate_caches()
        return path

    def component(self, name, version, helper="helper_value = lambda: 0"):
        source = textwrap.dedent(version).replace("{helper}", helper)
        return self.write(name.replace(".", os.sep) + ".py", source)

    def executions(self, name):
        return fixturesupport.EXECUTIONS.count(name)

    def version(self):
        return self.call("Version")


class ReloadOff(ReloadTestCase):
    reload = False

    def test_EditedModuleIsNotReadAgain(self):
        mdl = unique_name("off")
        self.component(mdl, VERSION1)
        self.assertEqual(self.connect(mdl), 0)
        info = self.conn.modules_info[mdl]
        module = sys.modules[mdl]
        self.component(mdl, VERSION2)
        self.assertEqual(self.connect(mdl), 0)
        self.assertEqual(self.version(), 1)
        self.assertEqual(self.executions(mdl), 1)
        self.assertIs(self.conn.modules_info[mdl], info)
        self.assertIs(sys.modules[mdl], module)
        self.assertGreaterEqual(self.conn.FindMethod("Old", None), 8)


class Switch(unittest.TestCase):
    def test_SettingIsOneOrZeroAndTheEarlierOneIsAnswered(self):
        self.addCleanup(ct.configure_reload, False)
        self.assertIs(ct.configure_reload(True), False)
        self.assertIs(ct.configure_reload(1), True)
        self.assertIs(ct.configure_reload(0), True)
        self.assertIs(ct.configure_reload(False), False)
        for bad in ("1", 2, -1, None, 1.0):
            with self.subTest(bad=bad), self.assertRaises(TypeError):
                ct.configure_reload(bad)
        self.assertIs(ct.configure_reload(False), False)

    def test_SwitchingOffForgetsTheRecords(self):
        ct.configure_reload(True)
        ct._stamps["x"] = None
        ct._imported_with["x"] = None
        ct.configure_reload(False)
        self.assertEqual((ct._stamps, ct._imported_with), ({}, {}))


class ReloadOn(ReloadTestCase):
    def test_EditedModuleConnectsTheNewClassAndMembers(self):
        mdl = unique_name("members")
        self.component(mdl, VERSION1)
        self.assertEqual(self.connect(mdl), 0)
        old_info = self.conn.modules_info[mdl]
        old_class = self.scope().main_class
        self.assertEqual(self.version(), 1)
        self.component(mdl, VERSION2)
        with self.assertNoLogs(level="WARNING"):
            self.assertEqual(self.connect(mdl), 0)
        self.assertEqual(self.executions(mdl), 2)
        # Changed, added and removed members as the new code says.
        self.assertEqual(self.version(), 2)
        self.assertEqual(self.call("New", 1), 6)
        new = self.conn.FindMethod("New", None)
        self.assertEqual((self.conn.GetNParams(new, None), self.conn.GetParamDefValue(new, 1, None)),
                         (2, 5))
        self.assertEqual(self.conn.GetNMethods(None), 8 + 3)
        self.assertEqual(self.conn.GetPropVal(self.conn.FindProp("Level", None), None), "two")
        self.assertEqual(self.conn.GetPropVal(self.conn.FindProp("Added", None), None), "added")
        self.assertEqual(self.conn.GetNProps(None), 2)
        for find, name in [(self.conn.FindMethod, "Old"), (self.conn.FindProp, "Gone")]:
            with self.subTest(name), self.assertRaises(ObjectIndexError):
                find(name, None)
        # The cache entry is replaced by one of the new class.
        info = self.conn.modules_info[mdl]
        self.assertIsNot(info, old_info)
        self.assertIsNot(info.mclass, old_class)
        self.assertIs(self.scope().main_class, info.mclass)
        self.assertIs(info.module, sys.modules[mdl])
        self.assertIs(self.scope().globals[mdl], sys.modules[mdl])

    def test_RegistryKeepsNoDeclarationsOfTheOldCode(self):
        mdl = unique_name("registry")
        self.component(mdl, VERSION1)
        self.assertEqual(self.connect(mdl), 0)
        self.component(mdl, VERSION2)
        self.assertEqual(self.connect(mdl), 0)
        new = vars(sys.modules[mdl])
        methods = [e[4] for e in REGISTRY["M"] if e[4].__module__ == mdl]
        getters = [g for g in REGISTRY["P"] if g.__module__ == mdl]
        self.assertEqual(sorted(f.__name__ for f in methods), ["helper", "new", "version"])
        self.assertEqual(sorted(g.__name__ for g in getters), ["added", "level"])
        for f in methods + getters:
            self.assertIs(f.__globals__, new)
        # A connector that never saw the module takes the new members only.
        other = TarvoConnector()
        other.interactor = RecordingInteractor()
        with self.assertNoLogs(level="WARNING"):
            self.assertEqual(call(other, "ConnectMainModule", mdl), 0)
        self.assertEqual(other.GetNMethods(None), 8 + 3)
        with self.assertRaises(ObjectIndexError):
            other.FindMethod("Old", None)

    def test_UnchangedModuleConnectsFromTheCache(self):
        mdl = unique_name("unchanged")
        self.component(mdl, VERSION1)
        self.assertEqual(self.connect(mdl), 0)
        info = self.conn.modules_info[mdl]
        module = sys.modules[mdl]
        # Another module of the folder changing is none of this module's business.
        self.write(unique_name("unrelated") + ".py", "x = 1\n")
        for scope in ("Default", "Second", "Default"):
            with self.subTest(scope):
                self.call("SwitchScope", scope)
                self.assertEqual(self.connect(mdl), 0)
                self.assertEqual(self.version(), 1)
                self.assertIs(self.conn.modules_info[mdl], info)
                self.assertIs(sys.modules[mdl], module)
        self.assertEqual(self.executions(mdl), 1)

    def test_ChangedHelpersOfTheFolderAreImportedAgain(self):
        # main imports middle, middle imports leaf: an edit of the leaf alone re-imports all
        # three, dependencies first, so the main module sees the new leaf through the middle.
        mdl = unique_name("main")
        middle = unique_name("middle")
        leaf = unique_name("leaf")
        leaf_path = self.write(leaf + ".py", "VALUE = 'leaf one'\n")
        self.write(middle + ".py", """
            import fixturesupport
            fixturesupport.EXECUTIONS.append(__name__)
            import %s as leaf
            def value():
                return leaf.VALUE
        """ % leaf)
        self.component(mdl, VERSION1, "from %s import value as helper_value" % middle)
        self.assertEqual(self.connect(mdl), 0)
        self.assertEqual(self.call("Helper"), "leaf one")
        self.write(leaf + ".py", "VALUE = 'leaf two'\n")
        self.assertEqual(self.connect(mdl), 0)
        self.assertEqual(self.call("Helper"), "leaf two")
        self.assertEqual((self.executions(mdl), self.executions(middle)), (2, 2))
        self.assertEqual(sys.modules[leaf].__file__, leaf_path)
        # The re-imported helpers are the ones recorded now: the next connection uses the cache.
        self.assertEqual(self.connect(mdl), 0)
        self.assertEqual(self.executions(mdl), 2)

    def test_ModuleOfTheFolderThatItDoesNotImport(self):
        mdl = unique_name("main")
        still = unique_name("still")
        edited = unique_name("edited")
        for name in (still, edited):
            self.write(name + ".py", "import fixturesupport\n"
                                     "fixturesupport.EXECUTIONS.append(__name__)\n")
            __import__(name)
        self.component(mdl, VERSION1)
        self.assertEqual(self.connect(mdl), 0)
        kept = sys.modules[still]
        self.write(edited + ".py", "import fixturesupport\n"
                                   "fixturesupport.EXECUTIONS.append(__name__)\nEDITED = 1\n")
        self.component(mdl, VERSION2)
        self.assertEqual(self.connect(mdl), 0)
        self.assertEqual(self.version(), 2)
        # Not imported again: the unchanged one stays as it was, the changed one is left for
        # its next import to read.
        self.assertIs(sys.modules[still], kept)
        self.assertNotIn(edited, sys.modules)
        self.assertEqual((self.executions(still), self.executions(edited)), (1, 1))
        self.assertEqual(__import__(edited).EDITED, 1)
        self.assertEqual(self.connect(mdl), 0)
        self.assertEqual(self.executions(mdl), 2)

    def test_ModuleInAnotherFolderOfThePathIsNotImportedAgain(self):
        elsewhere = tempfile.mkdtemp(prefix="tarvo-elsewhere-")
        self.addCleanup(shutil.rmtree, elsewhere, True)
        sys.path.append(elsewhere)
        self.addCleanup(sys.path.remove, elsewhere)
        outside = unique_name("outside")
        self.addCleanup(sys.modules.pop, outside, None)
        with open(os.path.join(elsewhere, outside + ".py"), "w", encoding="utf-8") as f:
            f.write("import fixturesupport\nfixturesupport.EXECUTIONS.append(__name__)\n"
                    "def value():\n    return 'outside'\n")
        mdl = unique_name("main")
        self.component(mdl, VERSION1, "from %s import value as helper_value" % outside)
        self.assertEqual(self.connect(mdl), 0)
        self.component(mdl, VERSION2, "from %s import value as helper_value" % outside)
        self.assertEqual(self.connect(mdl), 0)
        self.assertEqual((self.version(), self.call("Helper")), (2, "outside"))
        self.assertEqual(self.executions(outside), 1)

    def test_ModulesOfAPackageAreImportedAgain(self):
        pkg = unique_name("pkg")
        self.write(pkg + "/__init__.py", "PREFIX = 'first'\n")
        self.write(pkg + "/sub/__init__.py", "")
        self.write(pkg + "/sub/tool.py", "def value():\n    return 'tool one'\n")
        main = """
            from interfacing import *
            from .. import PREFIX
            from .tool import value

            @Component
            class Packaged(object):
                @Function("Value")
                def value(self):
                    return PREFIX + " " + value()
        """
        mdl = pkg + ".sub.comp"
        self.write(pkg + "/sub/comp.py", main)
        # A module of the package that the component does not import stays, bound as before.
        self.write(pkg + "/extra.py", "")
        extra = importlib.import_module(pkg + ".extra")
        self.assertEqual(self.connect(mdl), 0)
        self.assertEqual(self.call("Value"), "first tool one")
        edits = [("a module of the same package", pkg + "/sub/tool.py",
                  "def value():\n    return 'tool two'\n", "first tool two"),
                 ("the package's own module", pkg + "/__init__.py", "PREFIX = 'second'\n",
                  "second tool two")]
        for label, path, source, expected in edits:
            with self.subTest(label):
                self.write(path, source)
                self.assertEqual(self.connect(mdl), 0)
                self.assertEqual(self.call("Value"), expected)
                self.assertIs(sys.modules[pkg].sub, sys.modules[pkg + ".sub"])
                self.assertIs(sys.modules[pkg + ".sub"].comp, sys.modules[mdl])
                self.assertIs(sys.modules[pkg + ".extra"], extra)
                self.assertIs(sys.modules[pkg].extra, extra)

    def test_FailedReloadKeepsTheOldClassAndIsReported(self):
        helper = unique_name("helper")
        cases = [
            ("syntax error in the module", None, "def broken(:\n", SyntaxError),
            ("syntax error in a helper", "helper", "def value(:\n", SyntaxError),
            ("top level raises", None, "raise ValueError('top level of the edit')\n", ValueError),
            ("helper deleted", "delete", None, ImportError),
        ]
        for label, target, source, error in cases:
            with self.subTest(label):
                mdl = unique_name("failing")
                self.write(helper + ".py", "def value():\n    return 'helper one'\n")
                sys.modules.pop(helper, None)
                self.component(mdl, VERSION1, "from %s import value as helper_value" % helper)
                self.assertEqual(self.connect(mdl), 0)
                module, helper_module = sys.modules[mdl], sys.modules[helper]
                scope = self.scope()
                before = (scope.main_class, scope.main_object, scope.methods, scope.dmethods)
                registry = (list(REGISTRY["M"]), dict(REGISTRY["P"]))
                slot = interfacing.IB5826CA69712448A99067B6F1938F6B2
                info = self.conn.modules_info[mdl]
                if target == "helper":
                    self.write(helper + ".py", source)
                elif target == "delete":
                    os.remove(os.path.join(self.folder, helper + ".py"))
                else:
                    self.write(mdl + ".py", textwrap.dedent(VERSION2).replace("{helper}", "") + source)
                for attempt in (1, 2):
                    with self.assertLogs(level="ERROR") as logs:
                        self.assertEqual(self.connect(mdl), 1)
                    self.assertEqual(len(logs.records), 1)
                    self.assertIsInstance(logs.records[0].msg, error)
                    after = (scope.main_class, scope.main_object, scope.methods, scope.dmethods)
                    for was, now in zip(before, after):
                        self.assertIs(now, was)
                    self.assertEqual((self.version(), self.call("Helper")), (1, "helper one"))
                    self.assertIs(sys.modules[mdl], module)
                    self.assertIs(sys.modules[helper], helper_module)
                    self.assertEqual((REGISTRY["M"], REGISTRY["P"]), registry)
                    self.assertIs(interfacing.IB5826CA69712448A99067B6F1938F6B2, slot)
                    self.assertIs(self.conn.modules_info[mdl], info)
                # Mended, the edit connects.
                self.write(helper + ".py", "def value():\n    return 'helper two'\n")
                self.component(mdl, VERSION2, "from %s import value as helper_value" % helper)
                self.assertEqual(self.connect(mdl), 0)
                self.assertEqual((self.version(), self.call("Helper")), (2, "helper two"))

    def test_OtherScopesAndConnectorsTakeTheNewClassOnTheirNextConnection(self):
        mdl = unique_name("shared")
        self.component(mdl, VERSION1)
        other = TarvoConnector()
        other.interactor = RecordingInteractor()
        for conn in (self.conn, other):
            self.assertEqual(call(conn, "ConnectMainModule", mdl), 0)
        self.call("SwitchScope", "Second")
        self.assertEqual(self.connect(mdl), 0)
        self.component(mdl, VERSION2)
        self.assertEqual(self.connect(mdl), 0)
        self.assertEqual(self.version(), 2)
        # The Default scope keeps its object until it connects again, then gets the new class
        # from the replaced cache entry; the other connector's cache is of the old module.
        self.call("SwitchScope", "Default")
        self.assertEqual(self.version(), 1)
        self.assertEqual(self.connect(mdl), 0)
        self.assertEqual(self.version(), 2)
        self.assertEqual(call(other, "Version"), 1)
        self.assertEqual(call(other, "ConnectMainModule", mdl), 0)
        self.assertEqual(call(other, "Version"), 2)
        self.assertEqual(self.executions(mdl), 2)

    def test_ModuleImportedWithAnotherThatWasReloadedIsImportedAgain(self):
        # first and second both import the helper; first's reload replaces the helper, so
        # second, unchanged itself, is imported again with the new one.
        helper = unique_name("helper")
        self.write(helper + ".py", "def value():\n    return 'helper one'\n")
        first, second = unique_name("first"), unique_name("second")
        line = "from %s import value as helper_value" % helper
        self.component(first, VERSION1, line)
        self.component(second, VERSION1, line)
        for mdl in (first, second):
            self.assertEqual(self.connect(mdl), 0)
        self.write(helper + ".py", "def value():\n    return 'helper two'\n")
        self.assertEqual(self.connect(first), 0)
        self.assertEqual(self.call("Helper"), "helper two")
        self.assertEqual(self.connect(second), 0)
        self.assertEqual(self.call("Helper"), "helper two")
        self.assertEqual((self.executions(first), self.executions(second)), (2, 2))

    def test_FirstConnectionAfterAnEditOfAHelperImportedBeforeReadsTheEdit(self):
        helper = unique_name("helper")
        self.write(helper + ".py", "def value():\n    return 'helper one'\n")
        first, second = unique_name("first"), unique_name("second")
        line = "from %s import value as helper_value" % helper
        self.component(first, VERSION1, line)
        self.component(second, VERSION1, line)
        self.assertEqual(self.connect(first), 0)
        self.write(helper + ".py", "def value():\n    return 'helper two'\n")
        for mdl in (second, first):
            with self.subTest(mdl):
                self.assertEqual(self.connect(mdl), 0)
                self.assertEqual(self.call("Helper"), "helper two")

    def test_EditInTheSecondOfTheImportIsNotReadFromTheBytecodeCache(self):
        # The bytecode cache checks whole seconds and the size: an edit of the same size in
        # the same second looks current to it.
        saved = sys.dont_write_bytecode
        sys.dont_write_bytecode = False
        self.addCleanup(setattr, sys, "dont_write_bytecode", saved)
        mdl = unique_name("bytecode")
        path = self.component(mdl, VERSION1)
        self.assertEqual(self.connect(mdl), 0)
        self.assertTrue(os.path.exists(importlib.util.cache_from_source(path)))
        stamp = os.stat(path).st_mtime_ns
        with open(path, encoding="utf-8") as f:
            edited = f.read().replace("return 1", "return 3")
        with open(path, "w", encoding="utf-8") as f:
            f.write(edited)
        os.utime(path, ns=(stamp + 500000000, stamp + 500000000))
        self.assertEqual(self.connect(mdl), 0)
        self.assertEqual(self.version(), 3)

    def fake_extension(self, name):
        """A module standing in for a compiled one: its file is named like one."""
        path = os.path.join(self.folder, name.replace(".", os.sep)
                            + importlib.machinery.EXTENSION_SUFFIXES[0])
        with open(path, "wb") as f:
            f.write(b"\x7fELF first build")
        module = type(sys)(name)
        module.__file__ = path
        module.__spec__ = importlib.machinery.ModuleSpec(name, None, origin=path)
        module.value = lambda: "compiled"
        sys.modules[name] = module
        self.addCleanup(sys.modules.pop, name, None)
        return path, module

    def test_ChangedExtensionModuleIsRefusedAndTheLoadedOneKept(self):
        ext = unique_name("ext")
        path, module = self.fake_extension(ext)
        mdl = unique_name("uses_ext")
        self.component(mdl, VERSION1, "from %s import value as helper_value" % ext)
        self.assertEqual(self.connect(mdl), 0)
        info = self.conn.modules_info[mdl]

        def rebuild(content, second):
            with open(path, "wb") as f:
                f.write(content)
            os.utime(path, ns=((BASE_TIME + second) * 10**9,) * 2)

        def refusals(logs):
            return [r for r in logs.records
                    if r.levelname == "WARNING" and ext in r.getMessage()
                    and "is not loaded again" in r.getMessage()]

        # Only the extension changed: refused, and the cache answers.
        rebuild(b"\x7fELF second build", 100)
        with self.assertLogs(level="WARNING") as logs:
            self.assertEqual(self.connect(mdl), 0)
        self.assertEqual(len(refusals(logs)), 1)
        self.assertIn(path, logs.records[0].getMessage())
        self.assertIs(self.conn.modules_info[mdl], info)
        self.assertEqual(self.executions(mdl), 1)
        # The extension and the module changed: the module is imported again, with the
        # extension that is loaded.
        rebuild(b"\x7fELF third build", 200)
        self.component(mdl, VERSION2, "from %s import value as helper_value" % ext)
        with self.assertLogs(level="WARNING") as logs:
            self.assertEqual(self.connect(mdl), 0)
        self.assertEqual(len(refusals(logs)), 1)
        self.assertEqual((self.version(), self.call("Helper")), (2, "compiled"))
        self.assertIs(sys.modules[ext], module)
        # Each change is logged once.
        with self.assertNoLogs(level="WARNING"):
            self.assertEqual(self.connect(mdl), 0)


    def test_ExtensionModuleOfAPackageIsKeptBoundToTheNewPackage(self):
        pkg = unique_name("pkg")
        self.write(pkg + "/__init__.py", "")
        package = importlib.import_module(pkg)
        path, module = self.fake_extension(pkg + "._native")
        package._native = module
        mdl = pkg + ".comp"
        self.component(mdl, VERSION1, "from ._native import value as helper_value")
        self.assertEqual(self.connect(mdl), 0)
        self.write(pkg + "/__init__.py", "EDITED = True\n")
        self.assertEqual(self.connect(mdl), 0)
        self.assertIsNot(sys.modules[pkg], package)
        self.assertIs(sys.modules[pkg]._native, module)
        self.assertEqual(self.call("Helper"), "compiled")


if __name__ == "__main__":
    unittest.main()
