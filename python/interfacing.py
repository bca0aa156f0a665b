# Script interface of TarvoNative: user modules declare their component class and its members here.

__all__ = ["VERSION", "TARGETPLATFORM", "EPLATFORMCLASS",
           "IB5826CA69712448A99067B6F1938F6B2", "D0C4EF5E1030946E0B35458F15D7B79D3",
           "Component", "Readable", "Writable", "Procedure", "Function", "JsonTable"]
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


def _set_timeout(func, seconds):
    """Records the member's deadline, checked by _seconds (None: the component's)."""
    global _TIMEOUTS
    if seconds is None:
        return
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


def Readable(*names, json=False, timeout=None):
    seconds = None if timeout is None else _seconds(timeout)

    def dcr(prp):
        # Raised explicitly so that the check survives python -O.
        if not isinstance(prp, property):
            raise AssertionError
        _set_timeout(prp.fget, seconds)
        result = _result_form(json, names)
        if not result:
            D0C4EF5E1030946E0B35458F15D7B79D3["P"][prp.fget] = [names, None]
            return prp
        # The JSON getter is the registered one: the connector would take the declared getter,
        # under its own name in the class, for the function it runs.
        getter = _json_getter(prp.fget, names, result)
        _json_getters[prp.fget] = getter
        D0C4EF5E1030946E0B35458F15D7B79D3["P"][getter] = [names, None]
        return property(getter, prp.fset, prp.fdel, prp.__doc__)
    return dcr


def Writable(prp=None, json=False):
    if prp is None:
        return lambda p: Writable(p, json=json)
    if not isinstance(prp, property):
        raise AssertionError
    getter = _json_getters.get(prp.fget, prp.fget)
    entry = D0C4EF5E1030946E0B35458F15D7B79D3["P"][getter]
    setter = prp.fset
    if json is not False:
        setter = _json_setter(setter, entry[0], _parameter_form(json, entry[0], "the value"))
    entry[1] = setter
    if getter is prp.fget and setter is prp.fset:
        return prp
    # The JSON getter that Readable made stays the property's when the property is built again.
    return property(getter, setter, prp.fdel, prp.__doc__)


def _declare(names, func, isfunc, json=False):
    args = getargs(func)
    argc = len(args) - 1
    defaults = func.__defaults__ if func.__defaults__ else []
    D0C4EF5E1030946E0B35458F15D7B79D3["M"].append((names, argc, defaults, isfunc, func))
    if json is False:
        return func
    return _json_method(func, names, args[1:], json, isfunc)


def _bare(names):
    """Whether a member decorator was applied without parentheses, to the function itself."""
    return len(names) == 1 and callable(names[0]) and not isinstance(names[0], str)


def Procedure(*names, json=False, timeout=None):
    if _bare(names):
        return _declare((names[0].__name__,), names[0], False)
    seconds = None if timeout is None else _seconds(timeout)

    def dcr(func):
        _set_timeout(func, seconds)
        return _declare(names, func, False, json)
    return dcr


def Function(*names, json=False, timeout=None):
    if _bare(names):
        return _declare((names[0].__name__,), names[0], True)
    seconds = None if timeout is None else _seconds(timeout)

    def dcr(func):
        _set_timeout(func, seconds)
        return _declare(names, func, True, json)
    return dcr


# --- JSON members ----------------------------------------------------------------------------
#
# json=True (or "rows") on a member: its text arguments are JSON, read into Python values, and
# its result is written as JSON text, a DataFrame as rows; json="columns" writes a DataFrame as
# columns. Per parameter, json={"name": True or JsonTable(...), "return": True, "rows" or
# "columns"} names the JSON parameters (the others are plain values) and the form of the result
# (none: a plain value). The declared function stays in the registry; the class gets a function
# that wraps it (its __wrapped__), which the connector finds and calls as any other wrapper.

class JsonTable(object):
    """A parameter that takes a table as JSON: rows (a list of objects) or columns
    ({"columns": [...], "data": {name: [...]}}), read into a pandas DataFrame (a dict of numpy
    arrays without pandas, of lists without numpy); the columns named in dates become
    datetimes."""

    def __init__(self, dates=()):
        if isinstance(dates, str):
            dates = (dates,)
        self.dates = tuple(dates)
        if not all(isinstance(name, str) for name in self.dates):
            raise TypeError("JsonTable: dates names columns by their text")

    def __repr__(self):
        return "JsonTable(dates=%r)" % (self.dates,)


# The JSON getters Readable made, by the declared getter.
_json_getters = {}


def _member_name(names):
    return names[0] if names else "?"


def _result_form(json, names):
    """None (no JSON result), "rows" or "columns" for a json argument of a result."""
    if json is False or json is None:
        return None
    if json is True:
        return "rows"
    if json in ("rows", "columns"):
        return json
    raise TypeError('"%s": json=%r: a result is written as JSON with True, "rows" or "columns"'
                    % (_member_name(names), json))


def _parameter_form(json, names, where):
    """True (JSON) or a JsonTable for a json argument of one parameter."""
    if json is True or isinstance(json, JsonTable):
        return json
    raise TypeError('"%s": json=%r for %s: a parameter takes True or a JsonTable'
                    % (_member_name(names), json, where))


def _json_method(func, names, params, json, isfunc):
    if isinstance(json, dict):
        unknown = [key for key in json if key != "return" and key not in params]
        if unknown:
            raise TypeError('"%s": json names %s, which %s no parameter of %s'
                            % (_member_name(names), ", ".join('"%s"' % k for k in unknown),
                               "is" if len(unknown) == 1 else "are", func.__name__))
        forms = [json.get(p) for p in params]
        forms = [None if f is None or f is False else
                 _parameter_form(f, names, 'parameter "%s"' % p) for f, p in zip(forms, params)]
        result = _result_form(json.get("return", False), names)
    else:
        result = _result_form(json, names)
        forms = [True] * len(params)
    if not isfunc:
        result = None
    member = _member_name(names)
    wheres = ['parameter "%s"' % p for p in params]
    # Fixed at the declaration, not worked out again at each call.
    decoded = any(forms)
    tables = [None if f is True else f for f in forms]
    as_columns = result == "columns"
    import jsonTarvoNative as codec

    def json_member(self, *args, **kwargs):
        if decoded:
            args = [codec.read(a, t, member, w) if f else a
                    for a, f, t, w in zip(args, forms, tables, wheres)] + list(args[len(forms):])
        value = func(self, *args, **kwargs)
        if result is None:
            return value
        return codec.write(value, member, as_columns)
    return _wrapping(json_member, func)


def _json_getter(getter, names, result):
    member = _member_name(names)
    import jsonTarvoNative as codec

    as_columns = result == "columns"

    def json_getter(self):
        return codec.write(getter(self), member, as_columns)
    return _wrapping(json_getter, getter)


def _json_setter(setter, names, form):
    member = _member_name(names)
    table = None if form is True else form
    import jsonTarvoNative as codec

    def json_setter(self, value):
        return setter(self, codec.read(value, table, member, "the value"))
    return _wrapping(json_setter, setter)


def _wrapping(wrapper, func):
    """wrapper with func's names and __wrapped__, as functools.wraps makes it."""
    for name in ("__module__", "__name__", "__qualname__", "__doc__"):
        try:
            setattr(wrapper, name, getattr(func, name))
        except AttributeError:
            pass
    wrapper.__wrapped__ = func
    return wrapper
