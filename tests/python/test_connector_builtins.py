"""Tests of the connector's module contents, built-in commands, method protocol, call
dispatch, float filter and evaluation of Python text."""

import decimal
import sys
import types
import unittest
from decimal import Decimal

import connectorTarvoNative as ct
from connectorTarvoNative import TarvoConnector, ObjectIndexError
from fixturesupport import ConnectorTestCase

BUILTIN_ALIASES = {
    "ConnectMainModule": 0, "ПодключитьОсновнойМодуль": 0,
    "SwitchScope": 1, "СменитьКонтекст": 1,
    "CleanScope": 2, "ОчиститьКонтекст": 2,
    "CleanAll": 3, "ОчиститьВсё": 3, "ОчиститьВсе": 3,
    "PythonSetValue": 4, "ПитонЗадатьЗначение": 4, "ПитонПрисвоить": 4,
    "PythonEvaluate": 5, "ПитонВычислить": 5,
    "PythonExecute": 6, "ПитонВыполнить": 6,
    "SetRounding": 7, "ЗадатьОкругление": 7,
}

# (number, argc, defaults of the trailing parameters, returns a value)
BUILTIN_ROWS = [
    (0, 1, [], True), (1, 1, ["Default"], False), (2, 0, [], False), (3, 0, [], False),
    (4, 2, [], False), (5, 2, [0], True), (6, 2, [1], False), (7, 1, [8], False),
]

class ModuleContents(unittest.TestCase):
    def test_StarImportGivesOnlyConnectorAndError(self):
        self.assertEqual(ct.__all__, ["TarvoConnector", "ObjectIndexError"])
        ns = {}
        exec("from connectorTarvoNative import *", ns)
        self.assertEqual(set(ns) - {"__builtins__"}, {"TarvoConnector", "ObjectIndexError"})

    def test_RecordsCleanToNone(self):
        scope = ct.ScopeInfo()
        self.assertEqual(scope.globals, {})
        for field in ("main_class", "main_object", "methods", "dmethods", "properties", "dproperties"):
            self.assertIsNone(getattr(scope, field))
        info = ct.ModulesInfo(int, [1], [2])
        self.assertEqual((info.mclass, info.methodsp, info.propertiesp), (int, [1], [2]))
        info.clean()
        self.assertEqual((info.mclass, info.methodsp, info.propertiesp), (None, None, None))


class FreshConnector(unittest.TestCase):
    def test_NewConnectorHasTheBuiltinsAndNoProperties(self):
        for conn in (TarvoConnector(), TarvoConnector(object())):
            self.assertIsNone(conn.interactor)
            self.assertEqual(conn.rounding, 8)
            self.assertEqual(conn.GetNMethods(None), 8)
            self.assertEqual(conn.GetNProps(None), 0)
            self.assertEqual(list(conn.scopes), ["Default"])
            self.assertIsNone(conn.current_scope.globals["Enterprise"])
            self.assertIn("Component", conn.current_scope.globals)


class BuiltinTable(ConnectorTestCase):
    def test_EighteenAliasesFindTheirCommand(self):
        self.assertEqual(len(self.scope().dmethods), 18)
        self.assertEqual(self.scope().dproperties, {})
        for alias, number in BUILTIN_ALIASES.items():
            with self.subTest(alias):
                self.assertEqual(self.conn.FindMethod(alias, None), number)

    def test_RowsReportCountsDefaultsAndKind(self):
        for number, argc, defaults, isfunc in BUILTIN_ROWS:
            with self.subTest(number):
                self.assertEqual(self.conn.GetNParams(number, None), argc)
                self.assertIs(self.conn.HasRetVal(number, None), isfunc)
                first_default = argc - len(defaults)
                for p, value in enumerate(defaults, start=first_default):
                    self.assertEqual(self.conn.GetParamDefValue(number, p, None), value)
                rec = self.scope().methods[number]
                self.assertIs(rec.inst, self.conn)
                self.assertIsInstance(rec.method, types.FunctionType)

    def test_WorkedExampleEvaluatesOnePlusOne(self):
        n = self.conn.FindMethod("ПитонВычислить", None)
        self.assertEqual(n, 5)
        self.assertEqual(self.conn.GetNParams(n, None), 2)
        self.assertEqual(self.conn.GetParamDefValue(n, 1, None), 0)
        self.assertTrue(self.conn.HasRetVal(n, None))
        self.assertEqual(self.conn.CallAsFunc(n, None, ["1+1"]), 2)

    def test_NamesAreCaseSensitive(self):
        for name in ("cleanall", "CLEANALL", " CleanAll", "очиститьвсё", None):
            with self.subTest(name):
                with self.assertRaises(ObjectIndexError) as cm:
                    self.conn.FindMethod(name, None)
                self.assertIsInstance(cm.exception.args[0], KeyError)

    def test_NumberOutsideTheTableIsAQuietMiss(self):
        n = self.conn.GetNMethods(None)
        cases = [
            ("GetNParams", lambda: self.conn.GetNParams(n, None)),
            ("GetParamDefValue", lambda: self.conn.GetParamDefValue(n, 0, None)),
            ("HasRetVal", lambda: self.conn.HasRetVal(n, None)),
            ("CallAsProc", lambda: self.conn.CallAsProc(n, None)),
            ("CallAsFunc", lambda: self.conn.CallAsFunc(n, None, None)),
            ("GetMethodName", lambda: self.conn.GetMethodName(n, 0, None)),
            ("parameter past argc", lambda: self.conn.GetParamDefValue(5, 2, None)),
        ]
        for label, act in cases:
            with self.subTest(label):
                with self.assertRaises(ObjectIndexError) as cm:
                    act()
                self.assertIsInstance(cm.exception.args[0], IndexError)

    def test_NegativeNumberCountsFromTheEnd(self):
        self.assertEqual(self.conn.GetNParams(-1, None), 1)
        self.assertEqual(self.conn.GetMethodName(-1, 0, None), "SetRounding")

    def test_MethodNameByAlias(self):
        cases = [(3, 0, "CleanAll"), (3, 1, "ОчиститьВсё"), (3, 2, "ОчиститьВсе"),
                 (3, 3, "CleanAll"), (3, -1, "CleanAll"), (5, 1, "ПитонВычислить"),
                 (0, 99, "ConnectMainModule")]
        for number, alias, name in cases:
            with self.subTest((number, alias)):
                self.assertEqual(self.conn.GetMethodName(number, alias, None), name)

    def test_ParameterWithoutDefaultGivesTheHostItsValueBackFiltered(self):
        self.assertEqual(self.conn.GetParamDefValue(5, 0, "kept"), "kept")
        back = self.conn.GetParamDefValue(5, 0, 0.30000000000000004)
        self.assertEqual((type(back), back), (Decimal, Decimal("0.3")))
        self.assertEqual(self.conn.GetParamDefValue(0, 0, None), None)

    def test_SetRoundingDefaultFollowsTheModuleValueWhenTheTableIsBuilt(self):
        self.addCleanup(setattr, ct, "_ROUNDING", ct._ROUNDING)
        ct._ROUNDING = 3
        self.call("SwitchScope", "Three")
        self.assertEqual(self.conn.GetParamDefValue(7, 0, None), 3)
        self.call("SwitchScope", "Default")
        self.assertEqual(self.conn.GetParamDefValue(7, 0, None), 8)

    def test_FlushAloneLeavesTheDictionariesOfTheOldTables(self):
        old = self.scope().dmethods
        self.conn._FlushMethods()
        self.assertIs(self.scope().dmethods, old)
        self.assertIsNot(old["CleanAll"][1], self.scope().methods[3])
        self.conn._CollectModuleInfo()
        self.assertIs(self.scope().dmethods["CleanAll"][1], self.scope().methods[3])

    def test_SwitchScopeWithoutArgumentSelectsDefault(self):
        self.call("SwitchScope", "Other")
        self.assertEqual(self.conn.CallAsProc(1, None), 1)
        self.assertIs(self.scope(), self.conn.scopes["Default"])

    def test_CallAsProcAnswersOneWhateverTheCallableReturns(self):
        self.assertEqual(self.conn.CallAsProc(5, ["40+2"]), 1)
        with self.assertRaises(ZeroDivisionError):
            self.conn.CallAsProc(5, ["1/0"])

    def test_DispatchLeavesTheCallInNamesInTheScope(self):
        self.call("PythonEvaluate", "1")
        g = self.scope().globals
        self.assertIs(g[ct.l_call_id], TarvoConnector._Eval)
        self.assertIn("__builtins__", g)
        self.assertIs(self.call("PythonEvaluate", ct.l_call_id), TarvoConnector._Eval)
        with self.assertRaises(NameError):
            self.call("PythonEvaluate", "missing_name")
        self.assertIs(g[ct.l_call_id], TarvoConnector._Eval)
        # Without floats the arguments are stored as they are; with one, the lazy filter is
        # stored and the call has consumed it.
        self.assertEqual(g[ct.l_args_id], [self.conn, "missing_name"])
        with self.assertRaises(NameError):
            self.conn.CallAsFunc(5, None, ["missing_name", 0.5])
        self.assertEqual(list(g[ct.l_args_id]), [])

    def test_ArgumentCountIsNotCheckedBeforeTheCall(self):
        with self.assertRaises(TypeError):
            self.conn.CallAsFunc(5, None, ["1", 0, "extra"])


class FloatFilter(ConnectorTestCase):
    AT_8 = [(0.1, "0.1"), (0.30000000000000004, "0.3"), (1 / 3, "0.33333333"), (1e-9, "0"),
            (-0.0, "-0"), (float("nan"), "NaN"), (100.0, "1E+2"), (2.5, "2.5")]
    AT_2 = [(0.125, "0.12"), (0.375, "0.38"), (2.675, "2.67")]

    def filtered(self, places, cases):
        self.conn.rounding = places
        for value, text in cases:
            with self.subTest(places=places, value=value):
                out = self.conn._filter_arg(value)
                self.assertIs(type(out), Decimal)
                self.assertEqual(str(out), text)

    def test_FloatsBecomeRoundedDecimalsAtEightPlaces(self):
        self.filtered(8, self.AT_8)

    def test_ExactBinaryValuesDecideAtTwoPlaces(self):
        self.filtered(2, self.AT_2)

    def test_FloatSubclassesCountAsFloats(self):
        class F(float):
            pass
        self.assertEqual(self.conn._filter_arg(F(0.5)), Decimal("0.5"))

    def test_OtherTypesPassUnchanged(self):
        for places in (8, 0):
            self.conn.rounding = places
            for value in (1, True, False, Decimal("0.1000000001"), "0.1", None, b"x"):
                with self.subTest(places=places, value=value):
                    self.assertIs(self.conn._filter_arg(value), value)

    def test_RoundingOffPassesFloatsAndTheSameList(self):
        for places in (0, -1):
            self.call("SetRounding", places)
            self.assertEqual(self.conn.rounding, places)
            args = [0.1]
            self.assertIs(self.conn._filter_args(args), args)
            self.assertIs(type(self.call("PythonEvaluate", "0.1 + 0.2")), float)
            self.call("PythonSetValue", "v", 0.1)
            self.assertIs(type(self.scope().globals["v"]), float)

    def test_HostFloatsReachPythonAsDecimalsAndResultsComeBackRounded(self):
        self.call("PythonSetValue", "v", 0.1)
        self.assertEqual(self.scope().globals["v"], Decimal("0.1"))
        self.assertEqual(self.call("PythonEvaluate", "v"), Decimal("0.1"))
        self.assertEqual(self.call("PythonEvaluate", "0.1 + 0.2"), Decimal("0.3"))

    def test_FilteredArgumentsAreLazy(self):
        args = self.conn._filter_args([0.1, 2])
        self.assertNotIsInstance(args, list)
        self.assertEqual(list(args), [Decimal("0.1"), 2])

    def test_TooLargeFloatFailsWhileRoundingIsOn(self):
        with self.assertRaises(decimal.InvalidOperation):
            self.call("PythonEvaluate", "1e20")
        self.call("SetRounding", 0)
        self.assertEqual(self.call("PythonEvaluate", "1e20"), 1e20)

    def test_SetRoundingAcceptsWholeNumbers(self):
        # A host number may arrive as int, or as a Decimal once the filter has seen a float.
        cases = [(5, 5), (Decimal("3"), 3), (4.0, 4), (Decimal("1E+1"), 10), (0, 0), (-2, -2)]
        for value, places in cases:
            with self.subTest(value=value):
                self.conn._SetRounding(value)
                self.assertEqual(self.conn.rounding, places)
                self.assertIs(type(self.conn.rounding), int)
        self.conn._SetRounding()
        self.assertEqual(self.conn.rounding, 8)

    def test_SetRoundingRefusesOtherValuesAndKeepsTheSetting(self):
        cases = [("abc", TypeError), (None, TypeError), ([2], TypeError),
                 (2.5, ValueError), (Decimal("2.5"), ValueError), (float("nan"), ValueError),
                 (float("inf"), ValueError), (Decimal("NaN"), ValueError)]
        self.call("SetRounding", 4)
        for value, error in cases:
            with self.subTest(value=value):
                with self.assertRaises(error) as cm:
                    self.conn._SetRounding(value)
                self.assertIn(repr(value), str(cm.exception))
                self.assertEqual(self.conn.rounding, 4)
        self.assertEqual(self.call("PythonEvaluate", "1/3"), Decimal("0.3333"))

    def test_SetRoundingFromTheHostWithAFractionIsRefused(self):
        with self.assertRaisesRegex(ValueError, r"Decimal\('2.5'\)"):
            self.call("SetRounding", 2.5)
        self.assertEqual(self.conn.rounding, 8)
        self.call("SetRounding", 2.0)
        self.assertEqual(self.conn.rounding, 2)


class PythonText(ConnectorTestCase):
    def setUp(self):
        super().setUp()
        self.call("SwitchScope", "Text")

    def user_names(self):
        return {k for k in self.scope().globals if k not in (ct.l_call_id, ct.l_args_id)}

    def test_ExecutedLinesAreSeenByLaterEvaluation(self):
        self.call("PythonExecute", "x = 1\r\ny = x + 1")
        self.assertEqual(self.call("PythonEvaluate", "y"), 2)

    def test_EmptyTextDoesNothing(self):
        before = self.user_names()
        for name in ("PythonEvaluate", "PythonExecute"):
            for text in ("", None):
                with self.subTest(name=name, text=text):
                    self.assertIsNone(self.conn.CallAsFunc(self.conn.FindMethod(name, None), None, [text]))
                    self.assertEqual(self.user_names(), before)

    def test_CarriageReturnsOnly(self):
        with self.assertRaises(SyntaxError):
            self.call("PythonEvaluate", "\r\r")
        self.assertEqual(self.call("PythonExecute", "\r\r"), 1)

    def test_CompileFlagDecidesAboutALeadingBlank(self):
        self.assertEqual(self.call("PythonEvaluate", " 1+1"), 2)
        self.assertEqual(self.call("PythonEvaluate", " 1+1", 0), 2)
        with self.assertRaises(IndentationError):
            self.call("PythonEvaluate", " 1+1", 1)
        self.assertEqual(self.call("PythonEvaluate", "1+1", 1), 2)
        self.call("PythonExecute", "z = 3", 0)
        self.assertEqual(self.call("PythonEvaluate", "z"), 3)

    def test_SetValueStripsTheName(self):
        self.call("PythonSetValue", "  name\t", 5)
        self.assertEqual(self.scope().globals["name"], 5)
        self.call("ПитонПрисвоить", "   ", 6)
        self.assertEqual(self.scope().globals[""], 6)

    def test_FunctionsStayInTheirScope(self):
        self.call("PythonExecute", "def f():\n    return 7")
        self.assertEqual(self.call("PythonEvaluate", "f()"), 7)
        self.call("SwitchScope", "Elsewhere")
        with self.assertRaises(NameError):
            self.call("PythonEvaluate", "f()")

    def test_NonTextFailsWithAttributeError(self):
        for name in ("PythonEvaluate", "PythonExecute", "PythonSetValue"):
            with self.subTest(name), self.assertRaises(AttributeError):
                self.call(name, 5, 1)

    def test_StatementsBeforeAnErrorKeepTheirEffect(self):
        with self.assertRaises(ZeroDivisionError):
            self.call("PythonExecute", "a = 1\nb = 1/0")
        self.assertEqual(self.call("PythonEvaluate", "a"), 1)


class CompiledTextCache(ConnectorTestCase):
    """Text evaluated again runs the code compiled the first time, with the same results."""

    def test_RepeatedTextAnswersAsTheFirstTimeInEachScope(self):
        self.call("PythonExecute", "x = 1")
        self.assertEqual(self.call("PythonEvaluate", "x + 1"), 2)
        self.call("SwitchScope", "Other")
        self.call("PythonExecute", "x = 10")
        self.assertEqual(self.call("PythonEvaluate", "x + 1"), 11)
        self.call("SwitchScope", "Default")
        self.call("PythonExecute", "x = 5")
        self.assertEqual(self.call("PythonEvaluate", "x + 1"), 6)

    def test_ASyntaxErrorIsRaisedEveryTimeWithTheSameDetails(self):
        for name, text in (("PythonEvaluate", "1 +"), ("PythonExecute", "def f(:\n  pass")):
            seen = []
            for _ in range(3):
                with self.subTest(name=name), self.assertRaises(SyntaxError) as cm:
                    self.call(name, text)
                e = cm.exception
                seen.append((type(e), e.msg, e.filename, e.lineno, e.offset, e.text))
            self.assertEqual(seen, [seen[0]] * 3)
            self.assertEqual(seen[0][2], "<string>")

    def test_TheCompileFlagAndTheModeAreKeptApart(self):
        # One text, cached under each form: eval strips leading blanks, compile does not.
        for _ in range(2):
            self.assertEqual(self.call("PythonEvaluate", " 2*3"), 6)
            with self.assertRaises(IndentationError):
                self.call("PythonEvaluate", " 2*3", 1)
            self.call("PythonExecute", "y = 2*3")
            self.assertEqual(self.call("PythonEvaluate", "y"), 6)
            with self.assertRaises(SyntaxError):
                self.call("PythonEvaluate", "y = 2*3")

    def test_CarriageReturnsAreDroppedBeforeCompilingCachedText(self):
        for _ in range(2):
            self.call("PythonExecute", "a = 1\r\nb = a + 1")
            self.assertEqual(self.call("PythonEvaluate", "b\r"), 2)

    def test_ARepeatedTextRaisesTheCompileAuditEventEveryTime(self):
        # Audit hooks are how a host watches what runs: a text compiled once is still announced
        # at each evaluation, with the arguments compile() itself gives.
        cases = [
            ("PythonEvaluate", (" 1 +\r 1",), "1 + 1", "eval"),
            ("PythonEvaluate", ("2 * 3", 1), "2 * 3", "eval"),
            ("PythonExecute", ("z = 'ж😀'\r\n",), "z = 'ж😀'\n", "exec"),
        ]
        for name, args, compiled, mode in cases:
            with self.subTest(name=name, args=args):
                seen = []
                with _AuditedCompiles(seen):
                    compile(compiled, "<string>", mode)
                    expected = list(seen)
                    self.assertEqual(len(expected), 1)
                    del seen[:]
                    for _ in range(3):
                        self.call(name, *args)
                self.assertEqual(seen, expected * 3)

    def test_AHookThatRefusesTheCompileStopsACachedTextToo(self):
        self.assertEqual(self.call("PythonEvaluate", "40 + 2"), 42)
        with _AuditedCompiles([], refuse=True):
            with self.assertRaises(PermissionError):
                self.call("PythonEvaluate", "40 + 2")
            with self.assertRaises(PermissionError):
                self.call("PythonExecute", "refused_1 = 1")
        self.assertEqual(self.call("PythonEvaluate", "40 + 2"), 42)

    def test_TheCacheStaysWithinItsByteBudget(self):
        # Texts that are large once compiled: non-ASCII literals, characters outside the BMP,
        # many definitions; each below a single entry's limit but together far above the budget.
        makers = {
            "Cyrillic": lambda i: "len('%s') + %d" % ("ы" * 6000, i),
            "surrogate pairs": lambda i: "len('%s') + %d" % ("😀" * 3000, i),
            "definitions": lambda i: "def outer():\n" + "\n".join(
                "    def f%d_%d(a, b=%d):\n        return a + b" % (i, k, k) for k in range(60)),
        }
        import tracemalloc
        for kind, make in makers.items():
            with self.subTest(kind=kind):
                mode = "PythonExecute" if kind == "definitions" else "PythonEvaluate"
                tracemalloc.start()
                try:
                    before = tracemalloc.get_traced_memory()[0]
                    for i in range(400):
                        self.call(mode, make(i))
                    held = tracemalloc.get_traced_memory()[0] - before
                finally:
                    tracemalloc.stop()
                self.assertLessEqual(sum(c.bytes for c in ct._caches()), ct._CACHE_BYTES)
                self.assertLess(held, 2 * ct._CACHE_BYTES)
                # The newest texts are the ones kept: evaluated again, they are answered from it.
                self.assertIn(make(399), ct._executed if kind == "definitions" else ct._evaluated)
                self.assertNotIn(make(0), ct._executed if kind == "definitions" else ct._evaluated)

    def test_EntriesCountTheirBytesAndTooLargeATextIsNotKept(self):
        self.call("PythonEvaluate", " 7 * 6")
        code, text, size = ct._evaluated[" 7 * 6"]
        self.assertEqual(text, "7 * 6")
        self.assertGreater(size, sys.getsizeof(" 7 * 6") + sys.getsizeof(code))
        for i in range(3000):
            self.call("PythonEvaluate", "%d + 0" % i)
        self.assertLessEqual(sum(c.bytes for c in ct._caches()), ct._CACHE_BYTES)
        self.assertEqual(sum(c.bytes for c in ct._caches()),
                         sum(e[2] for c in ct._caches() for e in c.values()))
        big = "len('%s')" % ("ы" * (ct._CACHE_ENTRY_BYTES // 2))
        self.assertEqual(self.call("PythonEvaluate", big), ct._CACHE_ENTRY_BYTES // 2)
        self.assertNotIn(big, ct._evaluated)
        self.assertIn("2999 + 0", ct._evaluated)


class _AuditedCompiles(object):
    """Records the compile audit events of host text ("<string>") while it is entered; with
    refuse, raises PermissionError from them instead. Hooks cannot be removed: the one hook of
    the process looks at the innermost of these."""

    _active = []
    _installed = False

    def __init__(self, seen, refuse=False):
        self.seen = seen
        self.refuse = refuse

    def __enter__(self):
        if not _AuditedCompiles._installed:
            sys.addaudithook(_AuditedCompiles._hook)
            _AuditedCompiles._installed = True
        _AuditedCompiles._active.append(self)
        return self

    def __exit__(self, *exc):
        _AuditedCompiles._active.remove(self)

    @staticmethod
    def _hook(event, args):
        if event != "compile" or not _AuditedCompiles._active or args[1] != "<string>":
            return
        watcher = _AuditedCompiles._active[-1]
        if watcher.refuse:
            raise PermissionError("compiling refused")
        watcher.seen.append(args)

if __name__ == "__main__":
    unittest.main()
