"""Tests of the script interface module: component declaration and the member registry."""

import unittest

import interfacing
from interfacing import Component, Readable, Writable, Procedure, Function

REGISTRY = interfacing.D0C4EF5E1030946E0B35458F15D7B79D3

NAMES = ["VERSION", "TARGETPLATFORM", "EPLATFORMCLASS",
         "IB5826CA69712448A99067B6F1938F6B2", "D0C4EF5E1030946E0B35458F15D7B79D3",
         "Component", "Readable", "Writable", "Procedure", "Function", "JsonTable"]


class ModuleNames(unittest.TestCase):
    def test_StarImportBindsExactlyTheNamesInOrder(self):
        self.assertEqual(interfacing.__all__, NAMES)
        ns = {}
        exec("from interfacing import *", ns)
        self.assertEqual(set(ns) - {"__builtins__"}, set(NAMES))
        self.assertNotIn("UsesEnterprise", ns)
        self.assertNotIn("getargs", ns)

    def test_ConstantsAndRegistryShape(self):
        self.assertEqual(interfacing.VERSION, "1.0")
        self.assertEqual(interfacing.TARGETPLATFORM, "Native:x86")
        self.assertIsNone(interfacing.EPLATFORMCLASS)
        self.assertEqual(set(REGISTRY), {"P", "M"})
        self.assertIsInstance(REGISTRY["P"], dict)
        self.assertIsInstance(REGISTRY["M"], list)

    def test_UsesEnterpriseStoresTheServicesObject(self):
        host = object()
        u = interfacing.UsesEnterprise(host)
        self.assertIs(u.Enterprise, host)
        self.assertIsNone(u.ExplicitDone())


class ComponentDeclaration(unittest.TestCase):
    def test_ComponentWrapsTheUserClassAndFillsTheSlot(self):
        class Calc(object):
            pass
        Main = Component(Calc)
        self.assertEqual(Main.__name__, "MainIntClass_Calc")
        self.assertEqual(Main.__bases__, (Calc, interfacing.UsesEnterprise))
        self.assertEqual(Main.__module__, "interfacing")
        self.assertEqual(Main.__qualname__, "Component.<locals>.MainIntClass")
        self.assertIs(interfacing.IB5826CA69712448A99067B6F1938F6B2, Main)

    def test_MetaclassOfTheUserClassIsKept(self):
        class Meta(type):
            pass

        class Calc(metaclass=Meta):
            pass
        self.assertIs(type(Component(Calc)), Meta)

    def test_EnterpriseIsSetBeforeUserInitWhichGetsNoArguments(self):
        seen = []

        class Calc(object):
            def __init__(self):
                seen.append(self.Enterprise)
        host = object()
        obj = Component(Calc)(host)
        self.assertEqual(seen, [host])
        self.assertIs(obj.Enterprise, host)

    def test_SecondDeclarationTakesTheSlot(self):
        @Component
        class First(object):
            pass

        @Component
        class Second(object):
            pass
        self.assertIs(interfacing.IB5826CA69712448A99067B6F1938F6B2, Second)

    def test_FinalisersAreForwardedOnlyWhenTheUserClassHasThem(self):
        calls = []

        class Plain(object):
            pass

        class Full(object):
            def ExplicitDone(self):
                calls.append("done")

            def __del__(self):
                calls.append("del")
        plain = Component(Plain)(None)
        self.assertIsNone(type(plain).ExplicitDone(plain))
        self.assertIsNone(type(plain).__del__(plain))
        full = Component(Full)(None)
        type(full).ExplicitDone(full)
        self.assertEqual(calls, ["done"])
        type(full).__del__(full)
        self.assertEqual(calls, ["done", "del"])

    def test_UserFinaliserErrorsPropagate(self):
        class Bad(object):
            def ExplicitDone(self):
                raise ValueError("done failed")
        obj = Component(Bad)(None)
        with self.assertRaisesRegex(ValueError, "done failed"):
            type(obj).ExplicitDone(obj)

    def test_ArgumentErrors(self):
        cases = [
            ("no argument", lambda: Component()),
            ("two arguments", lambda: Component(object, object)),
            ("not a class", lambda: Component(42)),
            ("instance without inter", lambda: Component(type("C", (), {}))()),
            ("user init needing more", lambda: Component(
                type("C", (), {"__init__": lambda self, x: None}))(None)),
        ]
        for label, make in cases:
            with self.subTest(label), self.assertRaises(TypeError):
                make()


class MemberRegistry(unittest.TestCase):
    def new_methods(self, body):
        before = len(REGISTRY["M"])
        body()
        return REGISTRY["M"][before:]

    def test_MethodEntries(self):
        def add(self, a, b=1):
            pass

        def now(self):
            pass

        def bare():
            pass

        def star(self, *args):
            pass

        def kwonly(self, a, *rest, k=2, **kw):
            pass

        def two(self, a, b=3, c=4):
            pass
        cases = [
            (Procedure("Add", "Сложить"), add, (("Add", "Сложить"), 2, (1,), False, add)),
            (Function("Now"), now, (("Now",), 0, [], True, now)),
            (Procedure("Bare"), bare, (("Bare",), -1, [], False, bare)),
            (Procedure("Star"), star, (("Star",), 0, [], False, star)),
            (Function("KwOnly"), kwonly, (("KwOnly",), 1, [], True, kwonly)),
            (Function("Two"), two, (("Two",), 3, (3, 4), True, two)),
        ]
        for decorator, func, entry in cases:
            with self.subTest(entry[0]):
                added = self.new_methods(lambda: self.assertIs(decorator(func), func))
                self.assertEqual(added, [entry])
                self.assertIs(type(added[0][2]), type(entry[2]))

    def test_MethodsAreRegisteredInDeclarationOrder(self):
        def body():
            class C(object):
                @Procedure("One")
                def one(self):
                    pass

                @Function("Two")
                def two(self):
                    pass
        self.assertEqual([e[0] for e in self.new_methods(body)], [("One",), ("Two",)])

    def test_PropertyEntries(self):
        def g(self):
            return 1

        def s(self, v):
            pass
        prop = property(g)
        self.assertIs(Readable("Value", "Значение")(prop), prop)
        self.assertEqual(REGISTRY["P"][g], [("Value", "Значение"), None])
        rw = prop.setter(s)
        self.assertIs(Writable(rw), rw)
        self.assertEqual(REGISTRY["P"][g], [("Value", "Значение"), s])
        Readable("Other")(property(g))
        self.assertEqual(REGISTRY["P"][g], [("Other",), None])

    def test_ReadableWithoutNamesRecordsAnEmptyTuple(self):
        def g(self):
            pass
        Readable()(property(g))
        self.assertEqual(REGISTRY["P"][g], [(), None])

    def test_DecoratedClassKeepsItsMembers(self):
        class C(object):
            @Readable("V")
            @property
            def v(self):
                return 5

            @Function("F")
            def f(self):
                return 6
        self.assertEqual(C().v, 5)
        self.assertEqual(C().f(), 6)

    def test_BareDecoratorsRegisterTheFunctionUnderItsOwnName(self):
        classes = []

        def body():
            class C(object):
                @Procedure
                def Store(self, v=0):
                    pass

                @Function
                def Total(self, a, b):
                    return a + b
            classes.append(C)
        added = self.new_methods(body)
        C = classes[0]
        self.assertEqual(added, [(("Store",), 1, (0,), False, C.Store),
                                 (("Total",), 2, [], True, C.Total)])
        self.assertEqual(C().Total(2, 3), 5)
        # Called with no names at all, they still wait for the function, as before.
        self.assertEqual(self.new_methods(lambda: Function()(C.Total)), [((), 2, [], True, C.Total)])

    def test_DeclarationErrors(self):
        def g(self):
            pass
        cases = [
            ("Readable on a function", AssertionError, lambda: Readable("X")(g)),
            ("Writable on a function", AssertionError, lambda: Writable(g)),
            ("Writable used as a factory", AssertionError, lambda: Writable("X")),
            ("Writable before Readable", KeyError, lambda: Writable(property(lambda self: 0))),
            ("Procedure on a staticmethod", AttributeError, lambda: Procedure("X")(staticmethod(g))),
            ("Function on a class", AttributeError, lambda: Function("X")(int)),
        ]
        for label, error, act in cases:
            with self.subTest(label), self.assertRaises(error):
                act()

    def test_AssertionsCarryNoMessage(self):
        with self.assertRaises(AssertionError) as cm:
            Readable("X")(1)
        self.assertEqual(cm.exception.args, ())

    def test_WritableBeforeReadableNamesTheGetter(self):
        getter = lambda self: 0
        with self.assertRaises(KeyError) as cm:
            Writable(property(getter))
        self.assertIs(cm.exception.args[0], getter)

    def test_KeywordArgumentsAreRefusedByName(self):
        for decorator in (Readable, Procedure, Function):
            with self.subTest(decorator.__name__):
                with self.assertRaisesRegex(
                        TypeError, r"^%s\(\) got an unexpected keyword argument 'x'$" % decorator.__name__):
                    decorator(x=1)

    def test_TimeoutRecordsTheDeclaredFunctionsDeadline(self):
        for decorator in (Procedure, Function):
            with self.subTest(decorator.__name__):
                def f(self):
                    pass
                decorator("Timed", timeout=2.5)(f)
                self.assertEqual(interfacing._TIMEOUTS[f], 2.5)

                def g(self):
                    pass
                decorator("None", timeout=0)(g)
                self.assertEqual(interfacing._TIMEOUTS[g], 0.0)

                def h(self):
                    pass
                decorator("Default")(h)
                self.assertNotIn(h, interfacing._TIMEOUTS)

        def get(self):
            return 1
        Readable("Value", timeout=1)(property(get))
        self.assertEqual(interfacing._TIMEOUTS[get], 1.0)

    def test_TimeoutThatIsNoNumberOfSecondsIsRefusedAtTheDeclaration(self):
        for bad, error in (("5", TypeError), (True, TypeError), (-1, ValueError),
                           (float("nan"), ValueError), (float("inf"), ValueError)):
            for decorator in (Readable, Procedure, Function):
                with self.subTest(decorator.__name__, timeout=bad):
                    with self.assertRaises(error):
                        decorator("Bad", timeout=bad)

    def test_CallTimeoutIsNoException(self):
        self.assertTrue(issubclass(interfacing.CallTimeout, BaseException))
        self.assertFalse(issubclass(interfacing.CallTimeout, Exception))

    def test_GetargsListsPositionalParameters(self):
        def f(self, a, b=1, *rest, k, **kw):
            local = 1
            return local
        self.assertEqual(interfacing.getargs(f), ["self", "a", "b"])


if __name__ == "__main__":
    unittest.main()
