"""Tests of JSON members: values written as JSON text, JSON text read into values and tables,
the errors, and members declared with json= called through the connector."""

import datetime
import json
import math
import os
import tempfile
import textwrap
import unittest
import uuid
from decimal import Decimal

import jsonTarvoNative as codec
from fixturesupport import ConnectorTestCase, call, make_module, run_python
from interfacing import JsonTable

try:
    import numpy as np
except ImportError:
    np = None
try:
    import pandas as pd
except ImportError:
    pd = None

NO_NUMPY = "numpy cannot be imported (Debian's python3-numpy)"
NO_PANDAS = "pandas cannot be imported (Debian's python3-pandas)"


def walked(value):
    """The text of the walk alone, which must equal what the encoder writes when it can."""
    out = []
    codec._walk(value, "result", out, set())
    return "".join(out)


class WrittenForms(unittest.TestCase):
    CASES = [
        (None, "null"), (True, "true"), (False, "false"), (0, "0"), (-17, "-17"),
        (2 ** 53 + 1, "9007199254740993"), (10 ** 30, "1" + "0" * 30),
        (0.1, "0.1"), (1e300, "1e+300"), (-0.0, "-0.0"),
        (math.nan, "null"), (math.inf, "null"), (-math.inf, "null"),
        ("", '""'), ("Привет", '"Привет"'), ("😀 \U0001F680", '"😀 \U0001F680"'),
        ('a"b\\c\n\t\x01', '"a\\"b\\\\c\\n\\t\\u0001"'),
        (Decimal("12.34"), "12.34"), (Decimal("1.10"), "1.1"), (Decimal("1E+3"), "1000"),
        (Decimal("0.1000000000000000000001"), "0.1000000000000000000001"),
        (Decimal("123456789012345678901234567890.5"), "123456789012345678901234567890.5"),
        (Decimal("-0.000001"), "-1e-06"), (Decimal("NaN"), "null"), (Decimal("-Infinity"), "null"),
        (datetime.datetime(2026, 3, 1, 9, 15), '"2026-03-01T09:15:00"'),
        (datetime.datetime(2026, 3, 1, 9, 15, 0, 123), '"2026-03-01T09:15:00.000123"'),
        (datetime.datetime(1, 1, 1), '"0001-01-01T00:00:00"'),
        (datetime.datetime(2026, 3, 1, 9, 15, tzinfo=datetime.timezone(datetime.timedelta(hours=3))),
         '"2026-03-01T09:15:00"'),
        (datetime.date(2026, 3, 1), '"2026-03-01T00:00:00"'),
        (datetime.time(17, 45, 30), '"0001-01-01T17:45:30"'),
        (uuid.UUID("12345678-1234-5678-1234-567812345678"), '"12345678-1234-5678-1234-567812345678"'),
        ([1, [2, (3, "x")], {}], '[1,[2,[3,"x"]],{}]'),
        ({"a": 1, 2: "two", None: 0, True: 1, 1.5: 2}, '{"a":1,"2":"two","null":0,"true":1,"1.5":2}'),
        ({"x": [math.nan, Decimal("0.3")]}, '{"x":[null,0.3]}'),
    ]

    def test_EachValueIsWrittenInItsForm(self):
        for value, text in self.CASES:
            with self.subTest(value=value):
                self.assertEqual(codec.write(value, "M"), text)
                self.assertEqual(walked(value), text)
                # What is written is JSON that reads back: the host's reader takes it.
                json.loads(text)

    @unittest.skipIf(np is None, NO_NUMPY)
    def test_NumpyScalarsAndArrays(self):
        cases = [
            (np.int64(5), "5"), (np.uint8(255), "255"), (np.float64(0.25), "0.25"),
            (np.float32(0.5), "0.5"), (np.float64("nan"), "null"), (np.bool_(True), "true"),
            (np.str_("Ж"), '"Ж"'), (np.datetime64("2026-03-01T09:15:00"), '"2026-03-01T09:15:00"'),
            (np.datetime64("NaT"), "null"),
            (np.array([[1, 2], [3, 4]]), "[[1,2],[3,4]]"),
            (np.array([1.5, np.nan, np.inf]), "[1.5,null,null]"),
            (np.array(["2026-03-01T09:15:00.5", "NaT"], dtype="datetime64[ns]"),
             '["2026-03-01T09:15:00.500000",null]'),
            ({"a": np.array([True, False])}, '{"a":[true,false]}'),
            ({np.int64(3): "three"}, '{"3":"three"}'),
        ]
        for value, text in cases:
            with self.subTest(value=value):
                self.assertEqual(codec.write(value, "M"), text)
                self.assertEqual(walked(value), text)


class WritingFails(unittest.TestCase):
    def test_TheMessageNamesTheMemberThePlaceAndTheType(self):
        class Thing:
            pass
        loop = []
        loop.append(loop)
        cases = [
            ([1, 2, 3, {"when": object()}], 'Forecast: result[3]["when"]: object has no JSON form'),
            ({"a": {"b": [Thing()]}}, 'Forecast: result["a"]["b"][0]: %s.%s has no JSON form'
             % (Thing.__module__, Thing.__qualname__)),
            ({(1, 2): 3}, "Forecast: result: a key of tuple has no JSON form"),
            (b"bytes", "Forecast: result: bytes has no JSON form"),
            ({"s": {1, 2}}, 'Forecast: result["s"]: set has no JSON form'),
            (loop, "Forecast: result[0]: list contains itself"),
        ]
        for value, message in cases:
            with self.subTest(message=message):
                with self.assertRaises(TypeError) as caught:
                    codec.write(value, "Forecast")
                self.assertEqual(str(caught.exception), message)

    @unittest.skipIf(pd is None, NO_PANDAS)
    def test_AColumnValueWithoutAFormIsNamedByRowAndColumn(self):
        df = pd.DataFrame({"n": [1, 2], "when": ["x", object()]})
        with self.assertRaises(TypeError) as caught:
            codec.write(df, "Report")
        self.assertEqual(str(caught.exception), 'Report: result[1]["when"]: object has no JSON form')
        # A column of a kind with no JSON form is named with its type.
        df = pd.DataFrame({"n": [1], "took": pd.to_timedelta([5], unit="s")})
        with self.assertRaises(TypeError) as caught:
            codec.write(df, "Report")
        self.assertEqual(str(caught.exception), 'Report: result[0]["took"]: a column of timedelta64[ns] has no JSON form')


class Reading(unittest.TestCase):
    def test_JsonTextBecomesValuesExactly(self):
        cases = [
            ('{"a": [1, 2.5, null, true]}', {"a": [1, 2.5, None, True]}),
            ("123456789012345678901234567890", 123456789012345678901234567890),
            ("9007199254740993", 2 ** 53 + 1),
            ('"Привет \\ud83d\\ude00 😀"', "Привет 😀 😀"),
            ('[]', []),
        ]
        for text, value in cases:
            with self.subTest(text=text):
                got = codec.read(text, None, "M", 'parameter "v"')
                self.assertEqual(got, value)
                self.assertEqual(type(got), type(value))
                # Written back, the value is the same value.
                self.assertEqual(json.loads(codec.write(got, "M")), value)

    def test_OtherHostValuesPassAsTheyAre(self):
        for value in (5, Decimal("1.5"), None, datetime.datetime(2026, 1, 1)):
            self.assertIs(codec.read(value, None, "M", 'parameter "v"'), value)
        self.assertIsNone(codec.read(None, JsonTable(), "M", 'parameter "v"'))

    def test_MalformedTextFailsWithLineAndColumn(self):
        cases = [
            ('{"a": [1, 2,]}', 1),
            ('[\n  {"a": 1},\n  {"a": }\n]', 3),
            ("", 1),
        ]
        for text, line in cases:
            with self.subTest(text=text):
                # The place is the parser's own (its wording and column vary between versions).
                try:
                    json.loads(text)
                except json.JSONDecodeError as e:
                    self.assertEqual(e.lineno, line)
                    where = "at line %d column %d" % (e.lineno, e.colno)
                with self.assertRaises(ValueError) as caught:
                    codec.read(text, None, "Load", 'parameter "rows"')
                message = str(caught.exception)
                self.assertTrue(message.startswith('Load: parameter "rows" is no JSON: '), message)
                self.assertTrue(message.endswith(where), message)

    def test_ATableParameterRefusesWhatIsNoTable(self):
        cases = [
            ("5", "is no table"), ('[{"a": 1}, 2]', "rows are not all objects"),
            ('{"columns": ["a", "b"], "data": {"a": [1]}}', '"columns" must list the names'),
            ('{"data": {"a": [1], "b": [1, 2]}}', "lists of one length"),
        ]
        for text, part in cases:
            with self.subTest(text=text):
                with self.assertRaises(TypeError) as caught:
                    codec.read(text, JsonTable(), "Load", 'parameter "t"')
                self.assertIn(part, str(caught.exception))
        with self.assertRaises(TypeError) as caught:
            codec.read(12, JsonTable(), "Load", 'parameter "t"')
        self.assertEqual(str(caught.exception), 'Load: parameter "t" takes the JSON text of a table, not int')


ROWS = ('[{"id": 1, "sum": 10.5, "name": "Иванов 😀", "when": "2026-03-01T09:15:00", "ok": true, "note": null},'
        ' {"id": 12345678901234567, "sum": 0.1, "name": "Ёж", "when": "2026-03-02T10:00:00.250000", "ok": false,'
        ' "note": "есть"}]')
COLUMNS = ('{"columns": ["id", "sum", "name", "when", "ok", "note"], "data": {"id": [1, 12345678901234567],'
           ' "sum": [10.5, 0.1], "name": ["Иванов 😀", "Ёж"], "when": ["2026-03-01T09:15:00",'
           ' "2026-03-02T10:00:00.250000"], "ok": [true, false], "note": [null, "есть"]}}')


@unittest.skipIf(pd is None, NO_PANDAS)
class Tables(unittest.TestCase):
    def frame(self):
        return pd.DataFrame({
            "id": [1, 12345678901234567], "sum": [10.5, 0.1], "name": ["Иванов 😀", "Ёж"],
            "when": pd.to_datetime([datetime.datetime(2026, 3, 1, 9, 15),
                                    datetime.datetime(2026, 3, 2, 10, 0, 0, 250000)]),
            "ok": [True, False], "note": [None, "есть"]})

    def test_RowsAndColumnsReadIntoTheSameFrame(self):
        for text in (ROWS, COLUMNS):
            with self.subTest(text=text[:20]):
                df = codec.read(text, JsonTable(dates="when"), "M", 'parameter "t"')
                pd.testing.assert_frame_equal(df, self.frame())
                self.assertEqual(str(df["when"].dtype), "datetime64[ns]")

    def test_AFrameIsWrittenAsRowsOrColumnsAndReadsBack(self):
        df = self.frame()
        rows = codec.write(df, "M")
        self.assertEqual(json.loads(rows), json.loads(ROWS))
        self.assertEqual(json.loads(codec.write(df, "M", True)), json.loads(COLUMNS))
        for text in (rows, codec.write(df, "M", True)):
            pd.testing.assert_frame_equal(codec.read(text, JsonTable(dates=["when"]), "M", "v"), df)
        # Inside another value a frame is written as rows.
        self.assertEqual(json.loads(codec.write({"t": df}, "M")), {"t": json.loads(ROWS)})

    def test_ColumnKindsAreWrittenAsTheirValues(self):
        df = pd.DataFrame({
            "f": [1.5, math.nan], "i": pd.array([1, None], dtype="Int64"),
            "tz": pd.to_datetime(["2026-03-01 09:15", None]).tz_localize("Europe/Moscow"),
            "c": pd.Categorical(["a", "b"]), "d": [Decimal("0.1000000000000000000001"), uuid.UUID(int=1)],
            "u": np.array([1, 2], dtype=np.uint64)})
        self.assertEqual(codec.write(df, "M"),
                         '[{"f":1.5,"i":1,"tz":"2026-03-01T09:15:00","c":"a","d":0.1000000000000000000001,"u":1},'
                         '{"f":null,"i":null,"tz":null,"c":"b","d":"00000000-0000-0000-0000-000000000001","u":2}]')

    def test_ADateColumnKeepsMicrosecondsAndDropsNanoseconds(self):
        df = pd.DataFrame({"t": pd.to_datetime([pd.Timestamp("2026-01-01 00:00:00.000000001"),
                                                pd.Timestamp("1969-12-31 23:59:59.123456789"), None])})
        self.assertEqual(codec.write(df, "M"),
                         '[{"t":"2026-01-01T00:00:00"},{"t":"1969-12-31T23:59:59.123456"},{"t":null}]')

    def test_ANamedIndexIsWrittenAsColumnsAndAPlainOneIsNot(self):
        df = pd.DataFrame({"region": ["N", "S", "N"], "x": [1, 2, 3]})
        self.assertEqual(codec.write(df.groupby("region").sum(), "M"),
                         '[{"region":"N","x":4},{"region":"S","x":2}]')
        self.assertEqual(codec.write(df.iloc[1:], "M"), '[{"region":"S","x":2},{"region":"N","x":3}]')
        self.assertEqual(codec.write(df.iloc[:0], "M"), "[]")
        self.assertEqual(codec.write(df.iloc[:0], "M", True), '{"columns":["region","x"],"data":{"region":[],"x":[]}}')

    def test_DateColumns(self):
        text = '[{"d": "2026-03-01T09:15:00"}, {"d": "0001-01-01T00:00:00"}, {"d": null}]'
        df = codec.read(text, JsonTable(dates="d"), "M", "v")
        self.assertEqual(df["d"].tolist()[0], pd.Timestamp("2026-03-01 09:15"))
        self.assertTrue(df["d"].isna().tolist()[1:] == [True, True])
        # Beyond pandas' dates the column keeps datetime objects.
        far = codec.read('[{"d": "3000-01-01T00:00:00"}]', JsonTable(dates="d"), "M", "v")
        self.assertEqual(far["d"][0], datetime.datetime(3000, 1, 1))
        with self.assertRaises(ValueError) as caught:
            codec.read('[{"d": "soon"}]', JsonTable(dates="d"), "Load", 'parameter "t"')
        self.assertIn('Load: parameter "t": column "d" holds', str(caught.exception))


class WithoutPandasOrNumpy(unittest.TestCase):
    """In a fresh interpreter that cannot import pandas (and numpy): the stand-ins for a table."""

    def run_blocked(self, blocked, code):
        home = tempfile.mkdtemp(prefix="tarvo-json-")
        prelude = "import sys\n" + "".join("sys.modules[%r] = None\n" % m for m in blocked)
        run = run_python(prelude + textwrap.dedent(code), home)
        self.assertEqual(run.returncode, 0, run.stderr)
        return run.stdout

    @unittest.skipIf(np is None, NO_NUMPY)
    def test_WithoutPandasATableIsADictOfNumpyArrays(self):
        out = self.run_blocked(["pandas"], """
            import jsonTarvoNative as codec, interfacing
            t = codec.read(%r, interfacing.JsonTable(dates="when"), "M", "v")
            print(sorted((k, str(v.dtype)) for k, v in t.items()))
            print(t["when"].tolist()[1], t["note"].tolist())
            print(codec.write(t, "M"))
        """ % ROWS)
        lines = out.splitlines()
        self.assertEqual(lines[0], "[('id', 'int64'), ('name', 'object'), ('note', 'object'), "
                                   "('ok', 'bool'), ('sum', 'float64'), ('when', 'datetime64[us]')]")
        self.assertEqual(lines[1], "2026-03-02 10:00:00.250000 [None, 'есть']")
        self.assertEqual(json.loads(lines[2])["when"], ["2026-03-01T09:15:00", "2026-03-02T10:00:00.250000"])

    def test_WithoutNumpyATableIsADictOfLists(self):
        out = self.run_blocked(["pandas", "numpy"], """
            import jsonTarvoNative as codec, interfacing
            t = codec.read(%r, interfacing.JsonTable(dates="when"), "M", "v")
            print(repr(t["when"]), t["id"])
            print(codec.write(t, "M"))
        """ % COLUMNS)
        lines = out.splitlines()
        self.assertEqual(lines[0], "[datetime.datetime(2026, 3, 1, 9, 15), "
                                   "datetime.datetime(2026, 3, 2, 10, 0, 0, 250000)] [1, 12345678901234567]")
        self.assertEqual(json.loads(lines[1])["name"], ["Иванов 😀", "Ёж"])


class Declarations(unittest.TestCase):
    def test_WrongJsonArgumentsFailAtTheDeclaration(self):
        from interfacing import Function, Readable, Writable
        cases = [
            (lambda: Function("F", json={"nope": True})(lambda self, a: a), 'json names "nope"'),
            (lambda: Function("F", json="sideways")(lambda self, a: a), 'json=\'sideways\''),
            (lambda: Function("F", json={"a": "rows"})(lambda self, a: a), 'parameter "a"'),
            (lambda: Readable("R", json=JsonTable())(property(lambda self: 1)), "a result is written"),
            (lambda: JsonTable(dates=[1]), "dates names columns"),
        ]
        for make, part in cases:
            with self.subTest(part=part):
                with self.assertRaises(TypeError) as caught:
                    make()
                self.assertIn(part, str(caught.exception))


class ThroughTheConnector(ConnectorTestCase):
    SOURCE = """
        from decimal import Decimal
        from interfacing import *

        @Component
        class Tables:
            def __init__(self):
                self._rows = [{"n": 1}]

            @Function("Echo", json=True)
            def Echo(self, value, other=None):
                return {"value": value, "other": other, "kinds": [type(value).__name__, type(other).__name__]}

            @Function("Half", json={"value": True, "return": False})
            def Half(self, value, label):
                return "%s:%s" % (label, value["n"] / 2)

            @Procedure("Store", json=True)
            def Store(self, rows):
                self._rows = rows

            @Function("Plain")
            def Plain(self, value):
                return value

            def _get_rows(self):
                return self._rows

            def _set_rows(self, rows):
                self._rows = rows

            Rows = Readable("Rows", json=True)(property(_get_rows))
            Rows = Writable(property(_get_rows, _set_rows), json=True)

            Total = Readable("Total", json=True)(property(lambda self: Decimal("0.1") * 3))
    """

    def connect(self):
        self.assertEqual(call(self.conn, "ConnectMainModule", make_module("json", self.SOURCE)), 0)

    def test_JsonMembersTakeAndGiveText(self):
        self.connect()
        self.assertEqual(call(self.conn, "Echo", '{"a": [1, "Ж"]}', 5),
                         '{"value":{"a":[1,"Ж"]},"other":5,"kinds":["dict","int"]}')
        self.assertEqual(call(self.conn, "Half", '{"n": 3}', '{"not": "json"}'), '{"not": "json"}:1.5')
        call(self.conn, "Store", '[{"n": 2}, {"n": 3}]')
        rows = self.conn.FindProp("Rows", None)
        self.assertEqual(self.conn.GetPropVal(rows, None), '[{"n":2},{"n":3}]')
        self.conn.SetPropVal(rows, '[{"n": 4}]')
        self.assertEqual(self.conn.GetPropVal(rows, None), '[{"n":4}]')
        self.assertTrue(self.conn.IsPropWritable(rows, None))
        self.assertEqual(self.conn.GetPropVal(self.conn.FindProp("Total", None), None), "0.3")

    def test_OtherMembersKeepTheirMapping(self):
        self.connect()
        self.assertEqual(call(self.conn, "Plain", '{"a": 1}'), '{"a": 1}')
        self.assertEqual(self.conn.GetNParams(self.conn.FindMethod("Echo", None), None), 2)
        self.assertIsNone(self.conn.GetParamDefValue(self.conn.FindMethod("Echo", None), 1, None))

    def test_FailuresNameTheMember(self):
        self.connect()
        with self.assertRaises(ValueError) as caught:
            call(self.conn, "Echo", "[1, 2")
        self.assertEqual(str(caught.exception),
                         "Echo: parameter \"value\" is no JSON: Expecting ',' delimiter at line 1 column 6")


if __name__ == "__main__":
    unittest.main()
