// What the host gets back from each of the fifteen requests when the connector raises or
// answers something unusable, and how exception texts reach the host.
#include "test_bridge_support.h"

#include <cstring>

namespace {

using namespace bridge_test;

// Calls one request slot with plain arguments; the answer as a number (text: 1 for a name,
// 0 for null). Every block the library hands over is freed here.
long Invoke(IComponentBase* c, TrackingMemoryManager& mem, const std::string& method) {
    const std::u16string name = u"Anything";
    // One variant serves as output for the requests that fill it and as the value for SetPropVal.
    // It stays empty for the others.
    tVariant v = MakeEmpty();
    long answer = 0;
    // FreeMemory takes the address of a pointer, so it gets a copy. The original is afterwards
    // compared with null but not read, since its block is gone by then.
    auto text = [&](const WCHAR_T* t) {
        void* p = const_cast<WCHAR_T*>(t);
        mem.FreeMemory(&p);
        return t ? 1L : 0L;
    };
    // The requests that answer a bool are widened to 1 or 0, which lets the tables below mix true,
    // false, counts and -1 in columns of type long.
    if (method == "GetNProps")
        answer = c->GetNProps();
    else if (method == "FindProp")
        answer = c->FindProp(name.c_str());
    else if (method == "GetPropName")
        answer = text(c->GetPropName(0, 0));
    else if (method == "GetPropVal")
        answer = c->GetPropVal(0, &v);
    else if (method == "SetPropVal")
        answer = c->SetPropVal(0, &v);
    else if (method == "IsPropReadable")
        answer = c->IsPropReadable(0);
    else if (method == "IsPropWritable")
        answer = c->IsPropWritable(0);
    else if (method == "GetNMethods")
        answer = c->GetNMethods();
    else if (method == "FindMethod")
        answer = c->FindMethod(name.c_str());
    else if (method == "GetMethodName")
        answer = text(c->GetMethodName(0, 0));
    else if (method == "GetNParams")
        answer = c->GetNParams(0);
    else if (method == "GetParamDefValue")
        answer = c->GetParamDefValue(0, 0, &v);
    else if (method == "HasRetVal")
        answer = c->HasRetVal(0);
    else if (method == "CallAsProc")
        answer = c->CallAsProc(0, nullptr, 0);
    else if (method == "CallAsFunc")
        answer = c->CallAsFunc(0, &v, nullptr, 0);
    else
        ADD_FAILURE() << "no such request " << method;
    // Releases what a request may have stored in the variant, so the callers of Invoke have no
    // block to look after.
    FreeVariant(mem, v);
    return answer;
}

// SystemExit stands for exceptions that derive from BaseException but not from Exception, which a
// handler for Exception does not catch. The enumerators carry the names of the Python classes.
enum class Kind { ObjectIndexError, ValueError, SystemExit };

struct Row {
    const char* method;
    bool indexErrorIsQuiet;  // ObjectIndexError answers without log or message
    // onIndexError is consulted only in rows marked quiet. GetNProps raising ObjectIndexError, for
    // instance, is checked against onException, with a message and a log entry expected.
    long onIndexError, onException, onBaseException;
};

// The host's view of every request: ObjectIndexError, another Exception, a BaseException.
const Row kRows[] = {
    {"GetNProps", false, 0, 0, 0},
    {"FindProp", true, -1, -1, -1},
    {"GetPropName", true, 0, 0, 0},
    {"GetPropVal", true, false, true, false},
    {"SetPropVal", true, false, true, false},
    {"IsPropReadable", true, false, true, false},
    {"IsPropWritable", true, false, false, false},
    {"GetNMethods", false, 0, 0, 0},
    {"FindMethod", true, -1, -1, -1},
    {"GetMethodName", true, 0, 0, 0},
    {"GetNParams", true, 0, 0, 0},
    {"GetParamDefValue", true, false, true, false},
    {"HasRetVal", true, false, false, false},
    {"CallAsProc", true, false, true, false},
    {"CallAsFunc", true, false, true, false},
};

// GoogleTest finds this overload through the argument's type and prints the method name instead of
// the raw bytes of the row.
void PrintTo(const Row& r, std::ostream* os) { *os << r.method; }

// The text does three jobs: it tells bridge_patch which exception to raise, it starts the expected
// relayed text, and it ends the test's name.
const char* KindName(Kind k) {
    switch (k) {
    case Kind::ObjectIndexError: return "ObjectIndexError";
    case Kind::ValueError: return "ValueError";
    case Kind::SystemExit: return "SystemExit";
    }
    // Reached only for a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new kind is left out.
    return "";
}

class BridgeOutcome : public ComponentTest, public ::testing::WithParamInterface<std::tuple<Row, Kind>> {};

// Each combination takes one of three ways: a quiet answer, an unraisable report for SystemExit,
// or a relayed and logged error for the rest.
TEST_P(BridgeOutcome, AnswersAndReportsAsTheOutcomeTableSays) {
    const Row& row = std::get<0>(GetParam());
    const Kind kind = std::get<1>(GetParam());
    // Method and kind are both in the marker, so a log entry left by another combination cannot
    // satisfy or spoil the log checks here.
    const std::string marker = std::string("outcome_") + row.method + "_" + KindName(kind) + "_51d";
    ASSERT_TRUE(Prepare("import bridge_patch\nbridge_patch.make_fail(Enterprise, '" + std::string(row.method) + "', '" +
                        KindName(kind) + "', '" + marker + "')"));
    // Drops whatever the setup caused, so that the checks below see messages of the one request
    // alone.
    services().clearMessages();

    const long answer = Invoke(raw(), comp_.memory(), row.method);

    const bool quiet = kind == Kind::ObjectIndexError && row.indexErrorIsQuiet;
    if (quiet) {
        EXPECT_EQ(answer, row.onIndexError);
        EXPECT_TRUE(services().messages().empty());
        EXPECT_FALSE(LogContains(marker));
    } else if (kind == Kind::SystemExit) {
        EXPECT_EQ(answer, row.onBaseException);
        EXPECT_TRUE(RelayedErrors(services()).empty());
        // An exception that the bridge does not handle comes out through Python's report of
        // unraisable exceptions, which names the function it happened in: for FindProp that is
        // intermedTarvoNative.ImFindProp.
        const std::string report = PythonErrorText(services());
        EXPECT_NE(report.find(std::string("intermedTarvoNative.Im") + row.method), std::string::npos) << report;
        EXPECT_NE(report.find(marker), std::string::npos) << report;
        EXPECT_FALSE(LogContains(marker)) << "exit requests are not logged";
    } else {
        EXPECT_EQ(answer, row.onException);
        // The whole list is compared, so a second message would fail too. FindProp with ValueError
        // expects "ValueError: outcome_FindProp_ValueError_51d".
        EXPECT_EQ(RelayedErrors(services()), std::vector<std::string>{std::string(KindName(kind)) + ": " + marker});
        EXPECT_TRUE(LogContains(marker));
    }
    // The host process and the interpreter carry on.
    services().clearMessages();
    // strcmp gives nonzero for different strings, so the condition holds for methods other than
    // these five. They are the requests an evaluation goes through, and the one under test is
    // still bent, so Eval could not answer.
    if (std::strcmp(row.method, "FindMethod") && std::strcmp(row.method, "GetNParams") &&
        std::strcmp(row.method, "GetParamDefValue") && std::strcmp(row.method, "HasRetVal") &&
        std::strcmp(row.method, "CallAsFunc")) {
        EXPECT_EQ(Eval("40+2").value.i4(), 42);
    }
}

// Fifteen rows times three kinds make 45 tests.
INSTANTIATE_TEST_SUITE_P(EveryRequest, BridgeOutcome,
                         ::testing::Combine(::testing::ValuesIn(kRows),
                                            ::testing::Values(Kind::ObjectIndexError, Kind::ValueError,
                                                              Kind::SystemExit)),
                         [](const ::testing::TestParamInfo<BridgeOutcome::ParamType>& info) {
                             // Gives names such as FindProp_ValueError. GoogleTest needs them
                             // unique and made of letters, digits and underscores.
                             return std::string(std::get<0>(info.param).method) + "_" +
                                    KindName(std::get<1>(info.param));
                         });

// Answers of the connector that cannot be converted count as exceptions of the request.
struct UnusableAnswer {
    const char* name;
    const char* method;
    const char* value;  // Python expression, bridge_patch names available
    // The same answer as onException in kRows for that method: a failed conversion must look to
    // the host like a raise.
    long expected;
    // Compared as a prefix, so the tests do not depend on Python's wording after the type name.
    const char* relayed;  // start of the relayed text
};

// 2**40 is a proper Python integer that does not fit in 32 bits, hence OverflowError and not
// TypeError. 3.5 must be refused and not truncated to method 3. The two flags fail alike but
// answer differently: readable falls back to true, writable to false.
const UnusableAnswer kUnusable[] = {
    {"CountThatIsNoInteger", "GetNProps", "'many'", 0, "TypeError: "},
    {"CountBeyond32Bits", "GetNMethods", "2**40", 0, "OverflowError: "},
    {"MethodNumberThatIsAFloat", "FindMethod", "3.5", -1, "TypeError: "},
    {"ReadableFlagWhoseTruthRaises", "IsPropReadable", "bridge_patch.BadTruth()", true,
     "RuntimeError: truth_marker_b7"},
    {"WritableFlagWhoseTruthRaises", "IsPropWritable", "bridge_patch.BadTruth()", false,
     "RuntimeError: truth_marker_b7"},
};

void PrintTo(const UnusableAnswer& c, std::ostream* os) { *os << c.name; }

class BridgeConnectorAnswer : public ComponentTest, public ::testing::WithParamInterface<UnusableAnswer> {};

TEST_P(BridgeConnectorAnswer, ThatCannotBeConvertedIsHandledAsAnException) {
    const UnusableAnswer& c = GetParam();
    ASSERT_TRUE(Prepare(std::string("import bridge_patch\nbridge_patch.make_answer(Enterprise, '") + c.method + "', " +
                        c.value + ")"));
    services().clearMessages();
    EXPECT_EQ(Invoke(raw(), comp_.memory(), c.method), c.expected);
    const std::vector<std::string> relayed = RelayedErrors(services());
    // An ASSERT, because the next line indexes the first entry.
    ASSERT_EQ(relayed.size(), 1u);
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    EXPECT_EQ(relayed[0].rfind(c.relayed, 0), 0u) << relayed[0];
}

INSTANTIATE_TEST_SUITE_P(Unusable, BridgeConnectorAnswer, ::testing::ValuesIn(kUnusable),
                         [](const ::testing::TestParamInfo<UnusableAnswer>& info) { return info.param.name; });

class BridgeExceptionReport : public ComponentTest {};

// A name that is no text gives the host no name; the conversion reports it as unraisable, and the
// request itself raised nothing.
TEST_F(BridgeExceptionReport, ANameThatIsNoTextIsNullWithAnUnraisableReport) {
    for (const char* method : {"GetPropName", "GetMethodName"}) {
        for (const char* value : {"None", "42"}) {
            SCOPED_TRACE(std::string(method) + " answering " + value);
            ASSERT_TRUE(Prepare(std::string("import bridge_patch\nbridge_patch.make_answer(Enterprise, '") + method +
                                "', " + value + ")"));
            services().clearMessages();
            EXPECT_EQ(Invoke(raw(), comp_.memory(), method), 0);
            EXPECT_TRUE(RelayedErrors(services()).empty());
            const std::string report = PythonErrorText(services());
            // The report names the conversion helper and not a request slot, which tells this case
            // apart from an exception that escaped the request.
            EXPECT_NE(report.find("utilsTarvoNative.PyStringToWideChar"), std::string::npos) << report;
            // Without this the next pass could find the report of the previous one and pass
            // without a report of its own.
            services().clearMessages();
        }
    }
    // Four null names were answered, and none of them may have left a host block behind.
    EXPECT_EQ(comp_.memory().liveBlocks(), 0u);
}

TEST_F(BridgeExceptionReport, ProcedureRaisingValueErrorSucceedsAndRelaysItsText) {
    ASSERT_EQ(Connect("bridge_members"), 0);
    CallResult r = comp_.callMethod("RaiseValueError");
    // called and ok are separate: the first says the request was made at all, the second what it
    // answered. A method that was not found must not pass for one that failed.
    ASSERT_TRUE(r.called) << r.failure;
    EXPECT_TRUE(r.ok);
    const std::vector<HostMessage> relayed = MessagesFrom(services(), 1006, "TarvoNative");
    ASSERT_EQ(relayed.size(), 1u);
    EXPECT_EQ(relayed[0].description, "ValueError: bad");
    EXPECT_EQ(relayed[0].scode, 0);
    // The filtered list above would hide messages from another source, so the total is checked as
    // well.
    EXPECT_EQ(services().messages().size(), 1u);
}

TEST_F(BridgeExceptionReport, SystemExitFromAProcedureFailsTheCallAndLeavesTheProcessRunning) {
    ASSERT_EQ(Connect("bridge_members"), 0);
    CallResult r = comp_.callMethod("RaiseSystemExit");
    ASSERT_TRUE(r.called) << r.failure;
    // An ordinary exception lets the call succeed, as the ValueError test shows; SystemExit turns
    // the answer to false and is not relayed.
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(RelayedErrors(services()).empty());
    const std::string report = PythonErrorText(services());
    EXPECT_NE(report.find("intermedTarvoNative.ImCallAsProc"), std::string::npos) << report;
    EXPECT_NE(report.find("SystemExit"), std::string::npos) << report;
    services().clearMessages();
    // Evaluating afterwards shows that the exit request ended neither the process nor the
    // interpreter, and the empty list that follows shows that nothing was left over to report.
    EXPECT_EQ(Eval("6*7").value.i4(), 42);
    EXPECT_TRUE(services().messages().empty());
}

// HandleException logs first and hands the text to the connector second. When the second step
// raises, the original error is therefore already in the log, and the new one comes out as an
// unraisable report that names HandleException.
TEST_F(BridgeExceptionReport, FailingPutExceptionMessageIsLoggedThenReportedAsUnraisable) {
    ASSERT_TRUE(Prepare("import bridge_patch\nbridge_patch.break_put_exception_message(Enterprise)"));
    services().clearMessages();
    EXPECT_TRUE(Exec("raise ValueError('handled_marker_92f')").ok);
    EXPECT_TRUE(LogContains("ValueError: handled_marker_92f"));
    EXPECT_TRUE(RelayedErrors(services()).empty()) << "the buffer was never written";
    const std::string report = PythonErrorText(services());
    EXPECT_NE(report.find("intermedTarvoNative.HandleException"), std::string::npos) << report;
    EXPECT_NE(report.find("put_message_marker_e4"), std::string::npos) << report;
}

// A second component created while the connector class is bent by the first one's Python.
class BridgeWithAPatchedConnectorClass : public ComponentTest {
protected:
    // The class is restored first, while the first component can still run Python, because later
    // connectors in this interpreter are made from the same class. The second component is
    // destroyed next and its blocks are counted after that; the base class then takes down the
    // first.
    void TearDown() override {
        EXPECT_TRUE(Prepare("TC.__init__, TC.AssignOutput = saved"));
        if (second_) {
            if (second_->alive()) {
                EXPECT_EQ(second_->destroy(), 0);
            }
            EXPECT_EQ(second_->memory().liveBlocks(), 0u);
        }
        ComponentTest::TearDown();
    }
    // Bends the class before the second component exists, so the failure strikes while that one is
    // being set up. The first component got its connector earlier and can still run the Python
    // given here. With "AssignOutput" the last statement reads "TC.AssignOutput = bent".
    void Bend(const std::string& member, const std::string& marker) {
        ASSERT_TRUE(
            Prepare("from connectorTarvoNative import TarvoConnector as TC\n"
                    "saved = TC.__init__, TC.AssignOutput\n"
                    "def bent(self, *args):\n"
                    "    raise RuntimeError('" +
                    marker +
                    "')\n"
                    "TC." +
                    member + " = bent"));
        second_ = std::make_unique<HostComponent>(lib_);
        // Creation has to succeed in both uses: a connector that fails does not make the component
        // itself fail.
        ASSERT_TRUE(second_->create());
    }
    // Stays null when Bend stops before creating it, which is why TearDown tests it first.
    std::unique_ptr<HostComponent> second_;
};

TEST_F(BridgeWithAPatchedConnectorClass, ConnectorThatCannotBeMadeLeavesTheComponentWithoutOneAndNobodyTold) {
    Bend("__init__", "no_connector_marker_6a");
    // With no connector to ask, the requests give their fallback answers: no methods, and -1 for a
    // name the connector would otherwise know.
    EXPECT_EQ(second_->raw()->GetNMethods(), 0);
    EXPECT_EQ(second_->findMethod("PythonEvaluate"), -1);
    EXPECT_TRUE(second_->services().messages().empty());
    EXPECT_TRUE(services().messages().empty());
    EXPECT_FALSE(LogContains("no_connector_marker_6a"));
}

TEST_F(BridgeWithAPatchedConnectorClass, FailedHandOverIsReportedAsUnraisable) {
    Bend("AssignOutput", "hand_over_marker_d3");
    // Written during the new component's hand-over: its own host receives the report.
    const std::string report = PythonErrorText(second_->services());
    // ImSetInteractor is the slot that performs the hand-over, so its name in the report shows
    // where the exception was stopped.
    EXPECT_NE(report.find("intermedTarvoNative.ImSetInteractor"), std::string::npos) << report;
    EXPECT_NE(report.find("hand_over_marker_d3"), std::string::npos) << report;
    // The report belongs to the component being set up; the first component's host must not hear
    // of it.
    EXPECT_TRUE(services().messages().empty());
    // The connector is there and serves requests, though its hand-over stopped half-way.
    EXPECT_EQ(second_->findMethod("PythonEvaluate"), 5);
}

struct CutCase {
    const char* name;
    const char* raise;  // Python statement
    // Kept in UTF-16 units, since the limit counts units and not characters or bytes.
    std::u16string expected;
};

std::u16string Repeat(char16_t c, std::size_t n) { return std::u16string(n, c); }

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class BridgeExceptionText : public ComponentTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(BridgeExceptionText, ReachesTheHostCutTo255UnitsWithoutSplittingAPair) {
    EXPECT_TRUE(Exec(GetParam().raise).ok);
    const std::vector<std::string> relayed = RelayedErrors(services());
    ASSERT_EQ(relayed.size(), 1u);
    // The recorded text is turned back into UTF-16 to be measured: an emoji is four bytes in UTF-8
    // but two units here.
    const std::u16string units = ToHostText(relayed[0]);
    EXPECT_LE(units.size(), 255u);
    EXPECT_EQ(units, GetParam().expected);
}

// The limit covers the type name as well. "RuntimeError: " takes 14 units, leaving 241, and
// "ValueError: " takes 12, leaving 243. With 242 letters, 254 units are used and only half of the
// emoji's pair would fit, so the whole pair is dropped. With 241 letters the pair fills units 254
// and 255, and "tail" is cut.
const CutCase kCuts[] = {
    {"ThreeHundredCharacters", "raise RuntimeError('x' * 300)", u"RuntimeError: " + Repeat(u'x', 241)},
    {"ExactlyTheLimit", "raise ValueError('a' * 243)", u"ValueError: " + Repeat(u'a', 243)},
    {"PairAcrossTheLimit", "raise ValueError('a' * 242 + '\\U0001F600')", u"ValueError: " + Repeat(u'a', 242)},
    {"PairJustInside", "raise ValueError('a' * 241 + '\\U0001F600' + 'tail')",
     u"ValueError: " + Repeat(u'a', 241) + u"\U0001F600"},
};

INSTANTIATE_TEST_SUITE_P(Cuts, BridgeExceptionText, ::testing::ValuesIn(kCuts),
                         [](const ::testing::TestParamInfo<CutCase>& info) { return info.param.name; });

}  // namespace
