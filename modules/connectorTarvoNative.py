# Connector of TarvoNative: scopes, the host's method and property tables, dispatch into Python.

__all__ = ["TarvoConnector", "ObjectIndexError"]

import sys
import os
import gc
import logging
from collections import namedtuple
from decimal import Decimal

# Configured once per interpreter, by the first import; every connector shares the file.
_LOG_FORMAT = "%(levelname)-8s [%(asctime)s] %(message)s"
try:
    logging.basicConfig(format=_LOG_FORMAT, level=logging.INFO,
                        filename=os.path.join(os.path.expanduser("~"), "tarvonative.log"))
except OSError:
    # A home folder without room for the log (a service account's, a read-only one) must not
    # take every component down with this import: the tracebacks go to the process's own
    # standard error instead, and the host is still told of each exception.
    if sys.__stderr__ is not None:
        logging.basicConfig(format=_LOG_FORMAT, level=logging.INFO, stream=sys.__stderr__)
    else:
        logging.basicConfig(format=_LOG_FORMAT, level=logging.INFO, handlers=[logging.NullHandler()])

# Call-in names: a dispatched callable and its arguments are stored in the scope's globals
# under these keys, and the precompiled call below runs them there.
l_call_id = "C72EF57160D9C457EB12A3F2C8EF74E79"
l_args_id = "AD4136F1ED722488DA318CF9E674D747C"
callstat = "%s(*%s)" % (l_call_id, l_args_id)
co_eval = compile(callstat, "<string>", "eval")
co_exec = compile(callstat, "<string>", "exec")
co_interf = compile("from interfacing import *", "<string>", "exec")

MethInfoRec = namedtuple("MethInfoRec", "names argc dfltc isfunc inst method")
PropInfoRec = namedtuple("PropInfoRec", "names setr getr inst")

_ROUNDING = 8


class ObjectIndexError(IndexError):
    pass


class ScopeInfo(object):
    def __init__(self):
        self.clean()

    def clean(self):
        self.globals = {}
        self.main_class = None
        self.main_object = None
        self.methods = None
        self.dmethods = None
        self.properties = None
        self.dproperties = None


class ModulesInfo(object):
    def __init__(self, mc, mt, pr):
        self.mclass = mc
        self.methodsp = mt
        self.propertiesp = pr

    def clean(self):
        self.mclass = None
        self.methodsp = None
        self.propertiesp = None


class Output(object):
    """Stands for sys.stdout / sys.stderr: every write becomes one host message.

    What is written during a host call goes to the services object of the component being
    called on that thread; what other threads write, to the component handed over last that is
    still there. The bridge knows both; plain Python has only the services object given here.
    """

    def __init__(self, inter, sign):
        self.interactor = inter
        self.sign = sign

    def write(self, s):
        target = self._target()
        if not target:
            return None
        target.AddError(self.sign, "Python", s.strip("\n\r"), 0)
        return None

    def _target(self):
        route = getattr(sys.modules.get("intermedTarvoNative"), "OutputTarget", None)
        return self.interactor if route is None else route()

    def flush(self):
        # Nothing is buffered; print(flush=True), logging and shutdown still call this.
        pass


class TarvoConnector(object):
    def __init__(self, inter=None):
        self.rounding = _ROUNDING
        self.interactor = None
        self.modules_info = {}
        self.scopes = {}
        self._SwitchScope()

    # --- properties -------------------------------------------------------------------

    def GetNProps(self, plProps):
        return len(self.current_scope.properties)

    def FindProp(self, bstrPropName, plPropNum):
        # A miss is as quiet as FindMethod's: 0 would be a valid number for the host.
        try:
            return self.current_scope.dproperties[bstrPropName][0]
        except LookupError as e:
            raise ObjectIndexError(e)

    def GetPropName(self, lPropNum, lPropAlias, pbstrPropName):
        try:
            names = self.current_scope.properties[lPropNum].names
        except LookupError as e:
            raise ObjectIndexError(e)
        return _alias_of(names, lPropAlias)

    def GetPropVal(self, lPropNum, pvarPropVal):
        try:
            d = self.current_scope.properties[lPropNum]
        except LookupError as e:
            raise ObjectIndexError(e)
        g = self.current_scope.globals
        g[l_args_id] = (d.inst,)
        g[l_call_id] = d.getr
        return self._filter_arg(eval(co_eval, g))

    def SetPropVal(self, lPropNum, varPropVal):
        try:
            d = self.current_scope.properties[lPropNum]
        except LookupError as e:
            raise ObjectIndexError(e)
        args = (d.inst, self._filter_arg(varPropVal))
        g = self.current_scope.globals
        g[l_args_id] = args
        g[l_call_id] = d.setr
        return self._filter_arg(eval(co_eval, g))

    def IsPropReadable(self, lPropNum, pboolPropRead):
        return True

    def IsPropWritable(self, lPropNum, pboolPropWrite):
        try:
            d = self.current_scope.properties[lPropNum]
        except LookupError as e:
            raise ObjectIndexError(e)
        return d.setr != None

    # --- methods ----------------------------------------------------------------------

    def GetNMethods(self, plMethods):
        return len(self.current_scope.methods)

    def FindMethod(self, bstrMethodName, plMethodNum):
        try:
            return self.current_scope.dmethods[bstrMethodName][0]
        except LookupError as e:
            raise ObjectIndexError(e)

    def GetMethodName(self, lMethodNum, lMethodAlias, pbstrMethodName):
        try:
            names = self.current_scope.methods[lMethodNum].names
        except LookupError as e:
            raise ObjectIndexError(e)
        return _alias_of(names, lMethodAlias)

    def GetNParams(self, lMethodNum, plParams):
        try:
            return self.current_scope.methods[lMethodNum].argc
        except LookupError as e:
            raise ObjectIndexError(e)

    def GetParamDefValue(self, lMethodNum, lParamNum, pvarParamDefValue):
        # Defaults belong to the last parameters; the host gets its own value back for the rest.
        try:
            md = self.current_scope.methods[lMethodNum]
            dl = md.dfltc
            i = lParamNum - (md.argc - len(dl))
            if i >= 0:
                return dl[i]
        except LookupError as e:
            raise ObjectIndexError(e)
        return self._filter_arg(pvarParamDefValue)

    def HasRetVal(self, lMethodNum, pboolRetValue):
        try:
            return self.current_scope.methods[lMethodNum].isfunc
        except LookupError as e:
            raise ObjectIndexError(e)

    def CallAsProc(self, lMethodNum, pParams):
        try:
            lmethod = self.current_scope.methods[lMethodNum]
        except LookupError as e:
            raise ObjectIndexError(e)
        args = [lmethod.inst]
        if pParams:
            args.extend(pParams)
        self._proc_in(lmethod.method, self._filter_args(args))
        return 1

    def CallAsFunc(self, lMethodNum, pvarRetValue, pParams):
        try:
            lmethod = self.current_scope.methods[lMethodNum]
        except LookupError as e:
            raise ObjectIndexError(e)
        args = [lmethod.inst]
        if pParams:
            args.extend(pParams)
        result = self._func_in(lmethod.method, self._filter_args(args))
        # Only a float changes in the filter; skipping the call keeps host calls cheap.
        return self._filter_arg(result) if isinstance(result, float) else result

    # --- scopes and tables ------------------------------------------------------------

    def CleanAll(self):
        for name, scope in list(self.scopes.items()):
            self.current_scope = scope
            if scope.main_class:
                self._proc_in(getattr(scope.main_class, "ExplicitDone"), [scope.main_object])
                self._proc_in(getattr(scope.main_class, "__del__"), [scope.main_object])
            scope.clean()
            # Every scope keeps usable tables, so selecting it later works.
            self._FlushMethods()
            self._CollectModuleInfo()
        gc.collect()
        del gc.garbage[:]
        self._SwitchScope()
        self._FlushMethods()
        self._CollectModuleInfo()

    def AssignOutput(self):
        sys.stdout = Output(self.interactor, 1001)
        sys.stderr = Output(self.interactor, 1006)

    def _FlushMethods(self):
        T = TarvoConnector
        self.current_scope.methods = [
            MethInfoRec(("ConnectMainModule", "ПодключитьОсновнойМодуль"),
                        1, (), True, self, T._ConnectMainModule),
            MethInfoRec(("SwitchScope", "СменитьКонтекст"),
                        1, ("Default",), False, self, T._SwitchScope),
            MethInfoRec(("CleanScope", "ОчиститьКонтекст"),
                        0, (), False, self, T._CleanScope),
            MethInfoRec(("CleanAll", "ОчиститьВсё", "ОчиститьВсе"),
                        0, (), False, self, T.CleanAll),
            MethInfoRec(("PythonSetValue", "ПитонЗадатьЗначение", "ПитонПрисвоить"),
                        2, (), False, self, T._SetVal),
            MethInfoRec(("PythonEvaluate", "ПитонВычислить"),
                        2, (0,), True, self, T._Eval),
            MethInfoRec(("PythonExecute", "ПитонВыполнить"),
                        2, (1,), False, self, T._Exec),
            MethInfoRec(("SetRounding", "ЗадатьОкругление"),
                        1, (_ROUNDING,), False, self, T._SetRounding),
        ]
        self.current_scope.properties = []

    def _CollectModuleInfo(self):
        scope = self.current_scope
        dm = {}
        dp = {}
        for i, rec in enumerate(scope.methods):
            for name in rec.names:
                if name in dm:
                    raise RuntimeError('Duplicate method name "%s"' % (name,))
                dm[name] = (i, rec)
        scope.dmethods = dm
        for i, rec in enumerate(scope.properties):
            for name in rec.names:
                if name in dp:
                    raise RuntimeError('Duplicate property name "%s"' % (name,))
                dp[name] = (i, rec)
        scope.dproperties = dp

    def _ConnectMainModule(self, mdl):
        scope = self.current_scope
        # A failed connection puts these back, so the tables, dictionaries and object agree.
        earlier = (scope.main_class, scope.main_object, scope.methods, scope.dmethods,
                   scope.properties, scope.dproperties)
        try:
            __import__(mdl, scope.globals)
            module = sys.modules[mdl]
            self._SetVal(mdl, module)
            if mdl in self.modules_info:
                info = self.modules_info[mdl]
                scope.main_class = info.mclass
                scope.main_object = self._func_in(info.mclass, [self.interactor])
                self._FlushMethods()
                # The cached records served the first scope's object; this scope gets its own.
                obj = scope.main_object
                scope.methods.extend([rec._replace(inst=obj) for rec in info.methodsp])
                scope.properties = [rec._replace(inst=obj) for rec in info.propertiesp]
                self._CollectModuleInfo()
            else:
                from interfacing import IB5826CA69712448A99067B6F1938F6B2 as slot
                from interfacing import D0C4EF5E1030946E0B35458F15D7B79D3 as registry
                mclass = _main_class_of(module, slot)
                scope.main_class = mclass
                scope.main_object = self._func_in(mclass, [self.interactor])
                self._FlushMethods()
                mt, pr = _members_of(mclass, registry, scope.main_object)
                scope.methods.extend(mt)
                scope.properties = pr
                self._CollectModuleInfo()
                self.modules_info[mdl] = ModulesInfo(mclass, mt, pr)
            return 0
        except BaseException as e:
            (scope.main_class, scope.main_object, scope.methods, scope.dmethods,
             scope.properties, scope.dproperties) = earlier
            # Exit requests and interrupts are not failures of the connection: they go on.
            if not isinstance(e, Exception):
                raise
            logging.error(e)
            return 1

    def _SwitchScope(self, id="Default"):
        if id == "ПоУмолчанию":
            id = "Default"
        if id in self.scopes:
            self.current_scope = self.scopes[id]
            return None
        scope = ScopeInfo()
        self.scopes[id] = scope
        self.current_scope = scope
        self._FlushMethods()
        self._CollectModuleInfo()
        self._SetVal("Enterprise", self.interactor)
        exec(co_interf, scope.globals, scope.globals)
        return None

    # --- Python text --------------------------------------------------------------------

    def _SetVal(self, var, vl):
        self.current_scope.globals[var.strip()] = vl

    def _Eval(self, expr, comp=0):
        if not expr:
            return None
        expr = expr.replace("\r", "")
        g = self.current_scope.globals
        if comp:
            return eval(compile(expr, "<string>", "eval"), g)
        return eval(expr, g)

    def _Exec(self, expr, comp=1):
        if not expr:
            return None
        expr = expr.replace("\r", "")
        g = self.current_scope.globals
        if comp:
            exec(compile(expr, "<string>", "exec"), g, g)
        else:
            exec(expr, g, g)
        return None

    def _CleanScope(self):
        scope = self.current_scope
        if scope.main_class:
            self._proc_in(getattr(scope.main_class, "ExplicitDone"), [scope.main_object])
            self._proc_in(getattr(scope.main_class, "__del__"), [scope.main_object])
        scope.clean()
        gc.collect()
        del gc.garbage[:]
        self._FlushMethods()
        self._CollectModuleInfo()

    # --- dispatch and the float filter ----------------------------------------------------

    def _SetRounding(self, rnd=_ROUNDING):
        # Checked here: a bad value stored would break every later float conversion.
        self.rounding = _places_of(rnd)

    def _proc_in(self, fun, args):
        g = self.current_scope.globals
        g[l_args_id] = args
        g[l_call_id] = fun
        exec(co_exec, g, g)

    def _func_in(self, fun, args):
        g = self.current_scope.globals
        g[l_args_id] = args
        g[l_call_id] = fun
        return eval(co_eval, g)

    def _filter_arg(self, arg):
        # The type test comes first: it settles most arguments without reading rounding.
        if isinstance(arg, float) and self.rounding > 0:
            return round(Decimal(arg), self.rounding).normalize()
        return arg

    def _filter_args(self, args):
        if self.rounding > 0:
            if not isinstance(args, (list, tuple)):
                return map(self._filter_arg, args)
            # A list without floats would come out of the filter unchanged: hand it over as
            # it is instead of one Python call per argument while the call unpacks it.
            for arg in args:
                if isinstance(arg, float):
                    return map(self._filter_arg, args)
        return args


# --- helpers of the connector ------------------------------------------------------------

def _alias_of(names, alias):
    """The alias the host asks for, or the first one when its number is out of range."""
    if 0 <= alias < len(names):
        return names[alias]
    if names:
        return names[0]
    return None


def _places_of(rnd):
    """The number of decimal places that rnd stands for; TypeError/ValueError otherwise."""
    if isinstance(rnd, int):
        return int(rnd)
    if isinstance(rnd, (Decimal, float)):
        try:
            whole = int(rnd)
        except (ValueError, OverflowError):
            whole = None
        if whole is not None and whole == rnd:
            return whole
        raise ValueError("SetRounding: %r is not a whole number of decimal places" % (rnd,))
    raise TypeError("SetRounding: %r is not a number of decimal places" % (rnd,))


def _wrapped_class(c):
    """The user class that a Component declaration wrapped into c, or None."""
    if not isinstance(c, type) or c.__qualname__ != "Component.<locals>.MainIntClass":
        return None
    if c.__module__ != "interfacing" or len(c.__bases__) != 2:
        return None
    return c.__bases__[0]


def _main_class_of(module, slot):
    """The class that the module's own Component declaration built.

    The slot holds the latest declaration of any module, which is not this module's when
    it was imported earlier or another module declared after it.  A module without a
    declaration of its own connects a declared class it holds, else the slot, as before.
    """
    name = getattr(module, "__name__", None)
    wrapped = _wrapped_class(slot)
    if wrapped is not None and wrapped.__module__ == name:
        return slot
    own = other = None
    for value in list(getattr(module, "__dict__", {}).values()):
        wrapped = _wrapped_class(value)
        if wrapped is None:
            continue
        if wrapped.__module__ == name:
            own = value
        else:
            other = value
    if own is not None:
        return own
    if other is not None:
        return other
    return slot


def _members_of(mclass, registry, inst):
    """Method and property records of the registry entries that mclass or its bases define."""
    defined = set()
    for c in getattr(mclass, "__mro__", ()):
        for value in vars(c).values():
            defined.add(id(value))
            if isinstance(value, property):
                defined.add(id(value.fget))
            elif isinstance(value, (staticmethod, classmethod)):
                defined.add(id(value.__func__))
    methods = []
    for entry in registry["M"]:
        names, argc, dfltc, isfunc, method = entry
        if id(method) in defined:
            methods.append(MethInfoRec(names, argc, dfltc, isfunc, inst, method))
    properties = []
    for getter, value in registry["P"].items():
        if id(getter) in defined:
            properties.append(PropInfoRec(*(value + [getter, inst])))
    return methods, properties
