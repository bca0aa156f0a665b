# Script interface of TarvoNative: user modules declare their component class and its members here.

__all__ = ["VERSION", "TARGETPLATFORM", "EPLATFORMCLASS",
           "IB5826CA69712448A99067B6F1938F6B2", "D0C4EF5E1030946E0B35458F15D7B79D3",
           "Component", "Readable", "Writable", "Procedure", "Function"]
# Also here, outside the documented star import: CallTimeout, set_call_timeout, call_timeout.

VERSION = "1.0"
TARGETPLATFORM = "Native:x86"
EPLATFORMCLASS = None

# Main class slot: the class built by the most recent Component declaration of any module.
IB5826CA69712448A99067B6F1938F6B2 = None

# Member registry read by the connector: "P" maps a property getter to [names, setter],
# "M" lists (names, argc, defaults, isfunc, function) in declaration order.
D0C4EF5E1030946E0B35458F15D7B79D3 = {"P": {}, "M": []}

# Deadlines of members declared with timeout=: the declared function (a property's getter) ->
# seconds, 0 for none. Beside the registry, whose shape stays as documented; weak, so that
# reloaded code does not stay alive here.
_TIMEOUTS = None


class CallTimeout(BaseException):
    """Raised in a member whose host call passed its deadline, and again while it keeps running:
    the host has had its answer (false, with the member's stack).  A BaseException, so that
    "except Exception" does not swallow it."""


def set_call_timeout(seconds):
    """Sets the deadline of the calls of the component being called, in seconds (0 or None: no
    deadline), for its later calls; returns the one it replaces.  Members declared with
    timeout= keep theirs."""
    import sys
    return sys.modules["intermedTarvoNative"]._set_call_timeout(seconds)


def call_timeout():
    """The deadline in seconds of the calls of the component being called (0: none)."""
    import sys
    return sys.modules["intermedTarvoNative"]._call_timeout()


def _seconds(timeout):
    if isinstance(timeout, bool) or not isinstance(timeout, (int, float)) and \
            type(timeout).__name__ != "Decimal":
        raise TypeError("timeout=%r is not a number of seconds" % (timeout,))
    seconds = float(timeout)
    if not seconds >= 0 or seconds == float("inf"):
        raise ValueError("timeout=%r is not a number of seconds (0 or more)" % (timeout,))
    return seconds


def _set_timeout(func, timeout):
    """Records the member's deadline (None: the component's)."""
    global _TIMEOUTS
    if timeout is None:
        return
    seconds = _seconds(timeout)
    if _TIMEOUTS is None:
        import weakref
        _TIMEOUTS = weakref.WeakKeyDictionary()
    _TIMEOUTS[func] = seconds


class UsesEnterprise(object):
    def __init__(self, inter):
        self.Enterprise = inter

    def ExplicitDone(self):
        pass


def getargs(func):
    code = func.__code__
    return list(code.co_varnames[:code.co_argcount])


def Component(cls):
    class MainIntClass(cls, UsesEnterprise):
        # The user's methods are looked up on cls: through self they would find these ones.
        def __init__(self, inter):
            UsesEnterprise.__init__(self, inter)
            cls.__init__(self)

        def ExplicitDone(self):
            if hasattr(cls, "ExplicitDone"):
                cls.ExplicitDone(self)
            UsesEnterprise.ExplicitDone(self)

        def __del__(self):
            if hasattr(cls, "__del__"):
                cls.__del__(self)

    MainIntClass.__name__ = "MainIntClass_" + cls.__name__
    global IB5826CA69712448A99067B6F1938F6B2
    IB5826CA69712448A99067B6F1938F6B2 = MainIntClass
    return MainIntClass


def Readable(*names, timeout=None):
    if timeout is not None:
        _seconds(timeout)

    def dcr(prp):
        # Raised explicitly so that the check survives python -O.
        if not isinstance(prp, property):
            raise AssertionError
        D0C4EF5E1030946E0B35458F15D7B79D3["P"][prp.fget] = [names, None]
        _set_timeout(prp.fget, timeout)
        return prp
    return dcr


def Writable(prp):
    if not isinstance(prp, property):
        raise AssertionError
    setter = prp.fset
    D0C4EF5E1030946E0B35458F15D7B79D3["P"][prp.fget][1] = setter
    return prp


def _declare(names, func, isfunc):
    args = getargs(func)
    argc = len(args) - 1
    defaults = func.__defaults__ if func.__defaults__ else []
    D0C4EF5E1030946E0B35458F15D7B79D3["M"].append((names, argc, defaults, isfunc, func))
    return func


def _bare(names):
    """Whether a member decorator was applied without parentheses, to the function itself."""
    return len(names) == 1 and callable(names[0]) and not isinstance(names[0], str)


def Procedure(*names, timeout=None):
    if _bare(names):
        return _declare((names[0].__name__,), names[0], False)
    if timeout is not None:
        _seconds(timeout)

    def dcr(func):
        _set_timeout(func, timeout)
        return _declare(names, func, False)
    return dcr


def Function(*names, timeout=None):
    if _bare(names):
        return _declare((names[0].__name__,), names[0], True)
    if timeout is not None:
        _seconds(timeout)

    def dcr(func):
        _set_timeout(func, timeout)
        return _declare(names, func, True)
    return dcr
