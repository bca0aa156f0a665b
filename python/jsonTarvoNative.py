# JSON members of TarvoNative: host text read into Python values, Python values written as text.
#
# Written: dict, list, tuple, str, int, float, bool, None as JSON has them; Decimal as an exact
# number; datetime, date and time as "YYYY-MM-DDThh:mm:ss" (".ffffff" after it when there are
# microseconds), the form the host's JSON reader turns into dates; UUID as its text; numpy
# scalars and arrays; a pandas DataFrame as rows (a list of objects) or as columns
# ({"columns": [...], "data": {name: [...]}}); NaN and the infinities as null.
#
# Two writers give the same text: the standard library's encoder for the common case, and a
# walk of the value that knows the path to every part of it, for what the encoder cannot write
# alone (NaN, a Decimal that is no float, a DataFrame inside another value) and for the message
# about a value that has no JSON form. A DataFrame is written a column at a time: by the
# library's native writer from the columns' arrays where it runs embedded, else joined here
# from a text per value; the two give the same text.

__all__ = ["read", "write"]

import datetime
import gc
import json
import math
import sys
import uuid
from decimal import Decimal
from json.encoder import encode_basestring

try:
    from utilsTarvoNative import json_frame_text as _native_frame_text
except ImportError:  # plain Python, as in this module's own tests: the frame's text is joined here
    _native_frame_text = None

class _Walk(Exception):
    """The encoder met something that only the walk writes."""


def _type_name(o):
    t = type(o)
    if t.__module__ == "builtins":
        return t.__qualname__
    return "%s.%s" % (t.__module__, t.__qualname__)


def _key_text(key):
    return encode_basestring(key) if isinstance(key, str) else repr(key)


class NoJsonForm(TypeError):
    """A value without a JSON form, where it is; write() names the member before it."""


# --- scalars ---------------------------------------------------------------------------------

def _datetime_text(d):
    # The zone, if any, is left out: host dates are wall times, as the scalar mapping takes them.
    text = "%04d-%02d-%02dT%02d:%02d:%02d" % (d.year, d.month, d.day, d.hour, d.minute, d.second)
    if d.microsecond:
        text += ".%06d" % d.microsecond
    return text


def _time_text(t):
    # A time of day is a date of the host's first day, as its empty date is.
    text = "0001-01-01T%02d:%02d:%02d" % (t.hour, t.minute, t.second)
    if t.microsecond:
        text += ".%06d" % t.microsecond
    return text


def _decimal_number(d):
    """d as the int or float whose JSON text is d's exact value, or None when neither is."""
    if not d.is_finite():
        return None
    if d == d.to_integral_value():
        return int(d)
    f = float(d)
    if math.isfinite(f) and Decimal(repr(f)) == d:
        return f
    return None


def _decimal_text(d):
    if not d.is_finite():
        return "null"
    n = _decimal_number(d)
    if n is not None:
        return repr(n)
    return str(d)


def _numpy():
    return sys.modules.get("numpy")


def _pandas():
    return sys.modules.get("pandas")


def _is_missing(o):
    """pandas' NA and NaT (NaT is a datetime that has no date)."""
    pd = _pandas()
    return pd is not None and (o is pd.NaT or o is pd.NA)


def _default(o):
    """What the encoder writes for o, which is none of JSON's own types."""
    if _is_missing(o):
        return None
    if isinstance(o, datetime.datetime):
        return _datetime_text(o)
    if isinstance(o, datetime.date):
        return "%04d-%02d-%02dT00:00:00" % (o.year, o.month, o.day)
    if isinstance(o, datetime.time):
        return _time_text(o)
    if isinstance(o, uuid.UUID):
        return str(o)
    if isinstance(o, Decimal):
        n = _decimal_number(o)
        if n is None:
            raise _Walk
        return n
    np = _numpy()
    if np is not None:
        if isinstance(o, np.generic):
            return _numpy_scalar(np, o)
        if isinstance(o, np.ndarray):
            return _array_list(o)
    pd = _pandas()
    if pd is not None and isinstance(o, pd.Series):
        return _array_list(o.to_numpy())
    raise _Walk


def _numpy_scalar(np, o):
    if isinstance(o, np.datetime64):
        if np.isnat(o):
            return None
        return _datetime_text(o.astype("datetime64[us]").item())
    if isinstance(o, (np.bool_, np.integer, np.floating, np.str_)):
        return o.item()
    raise _Walk


def _array_list(a):
    if a.dtype.kind == "M":
        # Nanoseconds have no place in a datetime: microseconds are kept.
        return [None if v is None else _datetime_text(v) for v in a.astype("datetime64[us]").tolist()]
    if a.dtype.kind in "biufOU":
        return a.tolist()
    raise _Walk


_encoder = json.JSONEncoder(ensure_ascii=False, separators=(",", ":"), allow_nan=False, default=_default)


# --- the walk --------------------------------------------------------------------------------

def _walk(o, path, out, active):
    t = type(o)
    if t is str:
        out.append(encode_basestring(o))
    elif o is None or o is True or o is False:
        out.append("null" if o is None else "true" if o else "false")
    elif t is int:
        out.append(int.__repr__(o))
    elif t is float:
        out.append(float.__repr__(o) if math.isfinite(o) else "null")
    elif isinstance(o, (dict, list, tuple)):
        if id(o) in active:
            raise NoJsonForm("%s: %s contains itself" % (path, _type_name(o)))
        active.add(id(o))
        if isinstance(o, dict):
            out.append("{")
            first = True
            for key, value in o.items():
                text = _object_key(key, path)
                if not first:
                    out.append(",")
                first = False
                out.append(encode_basestring(text))
                out.append(":")
                _walk(value, "%s[%s]" % (path, _key_text(key)), out, active)
            out.append("}")
        else:
            out.append("[")
            for i, value in enumerate(o):
                if i:
                    out.append(",")
                _walk(value, "%s[%d]" % (path, i), out, active)
            out.append("]")
        active.discard(id(o))
    elif isinstance(o, str):
        out.append(encode_basestring(str(o)))
    elif isinstance(o, int):
        out.append(int.__repr__(o))
    elif isinstance(o, float):
        out.append(float.__repr__(o) if math.isfinite(o) else "null")
    elif isinstance(o, Decimal):
        out.append(_decimal_text(o))
    else:
        pd = _pandas()
        if pd is not None and isinstance(o, pd.DataFrame):
            out.append(_frame_text(o, False, path))
            return
        np = _numpy()
        if np is not None and isinstance(o, np.ndarray) and o.ndim > 0:
            if o.dtype.kind not in "biufMOU":
                raise NoJsonForm("%s: %s of %s has no JSON form" % (path, _type_name(o), o.dtype))
            _walk(_array_list(o), path, out, active)
            return
        try:
            value = _default(o)
        except _Walk:
            raise NoJsonForm("%s: %s has no JSON form" % (path, _type_name(o))) from None
        _walk(value, path, out, active)


def _object_key(key, path):
    """The text of an object's key, as the standard library's encoder makes it."""
    if isinstance(key, str):
        return str(key)
    if key is True or key is False or key is None:
        return "true" if key else "false" if key is False else "null"
    if isinstance(key, int):
        return int.__repr__(key)
    if isinstance(key, float):
        return float.__repr__(key)
    np = _numpy()
    if np is not None and isinstance(key, np.integer):
        return repr(int(key))
    raise NoJsonForm("%s: a key of %s has no JSON form" % (path, _type_name(key)))


# --- DataFrames ------------------------------------------------------------------------------

def _column_values(np, column):
    """The kind of a column's values and the values as an array; a zoned column's wall times."""
    dtype = column.dtype
    if isinstance(dtype, np.dtype):
        return dtype.kind, column.to_numpy()
    if getattr(dtype, "tz", None) is not None:
        return "M", column.dt.tz_localize(None).to_numpy()  # wall times, as for a single datetime
    return "O", column.to_numpy(dtype=object, na_value=None)


# The microseconds from 1970 of 0001-01-01 and of 10000-01-01: host dates lie between.
_FIRST_MICROS = -62135596800 * 10 ** 6
_END_MICROS = 253402300800 * 10 ** 6


# pandas' nullable numbers and bools (Int64, Float64, boolean, ...): their values as numpy has
# them, with their gaps beside.
_NULLABLE = {"i": "int64", "u": "uint64", "f": "float64", "b": "bool"}


def _native_column(np, column):
    """A column as the native writer takes it, or None where its texts are made here."""
    return _native_nullable(np, column) or _native_values(np, *_column_values(np, column))


def _native_nullable(np, column):
    """A column of pandas' nullable numbers or bools as the native writer takes it, else None."""
    dtype = column.dtype
    if isinstance(dtype, np.dtype) or getattr(dtype, "kind", "O") not in _NULLABLE:
        return None
    try:
        gaps = np.ascontiguousarray(column.isna().to_numpy(), dtype=np.bool_)
        values = column.to_numpy(dtype=_NULLABLE[dtype.kind], na_value=False if dtype.kind == "b" else 0)
    except (TypeError, ValueError):  # an extension type numpy cannot hold: its values one by one
        return None
    return _native_values(np, dtype.kind, values) + (gaps,)


def _native_values(np, kind, values):
    if kind == "i":
        return "i", np.ascontiguousarray(values, dtype=np.int64)
    if kind == "u":
        return "u", np.ascontiguousarray(values, dtype=np.uint64)
    if kind == "f":
        return "f", np.ascontiguousarray(values, dtype=np.float64)
    if kind == "b":
        return "b", np.ascontiguousarray(values, dtype=np.bool_)
    if kind == "M":
        micros = np.ascontiguousarray(values.astype("datetime64[us]").view(np.int64))
        known = micros[micros != np.iinfo(np.int64).min]  # NaT is the smallest
        if known.size and (known.min() < _FIRST_MICROS or known.max() >= _END_MICROS):
            return None
        return "M", micros
    if kind == "O":
        values = values.tolist()
        if set(map(type, values)) <= {str, type(None)}:
            return "s", values
    return None


def _column_texts(np, column, path, name):
    """The JSON texts of a column's values, one per row."""
    return _value_texts(np, *_column_values(np, column), path, name, column.dtype)


def _value_texts(np, kind, values, path, name, dtype):
    """The JSON texts of a column's values of a kind, one per row."""
    if kind in "iu":
        return list(map(int.__repr__, values.tolist()))
    if kind == "b":
        return ["true" if v else "false" for v in values.tolist()]
    if kind == "f":
        texts = list(map(float.__repr__, values.tolist()))
        if not np.isfinite(values).all():
            for i in np.flatnonzero(~np.isfinite(values)).tolist():
                texts[i] = "null"
        return texts
    if kind == "M":
        seconds = values.astype("datetime64[s]")
        texts = np.datetime_as_string(seconds, unit="s").tolist()
        gaps = np.isnat(values)
        micro = values.astype("datetime64[us]")
        finer = (micro != seconds) & ~gaps  # nanoseconds have no place in a host date
        if finer.any():
            for i in np.flatnonzero(finer).tolist():
                texts[i] = np.datetime_as_string(micro[i], unit="us")
        if not gaps.any():
            return _Unquoted(texts)
        texts = ['"%s"' % t for t in texts]
        for i in np.flatnonzero(gaps).tolist():
            texts[i] = "null"
        return texts
    if kind == "O":
        values = values.tolist()
        kinds = set(map(type, values))
        if kinds <= {str, type(None)}:  # the common column of text, some of it missing
            if type(None) not in kinds:
                return list(map(encode_basestring, values))
            return ["null" if v is None else encode_basestring(v) for v in values]
        texts = []
        append = texts.append
        where = _key_text(name)
        for i, v in enumerate(values):
            if type(v) is str:
                append(encode_basestring(v))
            elif v is None:
                append("null")
            else:
                out = []
                _walk(v, "%s[%d][%s]" % (path, i, where), out, set())
                append("".join(out))
        return texts
    raise NoJsonForm("%s[0][%s]: a column of %s has no JSON form" % (path, _key_text(name), dtype))


def _frame_text(df, columns, path):
    np = _numpy()
    if any(n is not None for n in df.index.names):
        df = df.reset_index()  # a named index is data: what a groupby is grouped by
    names = []
    for name in df.columns:
        if isinstance(name, tuple):
            name = " ".join(str(part) for part in name if str(part))
        names.append(_object_key(name, path))
    if len(set(names)) != len(names):
        raise NoJsonForm("%s: a DataFrame with columns of the same name (%s)"
                         % (path, ", ".join(sorted({n for n in names if names.count(n) > 1}))))
    keys = [encode_basestring(n) for n in names]
    if _native_frame_text is not None and names:
        plans = []
        for i in range(len(names)):
            column = df.iloc[:, i]
            plan = _native_nullable(np, column)
            if plan is None:
                kind, values = _column_values(np, column)  # once, for the native writer or the texts
                plan = _native_values(np, kind, values) or (
                    "t", _quoted(_value_texts(np, kind, values, path, names[i], column.dtype)))
            plans.append(plan)
        return _native_frame_text(keys, plans, len(df), bool(columns))
    texts = [_column_texts(np, df.iloc[:, i], path, names[i]) for i in range(len(names))]
    if columns:
        data = ",".join("%s:[%s]" % (k, ",".join(_quoted(t))) for k, t in zip(keys, texts))
        return '{"columns":[%s],"data":{%s}}' % (",".join(keys), data)
    rows = len(df)
    if not names:
        return "[%s]" % ",".join(["{}"] * rows)
    if not rows:
        return "[]"
    # The text is one join of the rows' pieces, laid out in one list by a slice per column:
    # before each column's text what comes between it and the one before (the key; at a row's
    # start the end of the row before), and the quotes of a column written without them.
    width = 2 * len(keys)
    pieces = [None] * (width * rows)
    for j, key in enumerate(keys):
        after = '"' if isinstance(texts[j], _Unquoted) else ""
        if j == 0:
            last = '"' if isinstance(texts[-1], _Unquoted) else ""
            pieces[0::width] = [last + "},{" + key + ":" + after] * rows
            pieces[0] = "[{" + key + ":" + after
        else:
            before = '"' if isinstance(texts[j - 1], _Unquoted) else ""
            pieces[2 * j::width] = [before + "," + key + ":" + after] * rows
        pieces[2 * j + 1::width] = texts[j]
    end = ('"' if isinstance(texts[-1], _Unquoted) else "") + "}]"
    pieces.append(end)
    return "".join(pieces)


class _Unquoted(list):
    """A column's texts that the quotes around each are still to be put around."""


def _quoted(texts):
    return ['"%s"' % t for t in texts] if isinstance(texts, _Unquoted) else texts


def write(value, member, columns=False):
    """The JSON text of a member's result; NoJsonForm names the member and the place of a value
    that has none."""
    try:
        pd = _pandas()
        if pd is not None and isinstance(value, pd.DataFrame):
            return _frame_text(value, columns, "result")
        try:
            return _encoder.encode(value)
        except (_Walk, ValueError, TypeError, RecursionError):
            pass
        out = []
        _walk(value, "result", out, set())
        return "".join(out)
    except NoJsonForm as e:
        raise TypeError("%s: %s" % (member, e)) from None


# --- reading ---------------------------------------------------------------------------------

def _loads(text, member, where):
    try:
        return _uncollected(json.loads, text)
    except json.JSONDecodeError as e:
        raise ValueError("%s: %s is no JSON: %s at line %d column %d"
                         % (member, where, e.msg, e.lineno, e.colno)) from None


def _uncollected(f, arg):
    """f(arg) with the cycle collector waiting: the objects of a parse make no cycles, and the
    hundreds of thousands of them would wake it again and again to look at the whole heap."""
    collecting = gc.isenabled()
    gc.disable()
    try:
        return f(arg)
    finally:
        if collecting:
            gc.enable()


def read(value, table, member, where):
    """A member's argument: text as JSON, into a table when `table` (a JsonTable) says so; any
    other host value as it is."""
    if not isinstance(value, str):
        if table is None or value is None:
            return value
        raise TypeError("%s: %s takes the JSON text of a table, not %s" % (member, where, _type_name(value)))
    data = _loads(value, member, where)
    if table is None:
        return data
    return _table(data, table.dates, member, where)


def _table(data, dates, member, where):
    if isinstance(data, list):
        if not all(isinstance(row, dict) for row in data):
            raise TypeError("%s: %s is a list whose rows are not all objects" % (member, where))
        rows, order = data, None
    elif isinstance(data, dict) and isinstance(data.get("data"), dict):
        rows = None
        order = data.get("columns", list(data["data"]))
        columns = data["data"]
        if not isinstance(order, list) or any(n not in columns for n in order):
            raise TypeError('%s: %s: "columns" must list the names in "data"' % (member, where))
        lengths = {len(c) if isinstance(c, list) else -1 for c in columns.values()}
        if -1 in lengths or len(lengths) > 1:
            raise TypeError("%s: %s: the columns of \"data\" must be lists of one length" % (member, where))
    else:
        raise TypeError('%s: %s is no table: rows (a list of objects) or columns ({"columns": '
                        '[...], "data": {name: [...]}})' % (member, where))
    try:
        import pandas as pd
    except ImportError:
        pd = None
    if pd is not None:
        if rows is not None:
            frame = _uncollected(pd.DataFrame, rows)
        else:
            frame = pd.DataFrame({n: columns[n] for n in order}, columns=order)
        for name in dates:
            if name in frame.columns:
                frame[name] = _date_column(pd, frame[name], member, where, name)
        return frame
    if rows is not None:
        order = []
        seen = set()
        for row in rows:
            for name in row:
                if name not in seen:
                    seen.add(name)
                    order.append(name)
        columns = {n: [row.get(n) for row in rows] for n in order}
    try:
        import numpy as np
    except ImportError:
        np = None
    result = {}
    for name in order:
        values = columns[name]
        if name in dates:
            values = [_parse_date(v, member, where, name) for v in values]
        result[name] = values if np is None else _array(np, values, name in dates)
    return result


def _date_column(pd, column, member, where, name):
    # The host's empty date is a gap; a date beyond pandas' range keeps its datetime objects.
    # pandas 2 takes the format of the first value for all unless told that each is ISO 8601.
    iso = {"format": "ISO8601"} if int(pd.__version__.split(".")[0]) >= 2 else {}
    for attempt in range(2):
        try:
            return pd.to_datetime(column, **iso)
        except pd.errors.OutOfBoundsDatetime:
            if attempt:
                return column.map(lambda v: _parse_date(v, member, where, name))
            column = column.where(column != "0001-01-01T00:00:00", None)
        except (ValueError, TypeError) as e:
            raise ValueError('%s: %s: column "%s" holds a value that is no date (%s)'
                             % (member, where, name, e)) from None


def _parse_date(v, member, where, name):
    if v is None or isinstance(v, datetime.datetime):
        return v
    try:
        return datetime.datetime.fromisoformat(v)
    except (TypeError, ValueError):
        raise ValueError('%s: %s: column "%s" holds %s, which is no date'
                         % (member, where, name, json.dumps(v, ensure_ascii=False))) from None


def _array(np, values, dates):
    if dates:
        return np.array([np.datetime64("NaT") if v is None else np.datetime64(v, "us") for v in values],
                        dtype="datetime64[us]")
    if any(v is None for v in values):
        present = [v for v in values if v is not None]
        if present and all(type(v) in (int, float) for v in present):
            return np.array([math.nan if v is None else v for v in values], dtype=float)
        return np.array(values, dtype=object)
    a = np.array(values)
    if a.dtype.kind not in "biuf":
        a = np.array(values, dtype=object)
    return a
