# Connector of TarvoNative: scopes, the host's method and property tables, dispatch into Python.

__all__ = ["TarvoConnector", "ObjectIndexError"]

import sys
import os
import gc
import importlib
import importlib.machinery
import logging
import threading
import warnings
from collections import namedtuple
from decimal import Decimal

# Configured once per interpreter, by the first import; every connector shares the file.
_LOG_FORMAT = "%(levelname)-8s [%(asctime)s] %(message)s"
# The log is rotated at this size: tarvonative.log.1 to .3 keep the older records.
LOG_MAX_BYTES = 10 * 1024 * 1024
LOG_BACKUPS = 3


class RotatingFileHandler(logging.FileHandler):
    """The log file, moved to .1 (and .1 to .2, up to backupCount) before a record would take it
    to maxBytes; 0 never rotates. As logging.handlers' handler of the same name does it: that
    module imports socket and pickle, a fifth of the first component's start-up."""

    def __init__(self, filename, maxBytes=0, backupCount=0, encoding=None, errors=None):
        # Where the records go once the file cannot be written: set by the first failed write.
        self.fallback = None
        super().__init__(filename, "a", encoding=encoding, errors=errors)
        self.maxBytes = maxBytes
        self.backupCount = backupCount

    def _open(self):
        # Opened without blocking: a FIFO without a reader, or a device that would wait, would
        # hold the interpreter lock and every component with it. It is refused (OSError) then,
        # and a later write that would wait fails instead of waiting.
        return open(self.baseFilename, self.mode, encoding=self.encoding, errors=self.errors,
                    opener=_open_without_waiting)

    def emit(self, record):
        # Called under the handler's lock: a record and the rotation before it stay together.
        if self.fallback is not None:
            self.fallback.emit(record)
            return
        try:
            if self.shouldRollover(record):
                self.doRollover()
            logging.FileHandler.emit(self, record)
        except Exception:
            self.handleError(record)

    def handleError(self, record):
        # Also called by logging.StreamHandler.emit for a write of its own that failed.
        exc = sys.exc_info()[1]
        if isinstance(exc, OSError):
            self._give_up(record, exc)
        else:
            super().handleError(record)

    def _give_up(self, record, exc):
        """A write that failed (a full disk, /dev/full, a reader that went away): said once on
        standard error, and this record and every later one go there. Logging's own report
        would go to sys.stderr, which is the host's error messages, and fail every call."""
        self.fallback = _StandardErrorHandler()
        self.fallback.setFormatter(self.formatter)
        try:
            stream, self.stream = self.stream, None
            if stream is not None:
                stream.close()
        except Exception:
            pass  # what was left in its buffer cannot be written either
        why = " ".join(("%s: %s" % (type(exc).__name__, exc)).split())
        self.fallback.say("TarvoNative: the log %s cannot be written (%s); its records go to "
                          "standard error from now on" % (self.baseFilename, why))
        self.fallback.emit(record)

    def shouldRollover(self, record):
        if self.stream is None:
            self.stream = self._open()
        if self.maxBytes <= 0 or not self.stream.seekable():
            return False  # a FIFO or a terminal has no size to rotate at
        position = self.stream.tell()
        if not position:
            return False  # a record larger than the limit still gets a file of its own
        if position + len("%s\n" % self.format(record)) < self.maxBytes:
            return False
        # Something that is not a plain file (a terminal, /dev/null) is never rotated.
        return os.path.isfile(self.baseFilename)

    def doRollover(self):
        if self.stream:
            self.stream.close()
            self.stream = None
        if self.backupCount > 0:
            for i in range(self.backupCount - 1, 0, -1):
                older = "%s.%d" % (self.baseFilename, i)
                if os.path.exists(older):
                    _replace(older, "%s.%d" % (self.baseFilename, i + 1))
            _replace(self.baseFilename, self.baseFilename + ".1")
        self.stream = self._open()


def _open_without_waiting(path, flags):
    return os.open(path, flags | getattr(os, "O_NONBLOCK", 0), 0o666)


class _StandardErrorHandler(logging.StreamHandler):
    """Records to the process's own standard error, which has nowhere to report its failures:
    logging's report would reach the host as error messages."""

    def __init__(self):
        super().__init__(sys.__stderr__)

    def emit(self, record):
        if self.stream is not None:
            super().emit(record)

    def handleError(self, record):
        pass

    def say(self, line):
        try:
            if self.stream is not None:
                self.stream.write(line + "\n")
                self.stream.flush()
        except Exception:
            pass


def _replace(source, target):
    if os.path.exists(target):
        os.remove(target)
    if os.path.exists(source):
        os.rename(source, target)


def configure_log(filename=None, max_bytes=None):
    """Sends the log to filename (tarvonative.log in the home folder when None), rotated at
    max_bytes (LOG_MAX_BYTES when None; 0 never rotates), and returns the handler.

    Replaces the handler of an earlier call and leaves any other handler alone.  A log that
    cannot be opened sends the records to the process's own standard error instead.
    """
    if max_bytes is None:
        max_bytes = LOG_MAX_BYTES
    if isinstance(max_bytes, bool) or not isinstance(max_bytes, int):
        raise TypeError("configure_log: %r is not a number of bytes" % (max_bytes,))
    if max_bytes < 0:
        raise ValueError("configure_log: %r is not a number of bytes" % (max_bytes,))
    if filename is None:
        filename = _home_log()
    handler = None
    if filename is not None:
        try:
            # The handler's lock holds a whole record, rotation included, against other threads.
            handler = RotatingFileHandler(
                filename, maxBytes=max_bytes, backupCount=LOG_BACKUPS, encoding="utf-8",
                errors="backslashreplace")
        except OSError:
            pass
    if handler is None:
        # A home folder without room for the log (a service account's, a read-only one) or
        # none at all must not take every component down with this import: the tracebacks go
        # to the process's own standard error instead, and the host is still told of each.
        if sys.__stderr__ is not None:
            handler = _StandardErrorHandler()
        else:
            handler = logging.NullHandler()
    handler.setFormatter(logging.Formatter(_LOG_FORMAT))
    # The mark tells an earlier call's handler from those of user code.
    handler.tarvonative_log = True
    root = logging.getLogger()
    for earlier in list(root.handlers):
        if getattr(earlier, "tarvonative_log", False):
            root.removeHandler(earlier)
            earlier.close()
    root.addHandler(handler)
    root.setLevel(logging.INFO)
    return handler


def _home_log():
    """tarvonative.log in the home folder, or None when HOME names no absolute folder: an
    empty one would put the log at the root, a relative one wherever the host happens to be."""
    home = os.environ.get("HOME")
    if home is not None and not os.path.isabs(home):
        return None
    return os.path.join(os.path.expanduser("~"), "tarvonative.log")


# The library's settings (TarvoNative.cfg beside it and the TARVO_* variables), which the
# library keeps in its built-in module; a plain Python has none, and the defaults hold.
try:
    import settingsTarvoNative as _settings
except ImportError:
    _settings = None

# As logging.basicConfig would: an interpreter whose logging is set up already keeps it.
# The settings' log is the first one opened (None there: the default's home folder is no
# absolute folder, and the records go to standard error as they would by default).
if not logging.getLogger().handlers:
    if _settings is None:
        configure_log()
    else:
        configure_log(_settings.log, _settings.log_max_bytes)

# Development reload: off, ConnectMainModule of a module connected before uses its cache
# entry; on, it first imports the module again when a source file of it, or of a module it
# was imported with from its own folder, has changed since.
_reload = False


def configure_reload(enabled):
    """Switches the development reload on (True or 1) or off (False or 0); returns the setting
    it replaces.  Switching it off forgets what was recorded of the imported files."""
    global _reload
    if not isinstance(enabled, int) or enabled not in (0, 1):
        raise TypeError("configure_reload: %r is not 1 or 0" % (enabled,))
    previous = _reload
    _reload = bool(enabled)
    if not _reload:
        _stamps.clear()
        _imported_with.clear()
    return previous


# What became of the debug_port setting, for a diagnosis: "off", "listening on HOST:PORT" or
# "not started: <why>".
debugger_status = "off"


def start_debugger(port, wait=False):
    """Starts debugpy listening on 127.0.0.1:port, for an IDE to attach, and returns its
    debug_this_thread, which the library calls on each host thread so that breakpoints in
    member code are hit there.  With wait, what it returns first waits until an IDE has attached
    (debugpy's wait_for_client), once: the first call from the host then stops at a breakpoint in
    a module's import or __init__.  When debugpy cannot be imported or cannot listen there, one
    log line says why and None is returned: the component works without a debugger."""
    global debugger_status

    def refused(why, exc):
        global debugger_status
        text = " ".join(("%s: %s" % (type(exc).__name__, exc)).split())
        debugger_status = "not started: %s (%s)" % (why, text)
        logging.getLogger().warning("debug_port %d: %s (%s); the component runs without a debugger",
                                    port, why, text)
        return None

    try:
        import debugpy
    except Exception as exc:
        return refused("debugpy cannot be imported (Debian's python3-debugpy, or pip's debugpy "
                       "in the environment, provides it)", exc)
    try:
        debugpy.listen(("127.0.0.1", port))
    except Exception as exc:
        return refused("debugpy cannot listen on 127.0.0.1:%d" % port, exc)
    debugger_status = "listening on 127.0.0.1:%d" % port
    logging.getLogger().info("debug_port %d: debugpy listens on 127.0.0.1:%d for an IDE to attach",
                             port, port)
    if not wait:
        return debugpy.debug_this_thread
    debugger_status += ", the first call waits for an IDE to attach"
    waited = []

    def wait_then_trace():
        if not waited:
            waited.append(True)
            logging.getLogger().info("debug_wait: the first call waits until an IDE attaches to 127.0.0.1:%d",
                                     port)
            debugpy.wait_for_client()
        debugpy.debug_this_thread()
    return wait_then_trace

# Call-in names: the precompiled call below runs with the scope's globals and a locals
# mapping of its own that holds the dispatched callable and its arguments under these keys,
# so host threads calling one scope at once never swap each other's callee or arguments.
# The scope's globals keep the last call's pair too, for text evaluated in the scope; no call
# reads them from there.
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


class NoComponentError(LookupError):
    """A connected module declares no component class and holds none."""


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
    # module: the module object the records were taken from; a reload replaces it.
    def __init__(self, mc, mt, pr, module=None):
        self.mclass = mc
        self.methodsp = mt
        self.propertiesp = pr
        self.module = module

    def clean(self):
        self.mclass = None
        self.methodsp = None
        self.propertiesp = None
        self.module = None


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


# With reload on, connections are made one at a time in the process: a re-import replaces
# modules and declarations that every component's connection reads.
_reload_lock = threading.RLock()


# The code of a host message that is not an error: a warning from Python's warnings module.
WARNING_MESSAGE = 1002


class WarningRoute(object):
    """Stands for warnings.showwarning: a warning is logged as a WARNING record and sent to the
    host as message 1002, which is not an error, so it never fails the host's call (Python's
    own road, sys.stderr, is message 1006). The host is chosen as for Output; a warning shown
    into a file given explicitly goes there, as Python would show it."""

    def __init__(self, inter, shown=None):
        self.interactor = inter
        self.shown = shown

    def __call__(self, message, category, filename, lineno, file=None, line=None):
        if file is not None and self.shown is not None:
            return self.shown(message, category, filename, lineno, file, line)
        text = warnings.formatwarning(message, category, filename, lineno, line).rstrip("\r\n")
        logging.getLogger().warning(text)
        route = getattr(sys.modules.get("intermedTarvoNative"), "OutputTarget", None)
        target = self.interactor if route is None else route()
        if target:
            try:
                target.AddError(WARNING_MESSAGE, "Python", text, 0)
            except Exception:
                pass  # a host that refuses the message must not turn the warning into a failure
        return None


class TarvoConnector(object):
    # One connection of a component at a time: its tables are whole before another begins. The
    # class's lock serves a connector whose __init__ made none (a subclass that skips it).
    _connecting = threading.RLock()

    def __init__(self, inter=None):
        self._connecting = threading.RLock()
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
        args = (d.inst,)
        g = self.current_scope.globals
        g[l_args_id] = args
        g[l_call_id] = d.getr
        return self._filter_arg(eval(co_eval, g, {l_call_id: d.getr, l_args_id: args}))

    def SetPropVal(self, lPropNum, varPropVal):
        try:
            d = self.current_scope.properties[lPropNum]
        except LookupError as e:
            raise ObjectIndexError(e)
        args = (d.inst, self._filter_arg(varPropVal))
        g = self.current_scope.globals
        g[l_args_id] = args
        g[l_call_id] = d.setr
        return self._filter_arg(eval(co_eval, g, {l_call_id: d.setr, l_args_id: args}))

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
        failures = []
        for name, scope in list(self.scopes.items()):
            self.current_scope = scope
            _finalise(self, scope, failures)
            scope.clean()
            # Every scope keeps usable tables, so selecting it later works.
            self._FlushMethods()
            self._CollectModuleInfo()
        gc.collect()
        del gc.garbage[:]
        self._SwitchScope()
        self._FlushMethods()
        self._CollectModuleInfo()
        _raise_first(failures)

    def AssignOutput(self):
        sys.stdout = Output(self.interactor, 1001)
        sys.stderr = Output(self.interactor, 1006)
        shown = warnings.showwarning
        if isinstance(shown, WarningRoute):
            shown = shown.shown
        warnings.showwarning = WarningRoute(self.interactor, shown)

    def _FlushMethods(self):
        self.current_scope.methods = self._builtin_methods()
        self.current_scope.properties = []

    def _builtin_methods(self):
        T = TarvoConnector
        return [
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

    def _CollectModuleInfo(self):
        scope = self.current_scope
        scope.dmethods, scope.dproperties = _indexed(scope.methods, scope.properties)
        _publish_deadlines(self, scope)

    def _ConnectMainModule(self, mdl):
        with self._connecting:
            if not _reload:
                return self._connect(mdl)
            with _reload_lock:
                return self._connect(mdl)

    def _connect(self, mdl):
        scope = self.current_scope
        # A failed connection puts these back, so the tables, dictionaries and object agree.
        earlier = (scope.main_class, scope.main_object, scope.methods, scope.dmethods,
                   scope.properties, scope.dproperties)
        try:
            if _reload:
                _import_current(mdl, scope.globals)
            else:
                __import__(mdl, scope.globals)
            module = sys.modules[mdl]
            scope.globals[mdl.strip()] = module
            info = self.modules_info.get(mdl)
            if info is not None and _reload and info.module is not module:
                # Taken from a module that has been imported again since: its class is gone.
                info = None
            if info is not None:
                scope.main_class = info.mclass
                scope.main_object = obj = self._func_in(info.mclass, [self.interactor])
                # The cached records served the first scope's object; this scope gets its own.
                methods = self._builtin_methods() + [rec._replace(inst=obj) for rec in info.methodsp]
                properties = [rec._replace(inst=obj) for rec in info.propertiesp]
            else:
                from interfacing import IB5826CA69712448A99067B6F1938F6B2 as slot
                from interfacing import D0C4EF5E1030946E0B35458F15D7B79D3 as registry
                mclass = _main_class_of(module, slot, "IB5826CA69712448A99067B6F1938F6B2")
                if mclass is None:
                    raise NoComponentError('Module "%s" declares no component class and holds none'
                                      % (mdl,))
                scope.main_class = mclass
                scope.main_object = obj = self._func_in(mclass, [self.interactor])
                mt, pr = _members_of(mclass, registry, obj)
                methods = self._builtin_methods() + mt
                properties = pr
            dm, dp = _indexed(methods, properties)
            # The whole tables at once: a request of another thread sees the old ones or these.
            scope.methods, scope.dmethods, scope.properties, scope.dproperties = (
                methods, dm, properties, dp)
            _publish_deadlines(self, scope)
            if info is None:
                self.modules_info[mdl] = ModulesInfo(mclass, mt, pr, module)
            return 0
        except BaseException as e:
            (scope.main_class, scope.main_object, scope.methods, scope.dmethods,
             scope.properties, scope.dproperties) = earlier
            _publish_deadlines(self, scope)
            # Exit requests and interrupts are not failures of the connection: they go on.
            if not isinstance(e, Exception):
                raise
            # The documented text, with the traceback in the same record: the author needs the
            # exception's class, file and line to act on it. A module without a component has
            # no line to point at.
            if isinstance(e, NoComponentError):
                logging.error(e)
            else:
                logging.error(e, exc_info=(type(e), e, e.__traceback__))
            return 1

    def _SwitchScope(self, id="Default"):
        if id == "ПоУмолчанию":
            id = "Default"
        if id in self.scopes:
            self.current_scope = self.scopes[id]
            _publish_deadlines(self, self.current_scope)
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
        cache = _evaluated_as_compiled if comp else _evaluated
        # The cache is read here first: a text evaluated again costs no call of _compiled. Its
        # compile audit event is raised as compile() raises it, so hooks see every evaluation.
        entry = cache.get(expr) if type(expr) is str else None
        if entry is None:
            code = _compiled(cache, expr, "eval")
        else:
            code = entry[0]
            sys.audit("compile", entry[1].encode(), "<string>")
        return eval(code, self.current_scope.globals)

    def _Exec(self, expr, comp=1):
        if not expr:
            return None
        entry = _executed.get(expr) if type(expr) is str else None
        if entry is None:
            code = _compiled(_executed, expr, "exec")
        else:
            code = entry[0]
            sys.audit("compile", entry[1].encode(), "<string>")
        g = self.current_scope.globals
        exec(code, g, g)
        return None

    def _CleanScope(self):
        scope = self.current_scope
        failures = []
        _finalise(self, scope, failures)
        scope.clean()
        gc.collect()
        del gc.garbage[:]
        self._FlushMethods()
        self._CollectModuleInfo()
        _raise_first(failures)

    # --- dispatch and the float filter ----------------------------------------------------

    def _SetRounding(self, rnd=_ROUNDING):
        # Checked here: a bad value stored would break every later float conversion.
        self.rounding = _places_of(rnd)

    def _proc_in(self, fun, args):
        g = self.current_scope.globals
        g[l_args_id] = args
        g[l_call_id] = fun
        exec(co_exec, g, {l_call_id: fun, l_args_id: args})

    def _func_in(self, fun, args):
        g = self.current_scope.globals
        g[l_args_id] = args
        g[l_call_id] = fun
        return eval(co_eval, g, {l_call_id: fun, l_args_id: args})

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

# Compiled host text, by the exact text: a script that evaluates the same text in a loop
# compiles it once. Code objects hold no scope, so every component shares them. Bounded in
# bytes, the text and its code object counted as sys.getsizeof counts them, the oldest entries
# going first; a text that does not compile is never kept: its error is raised again each time.
_CACHE_BYTES = 4 * 1024 * 1024
# A text that takes more than this is compiled every time: kept, it would push out many others.
_CACHE_ENTRY_BYTES = _CACHE_BYTES // 16


class _CompiledTexts(dict):
    """Text -> (code, the text compiled, bytes held), with the bytes of all its entries."""

    def __init__(self):
        super().__init__()
        self.bytes = 0


_evaluated = _CompiledTexts()  # PythonEvaluate's text, compiled as eval() compiles it
_evaluated_as_compiled = _CompiledTexts()  # the same with its compile flag: as compile() does, no stripping
_executed = _CompiledTexts()  # PythonExecute's text, either way


def _caches():
    return _evaluated, _evaluated_as_compiled, _executed


# Entries come and go together with their bytes: host threads compile at once.
_cache_lock = threading.Lock()


def _compiled(cache, expr, mode):
    """A text its callers did not find in the cache, compiled and kept."""
    text = expr.replace("\r", "")
    if cache is _evaluated:
        # eval() of a text drops its leading blanks before compiling it.
        text = text.lstrip(" \t")
    code = compile(text, "<string>", mode)
    if type(expr) is str:
        size = _entry_bytes(expr, text, code)
        if size <= _CACHE_ENTRY_BYTES:
            _keep(cache, expr, (code, text, size))
    return code


def _keep(cache, expr, entry):
    with _cache_lock:
        earlier = cache.pop(expr, None)
        if earlier is not None:
            cache.bytes -= earlier[2]
        cache[expr] = entry
        cache.bytes += entry[2]
        total = sum(c.bytes for c in _caches())
        while total > _CACHE_BYTES:
            # The oldest entry of the cache that holds the most; never the one just kept, which
            # alone is far below the budget.
            fullest = max(_caches(), key=lambda c: c.bytes)
            oldest = next(iter(fullest))
            total -= fullest.bytes
            fullest.bytes -= fullest.pop(oldest)[2]
            total += fullest.bytes


def _entry_bytes(expr, text, code):
    """What an entry holds: the key, the text compiled when it is another string, the code."""
    size = sys.getsizeof(expr) + _code_bytes(code)
    if text is not expr:
        size += sys.getsizeof(text)
    return size


def _code_bytes(code):
    """The code object with its bytecode, tables, names and constants, nested code included."""
    size = sys.getsizeof(code)
    for table in ("co_linetable", "co_exceptiontable"):
        size += sys.getsizeof(getattr(code, table, b""))
    for items in (code.co_names, code.co_varnames, code.co_consts):
        size += sys.getsizeof(items)
        for item in items:
            if type(item) is type(code):
                size += _code_bytes(item)
            else:
                size += sys.getsizeof(item)
                if type(item) in (tuple, frozenset):
                    size += sum(sys.getsizeof(x) for x in item)
    return size


def _indexed(methods, properties):
    """The name dictionaries of a scope's tables: name -> (number, record)."""
    dm = {}
    dp = {}
    for i, rec in enumerate(methods):
        for name in rec.names:
            if name in dm:
                raise RuntimeError('Duplicate method name "%s"' % (name,))
            dm[name] = (i, rec)
    for i, rec in enumerate(properties):
        for name in rec.names:
            if name in dp:
                raise RuntimeError('Duplicate property name "%s"' % (name,))
            dp[name] = (i, rec)
    return dm, dp


def log_not_carried(conn, request, number, param, value):
    """Logs one WARNING for a result that no host value carries (a list, a dict, an object of a
    class of its own), which reaches the host as an empty value: the member and the type.
    request is the host's request: GetPropVal, CallAsFunc or GetParamDefValue."""
    kind = type(value)
    module = getattr(kind, "__module__", None)
    type_name = kind.__qualname__ if module in (None, "builtins") else "%s.%s" % (module, kind.__qualname__)
    scope = getattr(conn, "current_scope", None)
    try:
        if request == "GetPropVal":
            what = 'Property "%s"' % (scope.properties[number].names[0],)
        elif request == "CallAsFunc":
            what = 'Function "%s"' % (scope.methods[number].names[0],)
        else:
            what = 'The default of parameter %d of "%s"' % (param + 1, scope.methods[number].names[0])
    except (AttributeError, LookupError, TypeError):
        what = "The result of %s(%d)" % (request, number)
    logging.getLogger().warning(
        "%s gave a value of type %s, which no host value carries: the host got an empty value (give a number, "
        "text, a date, bytes, a UUID or None)", what, type_name)


def _publish_deadlines(conn, scope):
    """Tells the library the names and deadlines of the scope's members, in table order, which it
    reads without the interpreter lock when the host calls them (None: the component's
    deadline; 0: none)."""
    publish = getattr(sys.modules.get("intermedTarvoNative"), "_publish_deadlines", None)
    if publish is None:
        return
    timeouts = getattr(sys.modules.get("interfacing"), "_TIMEOUTS", None)

    def deadline(run):
        if timeouts:
            for f in _wrapped_chain(run):
                try:
                    seconds = timeouts.get(f)
                except TypeError:
                    seconds = None
                if seconds is not None:
                    return seconds
        return None

    def name(names):
        return str(names[0]) if names else ""

    publish(conn, [(name(rec.names), deadline(rec.method)) for rec in scope.methods],
            [(name(rec.names), deadline(rec.getr)) for rec in scope.properties])


def _alias_of(names, alias):
    """The alias the host asks for, or the first one when its number is out of range."""
    if 0 <= alias < len(names):
        return names[alias]
    if names:
        return names[0]
    return None


def _finalise(conn, scope, failures):
    """Calls ExplicitDone, then __del__, of the scope's main object, the second also when the
    first raised, so that cleaning always completes; what they raise is added to failures."""
    if scope.main_class:
        for name in ("ExplicitDone", "__del__"):
            try:
                conn._proc_in(getattr(scope.main_class, name), [scope.main_object])
            except BaseException as e:
                failures.append(e)


def _raise_first(failures):
    """Raises the first of the failures once cleaning is done; the others go to the log."""
    if not failures:
        return
    first = failures[0]
    for e in failures[1:]:
        logging.error("Cleaning went on after %s: %s", type(e).__name__, e,
                      exc_info=(type(e), e, e.__traceback__))
    # Nothing that a frame of the traceback holds may keep the exceptions, or they would live
    # on in reference cycles with the main objects their frames hold.
    del failures[:]
    try:
        raise first
    finally:
        first = e = None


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


def _main_class_of(module, slot, slot_name):
    """The class that the module's own Component declaration built, or None.

    The slot holds the latest declaration of any module, which is not this module's when
    it was imported earlier or another module declared after it.  A module without a
    declaration of its own connects a declared class it holds.  The copy of the slot that a
    star import of interfacing leaves in a module is no class the module holds.
    """
    name = getattr(module, "__name__", None)
    wrapped = _wrapped_class(slot)
    if wrapped is not None and wrapped.__module__ == name:
        return slot
    own = other = None
    for key, value in list(getattr(module, "__dict__", {}).items()):
        if key == slot_name:
            continue
        wrapped = _wrapped_class(value)
        if wrapped is None:
            continue
        if wrapped.__module__ == name:
            own = value
        else:
            other = value
    if own is not None:
        return own
    return other


def _members_of(mclass, registry, inst):
    """Method and property records of the registry entries that mclass or its bases define.

    An entry is defined when a class attribute holds its function or wraps it: a decorator
    stacked above the declaration leaves the declared function at the end of a __wrapped__
    chain, and the attribute itself is what a call runs, as Python would run it.  An entry
    whose function was defined in one of the classes but is reached by none is logged.
    """
    classes = getattr(mclass, "__mro__", ())
    reached = {}
    for c in classes:
        for name, value in vars(c).items():
            if isinstance(value, property):
                run = value.fget
            elif isinstance(value, (staticmethod, classmethod)):
                run = value.__func__
            else:
                run = value
            for f in _wrapped_chain(run):
                reached.setdefault(id(f), []).append((name, run))
    owners = {(c.__module__, c.__qualname__) for c in classes}

    def run_of(func, names):
        found = reached.get(id(func))
        if found:
            # Attributes in lookup order: the one under the function's own name is what
            # Python runs for it.
            own = getattr(func, "__name__", None)
            for name, run in found:
                if name == own:
                    return run
            return found[0][1]
        qualname = getattr(func, "__qualname__", "")
        module = getattr(func, "__module__", None)
        if (module, qualname.rpartition(".")[0]) in owners:
            logging.warning('Member "%s" (%s) of module %s is not published: no attribute of '
                            'its class holds it or wraps it through __wrapped__',
                            names[0] if names else "", qualname, module)
        return None

    # Copies: another thread's import may declare members while these are read.
    methods = []
    for entry in list(registry["M"]):
        names, argc, dfltc, isfunc, method = entry
        run = run_of(method, names)
        if run is not None:
            methods.append(MethInfoRec(names, argc, dfltc, isfunc, inst, run))
    properties = []
    for getter, value in list(registry["P"].items()):
        run = run_of(getter, value[0])
        if run is not None:
            properties.append(PropInfoRec(*(value + [run, inst])))
    return methods, properties


def _wrapped_chain(f):
    """f and the objects its __wrapped__ attributes lead to, each once and at most 100."""
    seen = set()
    while f is not None and id(f) not in seen and len(seen) < 100:
        seen.add(id(f))
        yield f
        try:
            f = getattr(f, "__wrapped__", None)
        except Exception:
            return


# --- development reload ------------------------------------------------------------------
#
# The modules a connected module was imported with are the modules found in the same folder
# of the module path: for "pkg.sub.comp" at DIR/pkg/sub/comp.py the modules of DIR, that is
# DIR/name.py, DIR/name/... (its own package among them).  Interpreter-wide, as sys.modules:

# module name -> _Stamp of the file of the module object that was imported or first seen.
_stamps = {}
# connected module name -> (folder, {name: module}) of the modules it was last imported with.
_imported_with = {}

_Stamp = namedtuple("_Stamp", "module path mtime size")

_EXTENSION_SUFFIXES = tuple(sorted(set(importlib.machinery.EXTENSION_SUFFIXES) | {".so", ".pyd"}))


def _import_current(mdl, scope_globals):
    """Imports mdl as __import__ does, after importing it again with the modules of its
    folder when one of their source files changed since they were imported.  A re-import
    that fails leaves the earlier modules in place and raises what it raised."""
    record = _imported_with.get(mdl)
    if record is not None:
        folder, modules = record
        if _outdated(modules):
            _reimport(mdl, folder, scope_globals)
            return
    __import__(mdl, scope_globals)
    if record is None:
        module = sys.modules.get(mdl)
        folder = _folder_of(mdl, module)
        if folder is not None:
            # First seen now: what the files of the modules seen first now hold is what they
            # were imported from; one seen before that changed since was imported into mdl
            # with its old code.
            modules = _modules_under(folder)
            modules[mdl] = module
            if _outdated(modules):
                _reimport(mdl, folder, scope_globals)
            else:
                _imported_with[mdl] = (folder, modules)


def _outdated(modules):
    """Whether one of the modules was replaced or left sys.modules, or its source changed.
    A changed extension module does not count: it is logged as refused."""
    for name, module in modules.items():
        if sys.modules.get(name) is not module:
            return True
        stamp = _stamps.get(name)
        if stamp is None or stamp.module is not module:
            _stamp(name, module)
        elif _changed(stamp):
            if not _is_extension(module):
                return True
            _refuse(name, module)
    return False


def _reimport(mdl, folder, scope_globals):
    import interfacing
    found = _modules_under(folder)
    # A compiled module cannot be loaded twice into one process: the loaded one stays.
    kept = {name: m for name, m in found.items() if _is_extension(m)}
    removed = {name: m for name, m in found.items() if name not in kept}
    for name, m in kept.items():
        stamp = _stamps.get(name)
        if stamp is None or stamp.module is not m:
            _stamp(name, m)
        elif _changed(stamp):
            _refuse(name, m)
    for name, m in removed.items():
        stamp = _stamps.get(name)
        if stamp is None or stamp.module is not m or _changed(stamp):
            # The bytecode cache checks the source's time in whole seconds only: an edit in
            # the second of the last import would load the old code from it.
            _drop_bytecode(m)
    registry = interfacing.D0C4EF5E1030946E0B35458F15D7B79D3
    saved_methods = list(registry["M"])
    saved_properties = dict(registry["P"])
    saved_slot = interfacing.IB5826CA69712448A99067B6F1938F6B2
    for name in removed:
        sys.modules.pop(name, None)
    importlib.invalidate_caches()
    try:
        __import__(mdl, scope_globals)
        sys.modules[mdl]
    except BaseException:
        for name in _modules_under(folder):
            if name not in kept:
                sys.modules.pop(name, None)
        sys.modules.update(removed)
        for name, m in removed.items():
            _bind_to_parent(name, m)
        registry["M"][:] = saved_methods
        registry["P"].clear()
        registry["P"].update(saved_properties)
        interfacing.IB5826CA69712448A99067B6F1938F6B2 = saved_slot
        raise
    imported = {name: m for name, m in _modules_under(folder).items() if name not in kept}
    for name, m in kept.items():
        # Found in sys.modules, a kept submodule was not bound to its new package.
        _bind_to_parent(name, m)
    for name, m in removed.items():
        if name in sys.modules:
            continue
        # Not imported again by mdl: an unchanged one is put back as it was, a changed one
        # is left out so that its next import reads the new source.
        stamp = _stamps.get(name)
        if stamp is not None and stamp.module is m and not _changed(stamp):
            sys.modules[name] = m
            _bind_to_parent(name, m)
        else:
            _stamps.pop(name, None)
    # The old functions' declarations would keep their members alive in the registry, and a
    # later first connection would find them again.
    replaced = {name for name, m in removed.items() if sys.modules.get(name) is not m}
    old = {id(entry) for entry in saved_methods}
    registry["M"][:] = [entry for entry in registry["M"]
                        if id(entry) not in old or _module_name(entry[4]) not in replaced]
    for getter in saved_properties:
        if _module_name(getter) in replaced:
            registry["P"].pop(getter, None)
    for name, m in imported.items():
        _stamp(name, m)
    modules = dict(imported)
    modules.update(kept)
    _imported_with[mdl] = (folder, modules)


def _folder_of(mdl, module):
    """The folder of the module path that mdl was imported from, or None when it has no file
    there or is part of the installation's own library (nothing there is re-imported)."""
    path = _file_of(module)
    if path is None or not isinstance(mdl, str):
        return None
    folder = os.path.dirname(path)
    for _ in range(mdl.count(".") + (1 if hasattr(module, "__path__") else 0)):
        folder = os.path.dirname(folder)
    if _in_library(folder) or _top_of(path, folder) != mdl.partition(".")[0]:
        return None
    return folder


def _in_library(folder):
    stdlib = os.path.dirname(os.path.abspath(os.__file__))
    if folder == stdlib or folder.startswith(stdlib + os.sep):
        return True
    parts = folder.split(os.sep)
    return "site-packages" in parts or "dist-packages" in parts


def _file_of(module):
    try:
        path = getattr(module, "__file__", None)
        if not isinstance(path, str) or getattr(module, "__spec__", None) is None:
            return None
    except Exception:
        return None
    return os.path.abspath(path)


def _top_of(path, folder):
    """The top-level module name that path would be imported under from folder, or None."""
    if not path.startswith(folder + os.sep):
        return None
    rest = path[len(folder) + 1:].split(os.sep)
    if len(rest) == 1:
        return rest[0].partition(".")[0]
    return rest[0]


def _modules_under(folder):
    """{name: module} of sys.modules that were imported from folder."""
    found = {}
    for name, module in list(sys.modules.items()):
        if name == "__main__" or not isinstance(name, str):
            continue
        path = _file_of(module)
        if path is not None and _top_of(path, folder) == name.partition(".")[0]:
            found[name] = module
    return found


def _is_extension(module):
    if isinstance(getattr(module, "__loader__", None), importlib.machinery.ExtensionFileLoader):
        return True
    path = _file_of(module)
    return path is not None and path.lower().endswith(_EXTENSION_SUFFIXES)


def _file_state(path):
    try:
        st = os.stat(path)
    except OSError:
        return None, None
    return st.st_mtime_ns, st.st_size


def _stamp(name, module):
    path = _file_of(module)
    if path is not None:
        _stamps[name] = _Stamp(module, path, *_file_state(path))


def _changed(stamp):
    return _file_state(stamp.path) != (stamp.mtime, stamp.size)


def _refuse(name, module):
    """Logs that a changed extension module stays as loaded, once for each change."""
    path = _file_of(module)
    logging.warning("Extension module %s (%s) changed since it was loaded and is not loaded "
                    "again: a compiled module loads once per process; the loaded one is kept",
                    name, path)
    _stamp(name, module)


def _drop_bytecode(module):
    path = _file_of(module)
    if path is None or not path.endswith(tuple(importlib.machinery.SOURCE_SUFFIXES)):
        return
    try:
        from importlib.util import cache_from_source  # for development reloads: not at every start
        cached = cache_from_source(path)
    except Exception:
        return
    try:
        os.remove(cached)
    except OSError:
        pass


def _bind_to_parent(name, module):
    parent, _, child = name.rpartition(".")
    if parent and parent in sys.modules:
        try:
            setattr(sys.modules[parent], child, module)
        except Exception:
            pass


def _module_name(f):
    try:
        return getattr(f, "__module__", None)
    except Exception:
        return None


# The reload setting takes effect here, once what it keeps is defined.
if _settings is not None and _settings.reload:
    configure_reload(True)
