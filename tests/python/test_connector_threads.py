"""Tests of one connector called from many threads at once: every road that runs Python code
of a scope (member calls, property reads and writes, the connection's constructor, the
finalisers) runs its own callee with its own arguments, as code of the "<string>" frame that
holds the call-in names."""

import sys
import threading
import unittest

import connectorTarvoNative as ct
import fixturesupport
from fixturesupport import ConnectorTestCase, make_module

# Members record the "<string>" frame that ran them: its file and the call-in names it holds.
SEEING = """
    import sys
    import threading
    import fixturesupport
    from interfacing import *
    import connectorTarvoNative as ct

    def seen(event):
        frame = sys._getframe(1)
        while frame is not None and frame.f_code.co_filename != "<string>":
            frame = frame.f_back
        names = frame.f_locals if frame is not None else {}
        fixturesupport.EVENTS.append((event, names.get(ct.l_call_id), names.get(ct.l_args_id)))

    # Setter values by thread: the setter's result never reaches the caller.
    STORED = {}

    @Component
    class Seeing(object):
        def __init__(self):
            seen("init")

        def ExplicitDone(self):
            seen("done")

        def __del__(self):
            seen("del")

        @Function("Add")
        def Add(self, a, b):
            if not isinstance(self, Seeing):
                raise TypeError("Add ran for %r" % (self,))
            seen("add")
            return a + b

        @Procedure("Store")
        def Store(self, v):
            seen("store")
            STORED[threading.get_ident()] = v

        def _get(self):
            seen("get")
            return threading.get_ident()

        def _set(self, v):
            seen("set")
            STORED[threading.get_ident()] = v

        Mine = Readable("Mine")(property(_get))
        Mine = Writable(Mine.setter(_set))
"""


def tearDownModule():
    fixturesupport.remove_fixture_dir()


class CallInNames(ConnectorTestCase):
    def setUp(self):
        super().setUp()
        del fixturesupport.EVENTS[:]
        self.mdl = make_module("seeing", SEEING)
        self.assertEqual(self.connect(self.mdl), 0)
        self.obj = self.scope().main_object
        self.cls = self.scope().main_class
        self.module = sys.modules[self.mdl]

    def test_EveryRoadRunsUnderTheStringFrameThatHoldsItsOwnCallee(self):
        mine = self.conn.FindProp("Mine", None)
        self.conn.CallAsFunc(self.conn.FindMethod("Add", None), None, [1, 2])
        self.conn.CallAsProc(self.conn.FindMethod("Store", None), [5])
        self.conn.GetPropVal(mine, None)
        self.conn.SetPropVal(mine, 7)
        self.call("CleanScope")
        user = self.module.Seeing.__bases__[0]
        events = fixturesupport.EVENTS
        # The constructor is called with the services object; the finalisers with the object.
        self.assertEqual([e[0] for e in events],
                         ["init", "add", "store", "get", "set", "done", "del"])
        self.assertEqual(events[0][1:], (self.cls, [self.host]))
        self.assertIs(events[1][1], user.Add)
        self.assertEqual(list(events[1][2]), [self.obj, 1, 2])
        self.assertIs(events[2][1], user.Store)
        self.assertEqual(events[3][1:], (user._get, (self.obj,)))
        self.assertEqual(events[4][1:], (user._set, (self.obj, 7)))
        self.assertEqual(events[5][1:], (self.cls.ExplicitDone, [self.obj]))
        self.assertEqual(events[6][1:], (self.cls.__del__, [self.obj]))

    def test_EvaluatedTextStillSeesTheLastCallInTheScope(self):
        self.call("PythonEvaluate", "1")
        self.assertIs(self.call("PythonEvaluate", ct.l_call_id), ct.TarvoConnector._Eval)


class ManyThreadsOneConnector(ConnectorTestCase):
    THREADS = 8
    ROUNDS = 900

    def setUp(self):
        super().setUp()
        interval = sys.getswitchinterval()
        self.addCleanup(sys.setswitchinterval, interval)
        self.mdl = make_module("racing", SEEING)
        self.assertEqual(self.connect(self.mdl), 0)
        # The members' own record of frames is not what these tests look at.
        sys.modules[self.mdl].seen = lambda event: None
        sys.setswitchinterval(1e-6)

    def race(self, work):
        """Runs work(t, i) for every round in every thread at once; the wrong answers."""
        wrong = []
        start = threading.Barrier(self.THREADS)

        def run(t):
            start.wait()
            for i in range(self.ROUNDS):
                try:
                    failure = work(t, i)
                except Exception as e:
                    failure = "raised %r" % (e,)
                if failure:
                    wrong.append((t, i, failure))

        threads = [threading.Thread(target=run, args=(t,)) for t in range(self.THREADS)]
        for th in threads:
            th.start()
        for th in threads:
            th.join()
        return wrong

    def test_EveryRoadGetsItsOwnCalleeAndArguments(self):
        conn = self.conn
        add = conn.FindMethod("Add", None)
        store = conn.FindMethod("Store", None)
        mine = conn.FindProp("Mine", None)
        stored = sys.modules[self.mdl].STORED
        obj = self.scope().main_object

        def work(t, i):
            a = (t + 1) * 100000 + i
            me = threading.get_ident()
            roads = [
                ("call", lambda: conn.CallAsFunc(add, None, [a, 1]), a + 1),
                ("procedure", lambda: (conn.CallAsProc(store, [a]), stored[me])[1], a),
                ("evaluation", lambda: conn.CallAsFunc(5, None, ["%d + 2" % a]), a + 2),
                ("property read", lambda: conn.GetPropVal(mine, None), me),
                ("property write", lambda: (conn.SetPropVal(mine, a + 3), stored[me])[1], a + 3),
                ("dispatch of a value", lambda: conn._func_in(lambda x: x, [a + 4]), a + 4),
                ("dispatch of a procedure",
                 lambda: (conn._proc_in(stored.__setitem__, [me, a + 5]), stored[me])[1], a + 5),
                ("constructor", lambda: type(conn._func_in(self.scope().main_class, [self.host])),
                 self.scope().main_class),
                ("finaliser", lambda: conn._proc_in(self.scope().main_class.ExplicitDone, [obj]),
                 None),
            ]
            label, road, expected = roads[i % len(roads)]
            got = road()
            if got != expected:
                return "%s: expected %r, got %r" % (label, expected, got)
            return None

        wrong = self.race(work)
        self.assertEqual(wrong[:5], [], "%d of %d calls were wrong"
                         % (len(wrong), self.THREADS * self.ROUNDS))

    def test_ConnectionsOfOneConnectorAnswerEachWithItsWholeTable(self):
        conn = self.conn
        whole = len(self.scope().methods)

        def work(t, i):
            if i % 30:
                return None  # a connection costs far more than a call: fewer of them
            answer = conn.CallAsFunc(0, None, [self.mdl])
            methods = len(self.scope().methods)
            if answer != 0 or methods != whole:
                return "connection answered %r with %d methods of %d" % (answer, methods, whole)
            got = conn.CallAsFunc(conn.FindMethod("Add", None), None, [t, i])
            return None if got == t + i else "Add answered %r" % (got,)

        wrong = self.race(work)
        self.assertEqual(wrong[:5], [], "%d of %d connections were wrong"
                         % (len(wrong), self.THREADS * self.ROUNDS // 30))


if __name__ == "__main__":
    unittest.main()
