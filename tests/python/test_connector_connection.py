"""Tests of connecting a declaring module: numbering, the cache, failures, which class and
members a connection takes, duplicate names, and the property protocol."""

import logging
import os
import sys
import tempfile
import unittest
from decimal import Decimal

import connectorTarvoNative as ct
import fixturesupport
from connectorTarvoNative import ObjectIndexError
from fixturesupport import ConnectorTestCase, make_module, write_module, unique_name, run_python

COUNTER = """
    import fixturesupport
    fixturesupport.EXECUTIONS.append(__name__)
    from interfacing import *

    @Component
    class Counter(object):
        def __init__(self):
            self.count = 0
            self.ratio = 0.1 + 0.2

        @Procedure("Add", "Прибавить")
        def add(self, n=1):
            self.count += n

        @Readable("Count", "Счёт")
        @property
        def count_prop(self):
            return self.count
"""

PROPERTIES = """
    from interfacing import *

    @Component
    class Props(object):
        def __init__(self):
            self.v = 1
            self.got = None

        @Readable("Fixed", "Постоянное")
        @property
        def fixed(self):
            return 0.1 + 0.2

        def _get(self):
            return self.v

        def _set(self, value):
            self.got = value
            self.v = value
            return 0.30000000000000004

        @Readable("Value", "Значение")
        @property
        def value(self):
            return self._get()

        @Writable
        @value.setter
        def value(self, v):
            return self._set(v)

        @Readable("Broken")
        @property
        def broken(self):
            raise LookupError("from the getter")

        @Readable("Shared")
        @property
        def shared(self):
            return "property"

        @Function("Shared")
        def shared_method(self):
            return "method"

        @Function("Ratio")
        def ratio(self):
            return 0.1 + 0.2

        @Function("Defaults")
        def defaults(self, a, b=2, c=3):
            return (a, b, c)

        @Function("Mixed", "mixed")
        def mixed(self):
            return "mixed"
"""


def tearDownModule():
    fixturesupport.remove_fixture_dir()


class Connection(ConnectorTestCase):
    def test_OneProcedureAndOnePropertyFollowTheBuiltins(self):
        mdl = make_module("counter", COUNTER)
        with self.assertNoLogs(level="ERROR"):
            self.assertEqual(self.connect(mdl), 0)
        self.assertEqual(self.conn.GetNMethods(None), 9)
        self.assertEqual(self.conn.GetNProps(None), 1)
        self.assertEqual(self.conn.FindMethod("Прибавить", None), 8)
        self.assertEqual(self.conn.FindProp("Счёт", None), 0)
        obj = self.scope().main_object
        self.assertIs(obj.Enterprise, self.host)
        self.assertIsInstance(obj, self.scope().main_class)
        self.assertIs(self.scope().globals[mdl], sys.modules[mdl])
        self.call("Add", 5)
        self.call("Add")
        self.assertEqual(self.conn.GetPropVal(0, None), 6)
        self.assertEqual(self.conn.GetNParams(8, None), 1)
        self.assertEqual(self.conn.GetParamDefValue(8, 0, None), 1)
        self.assertFalse(self.conn.HasRetVal(8, None))

    def test_NumbersMeanWhatTheCurrentScopeSays(self):
        mdl = make_module("numbers", COUNTER)
        self.assertEqual(self.connect(mdl), 0)
        self.call("SwitchScope", "Plain")
        for act in (lambda: self.conn.CallAsProc(8, [1]), lambda: self.conn.GetPropVal(0, None)):
            with self.assertRaises(ObjectIndexError):
                act()
        self.call("SwitchScope", "Default")
        self.assertEqual(self.conn.CallAsProc(8, [1]), 1)
        self.assertEqual(self.conn.GetPropVal(0, None), 1)

    def test_SecondScopeIsServedFromTheCacheWithItsOwnObject(self):
        mdl = make_module("cache", COUNTER)
        self.assertEqual(self.connect(mdl), 0)
        first = self.scope().main_object
        info = self.conn.modules_info[mdl]
        cached = (list(info.methodsp), list(info.propertiesp))
        self.call("SwitchScope", "Second")
        self.assertEqual(self.connect(mdl), 0)
        second = self.scope().main_object
        self.assertEqual(fixturesupport.EXECUTIONS.count(mdl), 1)
        self.assertIs(self.conn.modules_info[mdl], info)
        self.assertEqual((list(info.methodsp), list(info.propertiesp)), cached)
        self.assertEqual(self.conn.FindMethod("Add", None), 8)
        self.assertIsNot(second, first)
        self.assertIs(self.scope().methods[8].inst, second)
        self.assertIs(self.scope().properties[0].inst, second)
        self.call("Add", 3)
        self.assertEqual((first.count, second.count), (0, 3))
        self.assertEqual(self.conn.GetPropVal(0, None), 3)
        self.call("SwitchScope", "Default")
        self.call("CleanScope")
        self.call("SwitchScope", "Second")
        self.call("Add", 1)
        self.assertEqual(self.conn.GetPropVal(0, None), 4)

    def test_DottedNameBindsTheSubmoduleUnderTheWholeName(self):
        mdl = write_module(unique_name("pkg") + ".inner.component", COUNTER)
        self.assertEqual(self.connect(mdl), 0)
        self.assertIs(self.scope().globals[mdl], sys.modules[mdl])
        self.assertEqual(self.conn.GetNMethods(None), 9)

    def test_BadNamesFailWithOneAndOneLogRecord(self):
        mdl = make_module("padded", COUNTER)
        for name in (" " + mdl, mdl + " ", "no_such_module_anywhere", "", None):
            with self.subTest(name=name):
                with self.assertLogs(level="ERROR") as logs:
                    self.assertEqual(self.connect(name), 1)
                self.assertEqual(len(logs.records), 1)
                self.assertEqual(self.conn.GetNMethods(None), 8)

    def test_FailingModuleConnectsOnceCorrected(self):
        mdl = make_module("broken", "raise ValueError('module top level failed')\n")
        with self.assertLogs(level="ERROR") as logs:
            self.assertEqual(self.connect(mdl), 1)
        self.assertEqual(len(logs.records), 1)
        self.assertEqual(logs.records[0].getMessage(), "module top level failed")
        self.assertNotIn(mdl, sys.modules)
        self.assertNotIn(mdl, self.conn.modules_info)
        write_module(mdl, COUNTER)
        self.assertEqual(self.connect(mdl), 0)
        self.assertEqual(self.conn.GetNMethods(None), 9)

    def test_AnImportFailureIsLoggedWithItsTracebackInTheSameRecord(self):
        mdl = make_module("keyerror", "table = {'a': 1}\n\nvalue = table['b']\n")
        with self.assertLogs(level="ERROR") as logs:
            self.assertEqual(self.connect(mdl), 1)
        self.assertEqual(len(logs.records), 1)
        record = logs.records[0]
        self.assertEqual(record.getMessage(), "'b'")
        text = logging.Formatter().format(record)
        self.assertRegex(text, r"\nTraceback \(most recent call last\):\n")
        self.assertIn('%s.py", line 3, in <module>' % mdl, text)
        self.assertTrue(text.endswith("\nKeyError: 'b'"), text)

    def test_FailureRestoresTheEarlierConnection(self):
        good = make_module("good", COUNTER)
        failing = {
            "constructor": """
                from interfacing import *
                @Component
                class Bad(object):
                    def __init__(self):
                        raise RuntimeError("constructor failed")
                    @Procedure("BadOne")
                    def one(self):
                        pass
            """,
            "duplicate property": """
                from interfacing import *
                @Component
                class Dup(object):
                    @Procedure("Fine")
                    def fine(self):
                        pass
                    @Readable("Same")
                    @property
                    def a(self):
                        return 1
                    @Readable("Same")
                    @property
                    def b(self):
                        return 2
            """,
            "missing module": None,
        }
        self.assertEqual(self.connect(good), 0)
        for label, source in failing.items():
            with self.subTest(label):
                scope = self.scope()
                before = (scope.main_class, scope.main_object, scope.methods, scope.dmethods,
                          scope.properties, scope.dproperties)
                name = make_module("failing", source) if source else unique_name("absent")
                with self.assertLogs(level="ERROR") as logs:
                    self.assertEqual(self.connect(name), 1)
                self.assertEqual(len(logs.records), 1)
                after = (scope.main_class, scope.main_object, scope.methods, scope.dmethods,
                         scope.properties, scope.dproperties)
                for was, now in zip(before, after):
                    self.assertIs(now, was)
                if source:
                    self.assertIs(scope.globals[name], sys.modules[name])
                self.call("Add", 2)
                self.assertEqual(self.conn.GetPropVal(0, None), scope.main_object.count)

    def test_ExitRequestFromTheModuleGoesOnUnloggedAndTheScopeStays(self):
        good = make_module("before_exit", COUNTER)
        self.assertEqual(self.connect(good), 0)
        scope = self.scope()
        before = (scope.main_object, scope.methods, scope.dmethods)
        mdl = make_module("exits", """
            from interfacing import *
            @Component
            class Leaving(object):
                def __init__(self):
                    raise SystemExit(3)
        """)
        with self.assertNoLogs(level="ERROR"), self.assertRaises(SystemExit):
            self.connect(mdl)
        self.assertEqual((scope.main_object, scope.methods, scope.dmethods), before)
        self.assertEqual(self.conn.GetNMethods(None), 9)

    def test_FailureInTheCachedBranchRestoresTheScope(self):
        mdl = make_module("second_fails", """
            from interfacing import *
            made = []
            @Component
            class Once(object):
                def __init__(self):
                    if made:
                        raise RuntimeError("only one instance")
                    made.append(self)
                @Function("Which")
                def which(self):
                    return "once"
        """)
        self.assertEqual(self.connect(mdl), 0)
        self.call("SwitchScope", "Again")
        with self.assertLogs(level="ERROR"):
            self.assertEqual(self.connect(mdl), 1)
        self.assertIsNone(self.scope().main_class)
        self.assertEqual(self.conn.GetNMethods(None), 8)
        self.assertEqual(len(self.scope().dmethods), 18)

    def test_EachDeclaringModuleConnectsToItsOwnClassAndMembers(self):
        template = """
            from interfacing import *
            @Component
            class {cls}(object):
                @Function("{fn}")
                def f(self):
                    return "{fn}"
                @Readable("{prop}")
                @property
                def p(self):
                    return "{prop}"
        """
        first = make_module("first", template.format(cls="First", fn="FromFirst", prop="PFirst"))
        second = make_module("second", template.format(cls="Second", fn="FromSecond", prop="PSecond"))
        __import__(first)
        __import__(second)
        for scope_name, mdl, fn, prop, other in [("A", first, "FromFirst", "PFirst", "FromSecond"),
                                                 ("B", second, "FromSecond", "PSecond", "FromFirst")]:
            with self.subTest(mdl):
                self.call("SwitchScope", scope_name)
                self.assertEqual(self.connect(mdl), 0)
                self.assertEqual(self.scope().main_class.__bases__[0].__module__, mdl)
                self.assertEqual((self.conn.GetNMethods(None), self.conn.GetNProps(None)), (9, 1))
                self.assertEqual(self.call(fn), fn)
                self.assertEqual(self.conn.GetPropVal(self.conn.FindProp(prop, None), None), prop)
                with self.assertRaises(ObjectIndexError):
                    self.conn.FindMethod(other, None)

    def test_InheritedDeclarationsAreTaken(self):
        mdl = make_module("inherit", """
            from interfacing import *
            class Base(object):
                @Function("FromBase")
                def base(self):
                    return "base"
            class Unrelated(object):
                @Function("Unrelated")
                def other(self):
                    return "other"
            @Component
            class Derived(Base):
                @Function("FromDerived")
                def derived(self):
                    return "derived"
        """)
        self.assertEqual(self.connect(mdl), 0)
        self.assertEqual([self.conn.GetMethodName(n, 0, None) for n in (8, 9)],
                         ["FromBase", "FromDerived"])
        with self.assertRaises(ObjectIndexError):
            self.conn.FindMethod("Unrelated", None)

    def test_ModuleWithoutDeclarationConnectsToADeclaredClassItHolds(self):
        declaring = make_module("declaring", COUNTER)
        holder = make_module("holder", "from %s import Counter\n" % declaring)
        self.assertEqual(self.connect(holder), 0)
        self.assertEqual(self.conn.FindMethod("Add", None), 8)

    def test_ModuleThatDeclaresAndHoldsNoComponentFailsToConnect(self):
        # Another module's declaration is in the slot: none of these may connect it.
        self.assertEqual(self.connect(make_module("declared_before", COUNTER)), 0)
        plain = make_module("undeclaring", "from interfacing import *\nx = 1\n")
        for mdl in ("sys", "os.path", "builtins", "interfacing", plain):
            with self.subTest(mdl):
                self.call("SwitchScope", "Plain " + mdl)
                with self.assertLogs(level="ERROR") as logs:
                    self.assertEqual(self.connect(mdl), 1)
                self.assertEqual([r.getMessage() for r in logs.records],
                                 ['Module "%s" declares no component class and holds none' % mdl])
                self.assertIsNone(self.scope().main_class)
                self.assertEqual((self.conn.GetNMethods(None), self.conn.GetNProps(None)), (8, 0))
                self.assertNotIn(mdl, self.conn.modules_info)

    def test_BareDecoratorsPublishMembersUnderTheirOwnNames(self):
        mdl = make_module("bare", """
            from interfacing import *
            @Component
            class Bare(object):
                @Function
                def Twice(self, x):
                    return 2 * x
                @Procedure
                def Reset(self):
                    self.reset = True
                @Function("Named", "Названный")
                def named(self):
                    return "named"
        """)
        self.assertEqual(self.connect(mdl), 0)
        self.assertEqual([self.conn.GetMethodName(n, 0, None) for n in range(8, 11)],
                         ["Twice", "Reset", "Named"])
        self.assertEqual(self.call("Twice", 21), 42)
        self.assertEqual(self.call("Reset"), 1)
        self.assertTrue(self.scope().main_object.reset)
        self.assertEqual(self.call("Названный"), "named")

    def test_TwoClassesInOneModuleConnectTheLast(self):
        mdl = make_module("two_classes", """
            from interfacing import *
            @Component
            class One(object):
                @Function("One")
                def one(self):
                    return 1
            @Component
            class Two(object):
                @Function("Two")
                def two(self):
                    return 2
        """)
        self.assertEqual(self.connect(mdl), 0)
        self.assertEqual(self.scope().main_class.__name__, "MainIntClass_Two")
        self.assertEqual(self.conn.GetNMethods(None), 9)
        self.assertEqual(self.call("Two"), 2)

    def test_DuplicateNamesRefuseTheConnection(self):
        cases = [
            ("builtin alias", """
                @Procedure("CleanAll")
                def p(self):
                    pass
            """, 'Duplicate method name "CleanAll"'),
            ("alias repeated in one record", """
                @Procedure("Twice", "Twice")
                def p(self):
                    pass
            """, 'Duplicate method name "Twice"'),
            ("two properties", """
                @Readable("Same")
                @property
                def a(self):
                    return 1
                @Readable("Other", "Same")
                @property
                def b(self):
                    return 2
            """, 'Duplicate property name "Same"'),
        ]
        for label, members, message in cases:
            with self.subTest(label):
                body = "\n".join("    " + line for line in
                                 __import__("textwrap").dedent(members).splitlines())
                mdl = make_module("dup", "from interfacing import *\n@Component\nclass D(object):\n"
                                  + body + "\n")
                with self.assertLogs(level="ERROR") as logs:
                    self.assertEqual(self.connect(mdl), 1)
                self.assertEqual([r.getMessage() for r in logs.records], [message])
                self.assertNotIn(mdl, self.conn.modules_info)
                self.assertEqual(self.conn.GetNMethods(None), 8)

    def test_EmptySlotFailsTheConnection(self):
        home = tempfile.mkdtemp(prefix="tarvo-home-")
        self.addCleanup(__import__("shutil").rmtree, home, True)
        folder = fixturesupport.fixture_dir()
        mdl = make_module("plain", "x = 1\n")
        result = run_python("""
            import sys
            sys.path.insert(0, %r)
            from connectorTarvoNative import *
            c = TarvoConnector()
            n = c.FindMethod("ConnectMainModule", None)
            print(c.CallAsFunc(n, None, [%r]), c.GetNMethods(None))
        """ % (folder, mdl), home)
        self.assertEqual(result.stdout.split(), ["1", "8"], result.stderr)
        with open(os.path.join(home, "tarvonative.log"), encoding="utf-8") as log:
            lines = log.read().splitlines()
        self.assertEqual(len(lines), 1)
        self.assertRegex(lines[0], r'^ERROR    \[.*\] Module "%s" declares no component class '
                                   r'and holds none$' % mdl)


class Properties(ConnectorTestCase):
    def setUp(self):
        super().setUp()
        self.mdl = make_module("props", PROPERTIES)
        self.assertEqual(self.connect(self.mdl), 0)
        self.obj = self.scope().main_object
        self.n = {name: self.conn.FindProp(name, None) for name in ("Fixed", "Value", "Broken", "Shared")}

    def test_ReadOnlyProperty(self):
        fixed = self.n["Fixed"]
        self.assertEqual(self.conn.GetPropVal(fixed, None), Decimal("0.3"))
        self.assertFalse(self.conn.IsPropWritable(fixed, None))
        self.assertIsNone(self.scope().properties[fixed].setr)
        with self.assertRaisesRegex(TypeError, "'NoneType' object is not callable"):
            self.conn.SetPropVal(fixed, 1)

    def test_WritablePropertyGetsFilteredValues(self):
        value = self.n["Value"]
        self.assertTrue(self.conn.IsPropWritable(value, None))
        self.assertEqual(self.conn.SetPropVal(value, 0.1), Decimal("0.3"))
        self.assertEqual((type(self.obj.got), self.obj.got), (Decimal, Decimal("0.1")))
        self.assertEqual(self.conn.GetPropVal(value, None), Decimal("0.1"))
        self.conn.SetPropVal(value, "text")
        self.assertEqual(self.conn.GetPropVal(self.conn.FindProp("Значение", None), None), "text")

    def test_NumbersOutsideTheTable(self):
        n = self.conn.GetNProps(None)
        for label, act in [("GetPropVal", lambda: self.conn.GetPropVal(n, None)),
                           ("SetPropVal", lambda: self.conn.SetPropVal(n, 1)),
                           ("IsPropWritable", lambda: self.conn.IsPropWritable(n, None)),
                           ("GetPropName", lambda: self.conn.GetPropName(n, 0, None)),
                           ("FindProp", lambda: self.conn.FindProp("value", None))]:
            with self.subTest(label), self.assertRaises(ObjectIndexError) as cm:
                act()
            self.assertIsInstance(cm.exception.args[0], LookupError)
        self.assertIs(self.conn.IsPropReadable(n + 10, None), True)
        self.assertEqual(self.conn.GetPropVal(-1, None), self.conn.GetPropVal(n - 1, None))

    def test_UnknownPropertyNameIsAQuietMissWithoutAModule(self):
        self.call("SwitchScope", "Empty")
        self.assertEqual(self.conn.GetNProps(None), 0)
        with self.assertRaises(ObjectIndexError):
            self.conn.FindProp("Value", None)
        self.assertTrue(self.conn.IsPropReadable(0, None))

    def test_PropertyNameByAlias(self):
        value = self.n["Value"]
        cases = [(0, "Value"), (1, "Значение"), (2, "Value"), (-1, "Value")]
        for alias, name in cases:
            with self.subTest(alias):
                self.assertEqual(self.conn.GetPropName(value, alias, None), name)

    def test_GetterErrorsPropagateAndLeaveTheCallInNames(self):
        broken = self.n["Broken"]
        with self.assertRaisesRegex(LookupError, "from the getter") as cm:
            self.conn.GetPropVal(broken, None)
        self.assertNotIsInstance(cm.exception, ObjectIndexError)
        g = self.scope().globals
        self.assertIs(g[ct.l_call_id], self.scope().properties[broken].getr)
        self.assertEqual(g[ct.l_args_id], (self.obj,))

    def test_MethodAndPropertyMayShareAName(self):
        self.assertEqual(self.conn.GetPropVal(self.n["Shared"], None), "property")
        self.assertEqual(self.call("Shared"), "method")

    def test_AliasesDifferingInCaseAreBoth(self):
        self.assertEqual(self.call("Mixed"), "mixed")
        self.assertEqual(self.call("mixed"), "mixed")

    def test_MemberDefaultsAndResults(self):
        defaults = self.conn.FindMethod("Defaults", None)
        self.assertEqual(self.conn.GetNParams(defaults, None), 3)
        self.assertEqual([self.conn.GetParamDefValue(defaults, p, "own") for p in range(3)],
                         ["own", 2, 3])
        self.assertEqual(self.conn.CallAsFunc(defaults, None, [1]), (1, 2, 3))
        ratio = self.conn.FindMethod("Ratio", None)
        self.assertEqual(self.scope().methods[ratio].dfltc, [])
        self.assertEqual(self.conn.CallAsFunc(ratio, None, None), Decimal("0.3"))
        self.call("SetRounding", 0)
        self.assertEqual(self.conn.CallAsFunc(ratio, None, None), 0.1 + 0.2)

    def test_UserLookupErrorsAreReportedNotHidden(self):
        self.call("PythonExecute", "def bad():\n    return {}['k']")
        with self.assertRaises(KeyError) as cm:
            self.call("PythonEvaluate", "bad()")
        self.assertNotIsInstance(cm.exception, ObjectIndexError)



# Members with decorators stacked above the declaration, as user code writes them.
WRAPPED = """
    import functools
    from interfacing import *

    CALLS = []

    def logged(f):
        @functools.wraps(f)
        def wrapper(self, *args):
            CALLS.append(f.__name__)
            return f(self, *args)
        return wrapper

    def bare(f):
        def wrapper(self, *args):
            return f(self, *args)
        return wrapper

    class Odd(object):
        # A __wrapped__ chain that never ends, and one that raises.
        @property
        def __wrapped__(self):
            return self

    class Raising(object):
        @property
        def __wrapped__(self):
            raise RuntimeError("no")

    class Base(object):
        @Function("FromBase")
        def from_base(self):
            return "base"

    @Component
    class Wrapped(Base):
        odd = Odd()
        raising = Raising()

        @logged
        @Function("Twice")
        def twice(self, x, y=1):
            return 2 * x * y

        @logged
        @logged
        @Procedure("Note")
        def note(self, v):
            self.v = v

        @functools.lru_cache(maxsize=None)
        @Function("Cached")
        def cached(self, x):
            CALLS.append("cached")
            return -x

        @staticmethod
        @logged
        @Function("Static")
        def static(inst):
            return "static"

        @Readable("Value")
        @property
        @logged
        def value(self):
            return getattr(self, "v", None)

        # Wrapped twice in the subclass: what its own name holds is what runs, as in Python.
        from_base_logged = logged(Base.from_base)
        from_base = logged(logged(Base.from_base))

        @bare
        @Function("Unwrapped")
        def unwrapped(self):
            return "lost"

        @Function("Replaced")
        def replaced(self):
            return "lost"
        replaced = 5
"""


class WrappedMembers(ConnectorTestCase):
    def setUp(self):
        super().setUp()
        self.mdl = make_module("wrapped", WRAPPED)
        self.records = []
        recorder = logging.Handler(logging.WARNING)
        recorder.emit = self.records.append
        logging.getLogger().addHandler(recorder)
        try:
            self.assertEqual(self.connect(self.mdl), 0)
        finally:
            logging.getLogger().removeHandler(recorder)
        self.calls = sys.modules[self.mdl].CALLS

    def test_MemberReachedThroughWrappedIsPublishedAndTheWrapperRuns(self):
        names = [self.conn.GetMethodName(n, 0, None) for n in range(8, self.conn.GetNMethods(None))]
        self.assertEqual(names, ["FromBase", "Twice", "Note", "Cached", "Static"])
        twice = self.conn.FindMethod("Twice", None)
        # The host sees the declared function's parameters, not the wrapper's.
        self.assertEqual((self.conn.GetNParams(twice, None), self.scope().methods[twice].dfltc),
                         (2, (1,)))
        cases = [("Twice", [3], 6, ["twice"]), ("Note", [4], 1, ["note", "note"]),
                 ("Cached", [5], -5, ["cached"]), ("Cached", [5], -5, []),
                 ("Static", [], "static", ["static"]), ("FromBase", [], "base", ["from_base", "from_base"])]
        for name, args, result, calls in cases:
            with self.subTest(name):
                del self.calls[:]
                self.assertEqual(self.call(name, *args), result)
                self.assertEqual(self.calls, calls)
        del self.calls[:]
        self.assertEqual(self.conn.GetPropVal(self.conn.FindProp("Value", None), None), 4)
        self.assertEqual(self.calls, ["value"])

    def test_EntriesStillLeftOutAreLogged(self):
        messages = [r.getMessage() for r in self.records]
        self.assertEqual(messages, [
            'Member "%s" (Wrapped.%s) of module %s is not published: no attribute of its class '
            'holds it or wraps it through __wrapped__' % (name, function, self.mdl)
            for name, function in [("Unwrapped", "unwrapped"), ("Replaced", "replaced")]])
        self.assertEqual({r.levelname for r in self.records}, {"WARNING"})
        for name in ("Unwrapped", "Replaced"):
            with self.assertRaises(ObjectIndexError):
                self.conn.FindMethod(name, None)

    def test_OtherModulesEntriesAreNeitherTakenNorLogged(self):
        self.call("SwitchScope", "Counter")
        with self.assertNoLogs(level="WARNING"):
            self.assertEqual(self.connect(make_module("counter", COUNTER)), 0)
        self.assertEqual(self.conn.GetNMethods(None), 9)


if __name__ == "__main__":
    unittest.main()
