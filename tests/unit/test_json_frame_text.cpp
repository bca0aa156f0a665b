// The native DataFrame writer: each kind of column as the standard library writes its values,
// the same text as jsonTarvoNative joins without it, in both layouts, and clear errors for
// columns not of its form.
#include <string>

#include "test_conversion_support.h"

namespace {

// The writer called directly, on buffers of the standard library's own (array, memoryview).
class JsonFrameText : public ConversionTest {
protected:
    // The names defined here are what the later Run and Eval calls work with. bools(1, 0) gives a
    // two-item buffer of format '?', one byte a flag, the form in which the writer takes both bool
    // columns and gap flags. raised turns a call into the name of its exception's type, or None
    // when the call returns, so that a refusal can be compared as text.
    void SetUp() override {
        ConversionTest::SetUp();
        Run("import array, json, math\n"
            "from utilsTarvoNative import json_frame_text\n"
            "def bools(*values):\n"
            "    return memoryview(bytes(values)).cast('?')\n"
            "def raised(f, *args):\n"
            "    try:\n"
            "        f(*args)\n"
            "    except Exception as e:\n"
            "        return type(e).__name__\n"
            "    return None\n");
    }

    // Whether an expression is true; false when it raised (Eval reports that).
    bool Holds(const char* expr) {
        // Eval gives a null reference for an expression that raised, so that is tested first.
        // PyObject_IsTrue returns -1 when the truth test itself raises, and comparing with 1
        // counts that as false too.
        PyRef r = Eval(expr);
        return r && PyObject_IsTrue(r.get()) == 1;
    }
};

// DataFrames through jsonTarvoNative, written natively and joined in Python.
class JsonFrameTextOfFrames : public JsonFrameText {
protected:
    void SetUp() override {
        JsonFrameText::SetUp();
        // A fatal failure inside the base SetUp returns from that function alone, so it is looked
        // for here before more Python runs on names that may not have been defined.
        if (HasFatalFailure()) return;
        // Imported, not only found: a build of another architecture finds the package's Python
        // files without its extensions.
        Run("try:\n"
            "    import numpy, pandas\n"
            "    has_pandas = True\n"
            "except ImportError:\n"
            "    has_pandas = False\n");
        // GTEST_SKIP in SetUp also keeps the test body from running, so the tests of this fixture
        // can use pd, np and codec without asking again.
        if (!Holds("has_pandas")) GTEST_SKIP() << "pandas cannot be imported (python3-pandas)";
        // both writes one frame twice: with the codec's native function in place, then with it set
        // to None, which makes the codec join the text in Python. The finally puts the function
        // back even when the second write raises, or later cases would compare the joined text
        // with itself. differences does this in both layouts and keeps the first 300 characters of
        // a mismatch. json.loads raises on text that is equal on both sides but is not JSON.
        Run("import random, struct\n"
            "import numpy as np, pandas as pd\n"
            "import jsonTarvoNative as codec\n"
            "def both(df, columns):\n"
            "    native = codec.write(df, 'M', columns)\n"
            "    codec._native_frame_text = None\n"
            "    try:\n"
            "        joined = codec.write(df, 'M', columns)\n"
            "    finally:\n"
            "        codec._native_frame_text = json_frame_text\n"
            "    return native, joined\n"
            "def differences(frames):\n"
            "    out = []\n"
            "    for name, df in frames:\n"
            "        for columns in (False, True):\n"
            "            native, joined = both(df, columns)\n"
            "            if native != joined or type(native) is not str:\n"
            "                out.append((name, columns, native[:300], joined[:300]))\n"
            "            json.loads(native)\n"
            "    return out\n");
        // If the codec had not picked up the native function, both writes would take the joined
        // path and agree without testing anything, so the identity is checked before a comparison
        // is made.
        ASSERT_TRUE(Holds("codec._native_frame_text is json_frame_text"));
    }

    // The cases whose texts differ, as their repr; "[]" when the two writers agree on all.
    std::string Differences(const char* frames) {
        // The list is given as Python source and stays in the global name frames, which a test may
        // read again afterwards. An exception while comparing gives "<raised>", which differs from
        // the expected "[]" and so fails the test. repr escapes lone surrogates, so the result can
        // be encoded as UTF-8 even when such a text differs.
        Run((std::string("frames = ") + frames + "\n").c_str());
        PyRef r = Eval("repr(differences(frames))");
        return r ? PyUnicode_AsUTF8(r.get()) : "<raised>";
    }
};

TEST_F(JsonFrameTextOfFrames, EveryColumnKindIsWrittenAsTheJoinedTextWritesIt) {
    // The values sit on the edges of each type. 12345678901234567 is odd and above 2**53, so a
    // path through a double would change it. 5e-324 is the smallest double above zero, and -0.0
    // must keep its sign. The texts cover one, two and four bytes a character, control characters
    // and a lone surrogate. Backslashes pass through two languages: \\n here is \n in the Python
    // source, which is one line feed in the value.
    const char* frames =
        "[\n"
        " ('kinds', pd.DataFrame({'id': [1, 12345678901234567, -2**63, 2**63 - 1],\n"
        "   'sum': [10.5, 0.1, -0.0, 5e-324], 'name': ['Иванов 😀', 'Ёж', '', 'x'],\n"
        "   'when': pd.to_datetime([pd.Timestamp('2026-03-01 09:15'), pd.Timestamp('2026-03-02 10:00:00.25'),\n"
        "                           None, pd.Timestamp('1969-12-31 23:59:59.999999')]),\n"
        "   'ok': [True, False, True, False], 'note': [None, 'есть', None, 'é']})),\n"
        " ('floats', pd.DataFrame({'f': [1e16, 1e-5, 1e22, 123456789.123, 1.7976931348623157e308,\n"
        "   -2.2250738585072014e-308, math.nan, math.inf, -math.inf, 0.0]})),\n"
        " ('float32', pd.DataFrame({'f': np.array([0.1, 3.4e38, np.nan], dtype=np.float32)})),\n"
        " ('widths', pd.DataFrame({'i8': np.array([-128, 0, 127], dtype=np.int8),\n"
        "   'u64': np.array([0, 1, 2**64 - 1], dtype=np.uint64), 'u8': np.array([0, 1, 255], dtype=np.uint8)})),\n"
        " ('escapes', pd.DataFrame({'s': ['a\"b\\\\c', '\\n\\r\\t\\b\\f', '\\x00\\x01\\x1f\\x7f',\n"
        "   '\\ud800 alone', '\\u2028\\U0010ffff']})),\n"
        " ('ascii', pd.DataFrame({'a': ['x', 'y'], 'b': [1, 2]})),\n"
        " ('latin1', pd.DataFrame({'a': ['x', 'ÿ'], 'b': [None, None]})),\n"
        " ('keys', pd.DataFrame({'Сумма \"с\" \\\\ кавычками': [1], 'k😀': [2.5], '': ['v']})),\n"
        " ('tuple keys', pd.DataFrame([[1, 2]], columns=pd.MultiIndex.from_tuples([('a', 'x'), ('b', '')]))),\n"
        " ('named index', pd.DataFrame({'region': ['N', 'S', 'N'], 'x': [1, 2, 3]}).groupby('region').sum()),\n"
        " ('nanoseconds', pd.DataFrame({'t': pd.to_datetime([pd.Timestamp('2026-01-01 00:00:00.000000001'),\n"
        "   pd.Timestamp('1950-06-01 12:00:00.123456789'), pd.Timestamp('2262-04-11')])})),\n"
        " ('zoned', pd.DataFrame({'t': pd.to_datetime(['2026-03-01 09:15', None]).tz_localize('Europe/Moscow')})),\n"
        " ('mixed objects', pd.DataFrame({'d': [__import__('decimal').Decimal('0.1000000000000000000001'),\n"
        "   __import__('uuid').UUID(int=1), 'текст', None]})),\n"
        " ('nullable', pd.DataFrame({'i': pd.array([1, None, -2**63], dtype='Int64'),\n"
        "   'u': pd.array([None, 255, 0], dtype='UInt8'), 'f': pd.array([1.5, None, 0.1], dtype='Float64'),\n"
        "   'b': pd.array([True, None, False], dtype='boolean'), 'c': pd.Categorical(['a', 'b', None])})),\n"
        " ('no rows', pd.DataFrame({'a': pd.Series([], dtype='int64'), 'b': pd.Series([], dtype=object)})),\n"
        " ('one', pd.DataFrame({'a': [True]})),\n"
        "]";
    EXPECT_EQ(Differences(frames), "[]");
    // Nullable numbers go to the native writer with their gaps beside them.
    Run("nullable = dict(frames)['nullable']\n"
        "plans = [codec._native_column(np, nullable[name]) for name in nullable.columns]\n");
    // A plan is a tuple of the column's letter and its values, with the gap flags as an optional
    // third item. The four nullable columns must have three items; the categorical one comes as
    // texts with two, since an 's' list can hold None itself.
    PyRef kinds = Eval("repr([(p[0], len(p)) for p in plans])");
    ASSERT_TRUE(kinds);
    EXPECT_STREQ(PyUnicode_AsUTF8(kinds.get()), "[('i', 3), ('u', 3), ('f', 3), ('b', 3), ('s', 2)]");
}

// Doubles of every exponent and digit count, and texts of every width in one frame.
TEST_F(JsonFrameTextOfFrames, RandomColumnsAreWrittenAsTheJoinedTextWritesThem) {
    // The fixed seed gives the same data in every run. Taking 64 random bits as a double spreads
    // the values over all exponents; about one in 2048 has the exponent of infinity and NaN, so
    // some ten of the 20000 are gaps. Words have 0 to 7 characters, each drawn from printable
    // ASCII, control characters, Cyrillic or emoji, so empty and mixed texts occur as well.
    Run("rnd = random.Random(7)\n"
        "bits = [struct.unpack('<d', rnd.getrandbits(64).to_bytes(8, 'little'))[0] for _ in range(20000)]\n"
        "pick = [lambda: rnd.randrange(0x20, 0x7f), lambda: rnd.randrange(0, 0x20),\n"
        "        lambda: rnd.randrange(0x400, 0x450), lambda: rnd.randrange(0x1f600, 0x1f650)]\n"
        "words = [''.join(chr(rnd.choice(pick)()) for _ in range(rnd.randrange(8))) for _ in range(20000)]\n");
    // Column r adds doubles with short decimal forms, which random bits hardly ever give. The
    // times are nanoseconds within 2**62 of 1970, about 146 years either way, so many lie before
    // the epoch, where the division into seconds and fraction has to round down.
    const char* frames =
        "[('random', pd.DataFrame({'f': bits,\n"
        "   'r': [round(rnd.random() * 10 ** rnd.randrange(-8, 20), 3) for _ in bits],\n"
        "   'i': [rnd.getrandbits(63) - 2**62 for _ in bits], 's': words,\n"
        "   't': pd.to_datetime([rnd.randrange(-2**62, 2**62) for _ in bits], unit='ns')}))]";
    EXPECT_EQ(Differences(frames), "[]");
}

TEST_F(JsonFrameTextOfFrames, ValuesWithoutAFormAreStillNamedByRowAndColumn) {
    // Row 0 holds a text that can be written, so the message must count rows from zero and name
    // row 1, not just the column. If nothing is raised, message is None and the PyUnicode_Check
    // below stops the test before its text is read.
    Run("df = pd.DataFrame({'n': [1, 2], 'when': ['x', object()]})\n"
        "try:\n"
        "    codec.write(df, 'Report')\n"
        "    message = None\n"
        "except TypeError as e:\n"
        "    message = str(e)\n");
    PyRef message = Eval("message");
    ASSERT_TRUE(message && PyUnicode_Check(message.get()));
    EXPECT_STREQ(PyUnicode_AsUTF8(message.get()), "Report: result[1][\"when\"]: object has no JSON form");
}

TEST_F(JsonFrameTextOfFrames, DatesBeyondTheHostsYearsAreLeftToTheJoinedTexts) {
    // The first array holds the first and last moments that Python's datetime can express, and a
    // NaT. The second lies just outside on both sides, and for it _native_values must return None
    // instead of a column.
    Run("far = np.array(['0001-01-01T00:00:00', '9999-12-31T23:59:59.999999', 'NaT'], dtype='datetime64[us]')\n"
        "beyond = np.array(['10000-01-01', '-0001-06-01'], dtype='datetime64[us]')\n");
    EXPECT_TRUE(Holds("codec._native_values(np, 'M', far) is not None"));
    EXPECT_TRUE(Holds("codec._native_values(np, 'M', beyond) is None"));
    // Keys are passed as finished JSON texts, quotes included, so the name d is given as "d" with
    // its quotes. The fraction is left out when it is zero and has six digits otherwise.
    PyRef text = Eval("json_frame_text(['\"d\"'], [codec._native_values(np, 'M', far)], 3, False)");
    ASSERT_TRUE(text);
    EXPECT_STREQ(PyUnicode_AsUTF8(text.get()),
                 "[{\"d\":\"0001-01-01T00:00:00\"},{\"d\":\"9999-12-31T23:59:59.999999\"},{\"d\":null}]");
}

// Each kind of column against the standard library's text of the same values, in both layouts.
TEST_F(JsonFrameText, EachKindOfColumnIsWrittenAsJsonWritesItsValues) {
    // A row of the table is name, letter, values for the writer, values expected from json.dumps
    // and, for the last, gap flags. Times are microseconds from 1970: -1 is the last microsecond
    // of 1969, and -2**63 is the gap. Texts under 't' are JSON already and go in unchanged, so
    // '[1,2]' is read as a list. In the masked column a flag of 1 gives null whatever number
    // stands beside it. The compact separators are needed for the comparison, as the writer puts
    // no spaces between items.
    Run("n = 2**63\n"
        "columns = [\n"
        "    ('int', 'i', array.array('q', [-n, n - 1, 0, -5]), [-n, n - 1, 0, -5]),\n"
        "    ('uint', 'u', array.array('Q', [2 * n - 1, 0, 7, 10**19]), [2 * n - 1, 0, 7, 10**19]),\n"
        "    ('float', 'f', array.array('d', [0.1, 1e16, -0.0, 5e-324]), [0.1, 1e16, -0.0, 5e-324]),\n"
        "    ('gaps', 'f', array.array('d', [math.nan, math.inf, -math.inf, 2.5]), [None, None, None, 2.5]),\n"
        "    ('bool', 'b', bools(1, 0, 0, 1), [True, False, False, True]),\n"
        "    ('when', 'M', array.array('q', [-62135596800 * 10**6, 253402300799999999, -n, -1]),\n"
        "     ['0001-01-01T00:00:00', '9999-12-31T23:59:59.999999', None, '1969-12-31T23:59:59.999999']),\n"
        "    ('Текст \"ключ\"', 's', ['a\"b\\\\c', '\\n\\x00\\x1f', None, 'Ёж 😀 \\ud800'],\n"
        "     ['a\"b\\\\c', '\\n\\x00\\x1f', None, 'Ёж 😀 \\ud800']),\n"
        "    ('text', 't', ['1', '\"x\"', 'null', '[1,2]'], [1, 'x', None, [1, 2]]),\n"
        "    ('masked', 'i', array.array('q', [1, 0, 3, 0]), [1, None, 3, None], bools(0, 1, 0, 1)),\n"
        "]\n"
        "keys = [json.dumps(c[0], ensure_ascii=False) for c in columns]\n"
        "plans = [(c[1], c[2]) + tuple(c[4:]) for c in columns]\n"
        "dumps = lambda v: json.dumps(v, ensure_ascii=False, separators=(',', ':'))\n"
        "rows = [{c[0]: c[3][r] for c in columns} for r in range(4)]\n"
        "by_column = {'columns': [c[0] for c in columns], 'data': {c[0]: c[3] for c in columns}}\n"
        "as_rows = json_frame_text(keys, plans, 4, False)\n"
        "as_columns = json_frame_text(keys, plans, 4, True)\n");
    EXPECT_TRUE(Holds("as_rows == dumps(rows)")) << Repr(Eval("as_rows").get());
    EXPECT_TRUE(Holds("as_columns == dumps(by_column)")) << Repr(Eval("as_columns").get());
    // With no rows the row layout is an empty list, while the column layout still names its
    // columns and gives each an empty list. With no columns both of its parts are empty.
    EXPECT_TRUE(Holds("json_frame_text(['\"a\"'], [('i', array.array('q'))], 0, False) == '[]'"));
    EXPECT_TRUE(
        Holds("json_frame_text(['\"a\"'], [('s', [])], 0, True) == '{\"columns\":[\"a\"],\"data\":{\"a\":[]}}'"));
    EXPECT_TRUE(Holds("json_frame_text([], [], 0, True) == '{\"columns\":[],\"data\":{}}'"));
    // The text has the width of its widest character, as a str made by Python has.
    EXPECT_TRUE(Holds("json_frame_text(['\"a\"'], [('s', ['x', 'é'])], 2, False) == '[{\"a\":\"x\"},{\"a\":\"é\"}]'"));
    // In CPython isascii answers from a flag of the str object, so this also checks that an ASCII
    // result was created as an ASCII string and not as a wider one.
    EXPECT_TRUE(Holds("json_frame_text(['\"a\"'], [('s', ['x'])], 1, False).isascii()"));
}

// A buffer taken from Python code (3.12's __buffer__) that empties the lists under the writer:
// the text is still that of the lists as they were passed.
TEST_F(JsonFrameText, ABufferThatChangesTheListsChangesNothingWritten) {
    if (!Holds("sys.version_info >= (3, 12)")) GTEST_SKIP() << "no buffers made in Python before 3.12";
    // The text column stands before the buffer column, so its list is emptied after the writer has
    // begun to take the columns. The expected text still has 'a' and 'b', which holds only if the
    // writer keeps its own references to the keys, columns and items before it asks for a buffer.
    // Reading the lists again afterwards would find nothing in them.
    Run("names, keys = ['a', 'b'], ['\"k\"', '\"n\"']\n"
        "class Emptying:\n"
        "    def __buffer__(self, flags):\n"
        "        names.clear()\n"
        "        keys.clear()\n"
        "        columns.clear()\n"
        "        return memoryview(array.array('q', [1, 2]))\n"
        "columns = [('s', names), ('i', Emptying())]\n"
        "text = json_frame_text(keys, columns, 2, False)\n");
    EXPECT_TRUE(Holds("text == '[{\"k\":\"a\",\"n\":1},{\"k\":\"b\",\"n\":2}]'")) << Repr(Eval("text").get());
}

TEST_F(JsonFrameText, ColumnsNotOfItsFormAreRefused) {
    // Each call breaks one rule of the form. Examples: format 'i' where 'q' is needed, three items
    // for two rows, a (2, 1) shape that has the right number of items but two dimensions, and a
    // [::2] slice that is not contiguous. None is refused under 't' although 's' takes it, because
    // a 't' item must be finished text. 2**62 microseconds is some 146000 years, far past year
    // 9999.
    const struct {
        const char* call;
        const char* error;
    } cases[] = {
        {"json_frame_text(['\"a\"'], [('i', array.array('i', [0, 0]))], 2, False)", "TypeError"},
        {"json_frame_text(['\"a\"'], [('i', array.array('q', [0, 0, 0]))], 2, False)", "TypeError"},
        {"json_frame_text(['\"a\"'], [('f', memoryview(bytes(16)).cast('d', (2, 1)))], 2, False)", "TypeError"},
        {"json_frame_text(['\"a\"'], [('f', memoryview(array.array('d', [0] * 4))[::2])], 2, False)", "BufferError"},
        {"json_frame_text(['\"a\"'], [('s', ['x', 1])], 2, False)", "TypeError"},
        {"json_frame_text(['\"a\"'], [('t', ['x', None])], 2, False)", "TypeError"},
        {"json_frame_text(['\"a\"'], [('s', ('x', 'y'))], 2, False)", "TypeError"},
        {"json_frame_text(['\"a\"'], [('x', ['x', 'y'])], 2, False)", "ValueError"},
        {"json_frame_text(['\"a\"'], [('i', array.array('q', [0, 0]), bools(0, 0, 0))], 2, False)", "TypeError"},
        {"json_frame_text(['\"a\"'], [('i', array.array('q', [0, 0]), [True, False])], 2, False)", "TypeError"},
        {"json_frame_text(['\"a\"'], [('ss', ['x', 'y'])], 2, False)", "ValueError"},
        {"json_frame_text(['\"a\"'], [['s', ['x', 'y']]], 2, False)", "TypeError"},
        {"json_frame_text([1], [('s', ['x', 'y'])], 2, False)", "TypeError"},
        {"json_frame_text(['\"a\"', '\"b\"'], [('s', ['x', 'y'])], 2, False)", "ValueError"},
        {"json_frame_text(['\"a\"'], [('s', [])], -1, False)", "ValueError"},
        {"json_frame_text(['\"a\"'], [('M', array.array('q', [2**62]))], 1, False)", "ValueError"},
    };
    for (const auto& c : cases) {
        // The lambda delays the call until raised runs it inside its try. A call that is accepted
        // gives None, shown as "nothing" below, so the failure says that no error came.
        PyRef error = Eval(std::string("raised(lambda: ") + c.call + ")");
        ASSERT_TRUE(error) << c.call;
        EXPECT_EQ(error.get() == Py_None ? "nothing" : PyUnicode_AsUTF8(error.get()), std::string(c.error)) << c.call;
    }
}

}  // namespace
