"""Tests of scope creation, switching and cleaning, with the finalisers of main objects."""

import unittest

import connectorTarvoNative as ct
import fixturesupport
from fixturesupport import ConnectorTestCase, make_module

FINALISED = """
    import fixturesupport
    fixturesupport.EXECUTIONS.append(__name__)
    from interfacing import *

    @Component
    class Tracked(object):
        def ExplicitDone(self):
            fixturesupport.EVENTS.append(("done", self))
            if getattr(self.Enterprise, "fail_done", False):
                raise RuntimeError("done refused")

        def __del__(self):
            fixturesupport.EVENTS.append(("del", self))
            if getattr(self.Enterprise, "fail_del", False):
                raise LookupError("del refused")

        @Function("Me")
        def me(self):
            return self
"""


def events_of(objects):
    """The finaliser events of these objects; objects of earlier cases may go meanwhile."""
    return [e for e in fixturesupport.EVENTS if any(e[1] is obj for obj in objects)]


def tearDownModule():
    fixturesupport.remove_fixture_dir()


class Switching(ConnectorTestCase):
    def test_DefaultInRussianSelectsDefault(self):
        self.call("SwitchScope", "Other")
        self.call("СменитьКонтекст", "ПоУмолчанию")
        self.assertIs(self.scope(), self.conn.scopes["Default"])
        self.assertNotIn("ПоУмолчанию", self.conn.scopes)

    def test_NewScopeIsFreshAndSwitchingBackKeepsTheOldOne(self):
        self.call("PythonSetValue", "kept", 1)
        self.call("SwitchScope", "Second")
        self.assertEqual(self.conn.GetNMethods(None), 8)
        self.assertEqual(self.conn.GetNProps(None), 0)
        g = self.scope().globals
        self.assertIs(g["Enterprise"], self.host)
        for name in ("Component", "Readable", "Writable", "Procedure", "Function", "VERSION"):
            self.assertIn(name, g)
        self.assertNotIn("kept", g)
        self.call("SwitchScope", "Default")
        self.assertEqual(self.call("PythonEvaluate", "kept"), 1)

    def test_NamesDifferingInCaseAreTwoScopes(self):
        self.call("SwitchScope", "work")
        self.call("SwitchScope", "Work")
        self.assertIsNot(self.conn.scopes["work"], self.conn.scopes["Work"])

    def test_SwitchingToTheCurrentScopeChangesNothing(self):
        self.call("SwitchScope", "Same")
        scope = self.scope()
        tables = (scope.methods, scope.dmethods, scope.properties, scope.dproperties)
        self.call("PythonSetValue", "v", 2)
        self.call("SwitchScope", "Same")
        self.assertIs(self.scope(), scope)
        self.assertEqual((scope.methods, scope.dmethods, scope.properties, scope.dproperties), tables)
        self.assertEqual(scope.globals["v"], 2)


class Cleaning(ConnectorTestCase):
    def setUp(self):
        super().setUp()
        fixturesupport.EVENTS.clear()
        self.addCleanup(fixturesupport.EVENTS.clear)

    def test_CleanScopeEmptiesTheScope(self):
        self.call("SwitchScope", "Dirty")
        self.call("PythonSetValue", "v", 1)
        self.call("CleanScope")
        scope = self.scope()
        self.assertIs(scope, self.conn.scopes["Dirty"])
        self.assertEqual(scope.globals, {})
        self.assertEqual(self.conn.GetNMethods(None), 8)
        self.assertEqual(self.conn.GetNProps(None), 0)
        self.assertEqual(len(scope.dmethods), 18)
        with self.assertRaises(NameError):
            self.call("PythonEvaluate", "Enterprise")
        self.assertEqual(fixturesupport.EVENTS, [])

    def test_CleanScopeFinalisesTheMainObjectOnce(self):
        mdl = make_module("clean_scope", FINALISED)
        self.assertEqual(self.connect(mdl), 0)
        obj = self.scope().main_object
        self.call("ОчиститьКонтекст")
        self.assertEqual(fixturesupport.EVENTS, [("done", obj), ("del", obj)])
        self.assertIsNone(self.scope().main_class)
        self.assertEqual(self.conn.GetNMethods(None), 8)

    def test_CleanAllFinalisesEveryConnectedScopeInOrder(self):
        mdl = make_module("clean_all", FINALISED)
        objects = []
        for name in ("Default", "Two", "Three"):
            self.call("SwitchScope", name)
            if name != "Two":
                self.assertEqual(self.connect(mdl), 0)
                objects.append(self.scope().main_object)
        self.call("ОчиститьВсе")
        self.assertEqual(fixturesupport.EVENTS,
                         [(event, obj) for obj in objects for event in ("done", "del")])
        self.assertIs(self.scope(), self.conn.scopes["Default"])
        self.assertEqual(self.scope().globals, {})
        self.assertEqual((self.conn.GetNMethods(None), self.conn.GetNProps(None)), (8, 0))

    def test_EveryScopeIsUsableAfterCleanAll(self):
        mdl = make_module("usable_after", FINALISED)
        self.call("SwitchScope", "Other")
        self.assertEqual(self.connect(mdl), 0)
        self.call("CleanAll")
        self.call("SwitchScope", "Other")
        scope = self.scope()
        self.assertEqual((self.conn.GetNMethods(None), self.conn.GetNProps(None)), (8, 0))
        self.assertEqual(len(scope.dmethods), 18)
        self.assertEqual(scope.dproperties, {})
        self.assertIsNone(scope.main_class)
        self.assertEqual(self.call("PythonEvaluate", "2*3"), 6)
        with self.assertRaises(ct.ObjectIndexError):
            self.conn.FindMethod("Me", None)

    def test_ConnectingAfterCleanAllUsesTheCache(self):
        mdl = make_module("cached_after", FINALISED)
        self.assertEqual(self.connect(mdl), 0)
        self.call("CleanAll")
        self.assertEqual(self.connect(mdl), 0)
        self.assertEqual(fixturesupport.EXECUTIONS.count(mdl), 1)
        me = self.conn.FindMethod("Me", None)
        self.assertIs(self.conn.CallAsFunc(me, None, None), self.scope().main_object)

    def test_AnotherConnectionReplacesTheObjectWithoutFinalisingIt(self):
        first = make_module("replaced", FINALISED)
        second = make_module("replacing", FINALISED)
        self.assertEqual(self.connect(first), 0)
        self.assertEqual(self.connect(second), 0)
        self.assertEqual(fixturesupport.EVENTS, [])
        self.assertEqual(self.conn.GetNMethods(None), 9)

    def test_FailingFinalisersStillCleanEveryScope(self):
        # (fail ExplicitDone, fail __del__, the exception the caller gets)
        cases = [(True, False, RuntimeError), (False, True, LookupError), (True, True, RuntimeError)]
        for fail_done, fail_del, raised in cases:
            with self.subTest(fail_done=fail_done, fail_del=fail_del):
                mdl = make_module("fail_all", FINALISED)
                objects = []
                for name in ("Default", "Later"):
                    self.call("SwitchScope", name)
                    self.assertEqual(self.connect(mdl), 0)
                    self.call("PythonSetValue", "v", 1)
                    objects.append(self.scope().main_object)
                self.call("SwitchScope", "Later")
                self.host.fail_done, self.host.fail_del = fail_done, fail_del
                fixturesupport.EVENTS.clear()
                # The first exception reaches the caller; the later ones go to the log.
                with self.assertLogs(level="ERROR") as logs:
                    with self.assertRaises(raised):
                        self.call("CleanAll")
                self.host.fail_done = self.host.fail_del = False
                self.assertEqual(events_of(objects),
                                 [(event, obj) for obj in objects for event in ("done", "del")])
                self.assertEqual(len(logs.records), (fail_done + fail_del) * 2 - 1)
                self.assertIs(self.scope(), self.conn.scopes["Default"])
                self.assertEqual(self.scope().globals, {})
                self.assertEqual((self.conn.GetNMethods(None), self.conn.GetNProps(None)), (8, 0))
                for scope in self.conn.scopes.values():
                    self.assertIsNone(scope.main_class)
                    self.assertIsNone(scope.main_object)
                del objects[:]
                fixturesupport.EVENTS.clear()

    def test_FailingFinalisersStillCleanTheScope(self):
        for fail_done, fail_del, raised in [(True, False, RuntimeError), (False, True, LookupError),
                                            (True, True, RuntimeError)]:
            with self.subTest(fail_done=fail_done, fail_del=fail_del):
                mdl = make_module("fail_scope", FINALISED)
                self.call("SwitchScope", "Failing")
                self.assertEqual(self.connect(mdl), 0)
                obj = self.scope().main_object
                self.host.fail_done, self.host.fail_del = fail_done, fail_del
                fixturesupport.EVENTS.clear()
                with self.assertRaises(raised):
                    self.call("CleanScope")
                self.host.fail_done = self.host.fail_del = False
                self.assertEqual(events_of([obj]), [("done", obj), ("del", obj)])
                self.assertIs(self.scope(), self.conn.scopes["Failing"])
                self.assertIsNone(self.scope().main_object)
                self.assertEqual(self.scope().globals, {})
                self.assertEqual((self.conn.GetNMethods(None), self.conn.GetNProps(None)), (8, 0))
                del obj
                fixturesupport.EVENTS.clear()


if __name__ == "__main__":
    unittest.main()
