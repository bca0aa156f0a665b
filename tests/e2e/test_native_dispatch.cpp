// CallAsFunc, CallAsProc, GetPropVal and SetPropVal made natively against the connector's own
// methods: one table of cases through both roads, whose answers, host messages and log records
// (the connector's frames taken out of the tracebacks) must be the same; a connector whose
// methods are replaced is served by them; host threads calling at once keep their own names.
#include "test_bridge_support.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace {

using namespace bridge_test;

enum class Op {
    Call,           // by name, as a host calls: CallAsFunc or CallAsProc as HasRetVal says
    Get,            // GetPropVal by name
    Set,            // SetPropVal by name
    SetUnwritable,  // SetPropVal on a property without a setter, as a host that does not ask
    MethodPastEnd,  // CallAsFunc of a number past the methods
    ProcPastEnd,    // CallAsProc of a number past the methods
    GetPastEnd,     // GetPropVal of a number past the properties
    SetPastEnd,     // SetPropVal of a number past the properties
};

struct Arg {
    enum Kind { I4, R8, Text } kind;
    double number;
    const char* text;
};
Arg I(int v) { return {Arg::I4, static_cast<double>(v), nullptr}; }
Arg R(double v) { return {Arg::R8, v, nullptr}; }
Arg T(const char* v) { return {Arg::Text, 0, v}; }

struct Case {
    const char* name;
    Op op;
    const char* member;
    std::vector<Arg> args;
    int rounding;                 // set before the call; -1 leaves the default
    const char* after = nullptr;  // a member or property whose answer shows what the call left
    const char* setup = nullptr;  // Python run before the call
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"IntsAdd", Op::Call, "Add", {I(40), I(2)}, -1},
    {"CyrillicTextsJoin", Op::Call, "Join", {T("Привет"), T("мир")}, -1},
    {"FloatsRoundedToEightPlaces", Op::Call, "Scale", {R(0.1), R(3)}, 8},
    {"FloatsRoundedToTwoPlaces", Op::Call, "Scale", {R(2.675), R(1)}, 2},
    {"FloatsRoundedToFifteenPlaces", Op::Call, "Scale", {R(1.0 / 7), R(-3)}, 15},
    {"FloatsWithRoundingOff", Op::Call, "Scale", {R(0.1), R(3)}, 0},
    {"FloatArgumentSeenRounded", Op::Call, "Show", {R(1.0 / 3)}, 8},
    {"FloatArgumentSeenWithRoundingOff", Op::Call, "Show", {R(1.0 / 3)}, 0},
    {"IntArgumentUnderRounding", Op::Call, "Show", {I(3)}, 8},
    {"FloatArgumentTooLargeToRound", Op::Call, "Show", {R(1e20)}, 8},
    {"FloatArgumentsMadeDecimals", Op::Call, "Scale", {R(1e10), R(1e10)}, 8},
    {"FloatResultTooLargeToRound", Op::Call, "PythonEvaluate", {T("1e20")}, 8},
    {"MemberRaises", Op::Call, "Fail", {T("сбой")}, -1},
    {"MemberReadsTheCallInNames", Op::Call, "Seen", {I(1), T("два")}, -1},
    {"MemberReadsTheCallInNamesBesideAFloat", Op::Call, "Seen", {R(1.5), I(2)}, 8},
    {"BuiltInEvaluate", Op::Call, "PythonEvaluate", {T("'Ёж' * 2")}, -1},
    {"BuiltInExecuteRaises", Op::Call, "PythonExecute", {T("def inner():\n    return 1 / 0\ninner()")}, -1},
    {"FloatTestOfTheResultRaises", Op::Call, "NoClass", {}, -1},
    {"Procedure", Op::Call, "Store", {R(1.25)}, 8, "Stored"},
    {"ProcedureRaises", Op::Call, "Refuse", {R(1.25)}, 8},
    {"ProcedureEndsTheInterpreter", Op::Call, "Leave", {}, -1},
    {"ProcedureWithRoundingOff", Op::Call, "Store", {R(1.25)}, 0, "Stored"},
    {"MethodNumberPastTheEnd", Op::MethodPastEnd, "", {}, -1},
    {"ProcedureNumberPastTheEnd", Op::ProcPastEnd, "", {}, -1},
    {"PropertyGetter", Op::Get, "Value", {}, -1},
    {"PropertyGetterOfAFloat", Op::Get, "Third", {}, 8},
    {"PropertyGetterOfAFloatWithRoundingOff", Op::Get, "Third", {}, 0},
    {"PropertyGetterRaises", Op::Get, "Broken", {}, -1},
    {"PropertyGetterOfAFloatTooLargeToRound", Op::Get, "Huge", {}, 8},
    {"PropertyGetterWhoseFloatTestRaises", Op::Get, "Unreadable", {}, -1},
    {"PropertyGetterReadsTheCallInNames", Op::Get, "SeenProperty", {}, -1},
    {"PropertySetter", Op::Set, "Value", {I(11)}, -1, "Value"},
    {"PropertySetterOfAFloat", Op::Set, "Value", {R(0.1 + 0.2)}, 8, "Value"},
    {"PropertySetterOfAFloatTooLargeToRound", Op::Set, "Value", {R(1e25)}, 8, "Value"},
    {"PropertyWithoutSetter", Op::SetUnwritable, "Third", {I(1)}, -1},
    {"CallInArgsNameRefused", Op::Call, "Add", {I(1), I(2)}, -1, nullptr, "native_roads.refuse(Enterprise, 'args')"},
    {"CallInCallNameRefused", Op::Call, "Add", {I(1), I(2)}, -1, nullptr, "native_roads.refuse(Enterprise, 'call')"},
    {"ProcedureCallInNameRefused", Op::Call, "Store", {I(1)}, -1, nullptr, "native_roads.refuse(Enterprise, 'args')"},
    {"GetterCallInNameRefused", Op::Get, "Value", {}, -1, nullptr, "native_roads.refuse(Enterprise, 'call')"},
    {"SetterCallInNameRefused", Op::Set, "Value", {I(2)}, -1, nullptr, "native_roads.refuse(Enterprise, 'args')"},
    {"PropertyNumberPastTheEndRead", Op::GetPastEnd, "", {}, -1},
    {"PropertyNumberPastTheEndWritten", Op::SetPastEnd, "", {I(1)}, -1},
};

// What one road made of a case, as far as anyone can see it.
struct Seen {
    bool answer = false;
    std::string value, messages, log, after;
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
    return os << "answer " << s.answer << "\nvalue " << s.value << "\nmessages " << s.messages << "\nlog " << s.log
              << "\nafter " << s.after;
}

class NativeDispatch : public ComponentTest {
protected:
    void SetUp() override {
        ComponentTest::SetUp();
        ASSERT_EQ(Connect("native_roads"), 0);
        ASSERT_TRUE(Prepare("import intermedTarvoNative, native_roads\nnative_roads.start_recording()"));
    }

    void TearDown() override {
        if (comp_.alive()) {
            EXPECT_TRUE(Prepare("intermedTarvoNative._native_dispatch(True)\nnative_roads.stop_recording()"));
        }
        ComponentTest::TearDown();
    }

    // Chooses the road; the switch answers whether the native one was taken before.
    void Road(bool native) {
        ASSERT_TRUE(Prepare(std::string("intermedTarvoNative._native_dispatch(") + (native ? "True" : "False") + ")"));
    }

    void Rounding(int places) { ASSERT_TRUE(comp_.callMethod("SetRounding", {MakeI4(places)}).ok); }

    tVariant Make(const Arg& a) {
        switch (a.kind) {
        case Arg::I4: return MakeI4(static_cast<int32_t>(a.number));
        case Arg::R8: return MakeR8(a.number);
        case Arg::Text: return Str(a.text);
        }
        return MakeEmpty();
    }

    std::string Messages() {
        std::string all;
        for (const HostMessage& m : services().messages())
            all += std::to_string(m.code) + " " + m.source + ": " + m.description + "\n";
        services().clearMessages();
        return all;
    }

    // A raw request on a record number, its answer record freed.
    bool Raw(Op op, long number, const std::vector<Arg>& args) {
        tVariant out = MakeEmpty();
        std::vector<tVariant> params;
        for (const Arg& a : args) params.push_back(Make(a));
        bool answer = false;
        tVariant* p = params.empty() ? nullptr : params.data();
        const long n = static_cast<long>(params.size());
        switch (op) {
        case Op::MethodPastEnd: answer = raw()->CallAsFunc(number, &out, p, n); break;
        case Op::ProcPastEnd: answer = raw()->CallAsProc(number, p, n); break;
        case Op::GetPastEnd: answer = raw()->GetPropVal(number, &out); break;
        default: answer = raw()->SetPropVal(number, p); break;
        }
        for (tVariant& v : params) FreeVariant(comp_.memory(), v);
        FreeVariant(comp_.memory(), out);
        return answer;
    }

    Seen Run(const Case& c, bool native) {
        Seen s;
        Road(native);
        if (c.rounding >= 0) Rounding(c.rounding);
        Repr("native_roads.take_records()");
        if (c.setup) {
            EXPECT_TRUE(Prepare(c.setup));
        }
        services().clearMessages();
        std::vector<tVariant> args;
        for (const Arg& a : c.args) args.push_back(Make(a));
        CallResult r;
        switch (c.op) {
        case Op::Call: r = comp_.callMethod(c.member, std::move(args)); break;
        case Op::Get: r = comp_.getProperty(c.member); break;
        case Op::Set: r = comp_.setProperty(c.member, args.at(0)); break;
        case Op::SetUnwritable:
            for (tVariant& v : args) FreeVariant(comp_.memory(), v);
            r.ok = Raw(Op::SetPastEnd, comp_.findProp(c.member), c.args);
            break;
        case Op::MethodPastEnd:
        case Op::ProcPastEnd: r.ok = Raw(c.op, raw()->GetNMethods() + 2, c.args); break;
        case Op::GetPastEnd:
        case Op::SetPastEnd: r.ok = Raw(c.op, raw()->GetNProps() + 2, c.args); break;
        }
        EXPECT_TRUE(r.failure.empty()) << r.failure;
        s.answer = r.ok;
        s.value = r.value.describe();
        s.messages = Messages();
        s.log = Repr("native_roads.take_records()");
        if (c.after) {
            const bool method = comp_.findMethod(c.after) >= 0;
            s.after = (method ? comp_.callMethod(c.after) : comp_.getProperty(c.after)).value.describe();
        }
        if (c.rounding >= 0) Rounding(8);
        services().clearMessages();
        return s;
    }
};

class NativeDispatchCase : public NativeDispatch, public ::testing::WithParamInterface<Case> {};

TEST_P(NativeDispatchCase, BothRoadsAnswerTellAndLogAlike) {
    const Case& c = GetParam();
    const Seen native = Run(c, true);
    const Seen python = Run(c, false);
    SCOPED_TRACE(::testing::Message() << "native road:\n" << native);
    EXPECT_EQ(native.answer, python.answer);
    EXPECT_EQ(native.value, python.value);
    EXPECT_EQ(native.messages, python.messages);
    EXPECT_EQ(native.log, python.log);
    EXPECT_EQ(native.after, python.after);
    // Each road again gives what it gave: nothing of one call stays for the next.
    const Seen again = Run(c, true);
    EXPECT_EQ(again.value, native.value);
    EXPECT_EQ(again.log, native.log);
}

INSTANTIATE_TEST_SUITE_P(Cases, NativeDispatchCase, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST_F(NativeDispatch, TheSwitchChoosesTheRoad) {
    EXPECT_EQ(Repr("intermedTarvoNative._native_dispatch()"), "True") << "the native road is open by default";
    EXPECT_EQ(comp_.callMethod("FromConnector").value.describe(), "I4 0");
    Road(false);
    EXPECT_EQ(comp_.callMethod("FromConnector").value.describe(), "I4 1");
    EXPECT_EQ(Repr("intermedTarvoNative._native_dispatch(True)"), "False");
    EXPECT_EQ(comp_.callMethod("FromConnector").value.describe(), "I4 0");
}

// A connector method replaced on the class or on the instance runs in place of the road; so do the
// connector's own methods for a connector or table of another kind.
struct Replacement {
    const char* name;
    const char* code;  // run with ct = connectorTarvoNative and conn = the component's connector
    const char* undo;
    Op op;
    const char* member;
    std::vector<Arg> args;
    const char* value;          // what the call answers meanwhile
    const char* fromConnector;  // what FromConnector answers meanwhile; null: not asked
};

void PrintTo(const Replacement& r, std::ostream* os) { *os << r.name; }

const Replacement kReplacements[] = {
    {"FilterOnTheClass",
     "_kept = ct.TarvoConnector._filter_arg\nct.TarvoConnector._filter_arg = lambda self, a: 'filtered'",
     "ct.TarvoConnector._filter_arg = _kept",
     Op::Call,
     "Show",
     {R(1.5)},
     "PWSTR \"str 'filtered'\"",
     nullptr},
    {"FuncInOnTheClass",
     "_kept = ct.TarvoConnector._func_in\nct.TarvoConnector._func_in = lambda self, f, a: 'run'",
     "ct.TarvoConnector._func_in = _kept",
     Op::Call,
     "Add",
     {I(1), I(2)},
     "PWSTR \"run\"",
     nullptr},
    {"CallAsFuncOnTheInstance",
     "conn.CallAsFunc = lambda n, r, p: 'instead'",
     "del conn.CallAsFunc",
     Op::Call,
     "Add",
     {I(1), I(2)},
     "PWSTR \"instead\"",
     nullptr},
    {"FilterArgsOnTheInstance",
     "conn._filter_args = lambda a: [a[0], 10, 20] if a[1:] == [1, 2] else a",
     "del conn._filter_args",
     Op::Call,
     "Add",
     {I(1), I(2)},
     "I4 30",
     "I4 1"},
    {"GetPropValOnTheClass",
     "_kept = ct.TarvoConnector.GetPropVal\nct.TarvoConnector.GetPropVal = lambda self, n, v: 'got'",
     "ct.TarvoConnector.GetPropVal = _kept",
     Op::Get,
     "Value",
     {},
     "PWSTR \"got\"",
     nullptr},
    {"FilterOnTheInstanceForAGetter",
     "conn._filter_arg = lambda a: 'mine'",
     "del conn._filter_arg",
     Op::Get,
     "Value",
     {},
     "PWSTR \"mine\"",
     nullptr},
    {"ConnectorOfASubclass",
     "class _Sub(ct.TarvoConnector):\n    pass\nconn.__class__ = _Sub",
     "conn.__class__ = ct.TarvoConnector",
     Op::Call,
     "Add",
     {I(1), I(2)},
     "I4 3",
     "I4 1"},
    {"MethodTableOfAnotherKind",
     "conn.current_scope.methods = tuple(conn.current_scope.methods)",
     "conn.current_scope.methods = list(conn.current_scope.methods)",
     Op::Call,
     "Add",
     {I(1), I(2)},
     "I4 3",
     "I4 1"},
};

class NativeDispatchReplaced : public NativeDispatch, public ::testing::WithParamInterface<Replacement> {};

TEST_P(NativeDispatchReplaced, ConnectorMethodsRunInPlaceOfTheRoad) {
    const Replacement& r = GetParam();
    ASSERT_TRUE(Prepare(std::string("import connectorTarvoNative as ct, bridge_patch\n"
                                    "conn = bridge_patch.connector_of(Enterprise)\n") +
                        r.code));
    std::vector<tVariant> args;
    for (const Arg& a : r.args) args.push_back(Make(a));
    const CallResult got = r.op == Op::Get ? comp_.getProperty(r.member) : comp_.callMethod(r.member, std::move(args));
    EXPECT_EQ(got.value.describe(), r.value);
    if (r.fromConnector) {
        EXPECT_EQ(comp_.callMethod("FromConnector").value.describe(), r.fromConnector);
    }
    EXPECT_EQ(Messages(), "");
    ASSERT_TRUE(Prepare(r.undo));
    EXPECT_EQ(comp_.callMethod("FromConnector").value.describe(), "I4 0") << "the road is open again";
}

INSTANTIATE_TEST_SUITE_P(Replacements, NativeDispatchReplaced, ::testing::ValuesIn(kReplacements),
                         [](const ::testing::TestParamInfo<Replacement>& info) { return info.param.name; });

// A member that replaces the connector's filter meanwhile: CallAsFunc looks the filter up after
// the member, so its float result meets the new one on either road.
TEST_F(NativeDispatch, AFilterReplacedByTheMemberFiltersItsResult) {
    for (bool native : {true, false}) {
        Road(native);
        EXPECT_EQ(comp_.callMethod("NewFilter").value.describe(), "PWSTR \"new filter: 2.5\"")
            << (native ? "native road" : "connector road");
        ASSERT_TRUE(
            Prepare("import bridge_patch\n"
                    "bridge_patch.connector_of(Enterprise).current_scope.main_object.restore()"));
        EXPECT_EQ(Messages(), "");
    }
}

// One set on the connector object meanwhile is followed from the next call on (docs/guide.md).
TEST_F(NativeDispatch, AFilterSetOnTheConnectorByTheMemberFiltersFromTheNextCallOn) {
    EXPECT_EQ(comp_.callMethod("OwnFilter").value.describe(),
              comp_.callMethod("Scale", {MakeR8(2.5), MakeI4(1)}).value.describe());
    EXPECT_EQ(comp_.callMethod("OwnFilter").value.describe(), "PWSTR \"own filter: 2.5\"");
    ASSERT_TRUE(Prepare("import bridge_patch\ndel bridge_patch.connector_of(Enterprise)._filter_arg"));
    EXPECT_EQ(Messages(), "");
}

// A key whose hash is that of a name the road reads and whose comparison runs code, which drops
// what a lookup would have found: the road makes no comparison of its own, so holds nothing that
// could go; the connector's methods run and make the comparisons Python makes.
struct Collision {
    const char* name;
    const char* where;  // the dict the key goes into
    const char* like;   // the name whose hash it has
    Op op;
    const char* member;
    std::vector<Arg> args;
    const char* value;
};

void PrintTo(const Collision& c, std::ostream* os) { *os << c.name; }

const Collision kCollisions[] = {
    {"ScopeGlobalsForAMember", "scope", "globals", Op::Call, "Add", {I(1), I(2)}, "I4 3"},
    {"ScopeMethods", "scope", "methods", Op::Call, "Add", {I(1), I(2)}, "I4 3"},
    {"ScopeGlobalsForAGetter", "scope", "globals", Op::Get, "Value", {}, "I4 7"},
    {"ScopePropertiesForASetter", "scope", "properties", Op::Set, "Value", {I(5)}, ""},
    {"ConnectorRounding", "conn", "rounding", Op::Call, "Add", {I(1), I(2)}, "I4 3"},
    {"ConnectorScope", "conn", "current_scope", Op::Get, "Value", {}, "I4 7"},
};

class NativeDispatchCollision : public NativeDispatch, public ::testing::WithParamInterface<Collision> {};

TEST_P(NativeDispatchCollision, KeysThatRunCodeWhenComparedAreNeverComparedByTheRoad) {
    const Collision& c = GetParam();
    // Each comparison renews the tables and the rounding, so the ones found before are freed.
    ASSERT_TRUE(Prepare(std::string("import bridge_patch, native_roads\n"
                                    "conn = bridge_patch.connector_of(Enterprise)\n"
                                    "scope = conn.current_scope\n"
                                    "def renew():\n"
                                    "    scope.methods = list(scope.methods)\n"
                                    "    scope.properties = list(scope.properties)\n"
                                    "    conn.rounding = int('1000') + len(scope.methods)\n"
                                    "renew()\n"
                                    "key = native_roads.Colliding('") +
                        c.like + "', renew)\n" +
                        // The key takes the name's own place, so a lookup of the name meets it first.
                        "value = " + c.where + ".__dict__.pop('" + c.like + "')\n" + c.where +
                        ".__dict__[key] = None\n"
                        "setattr(" +
                        c.where + ", '" + c.like + "', value)\nkey.armed = True\n" +
                        // A lookup of the name compares the key (the interpreter's own may skip it).
                        c.where + ".__dict__.get('" + c.like + "')\nassert key.compared >= 1"));
    std::string messages[2];
    for (bool native : {false, true}) {
        Road(native);
        ASSERT_TRUE(Prepare("key.compared = key.frameless = 0"));
        std::vector<tVariant> args;
        for (const Arg& a : c.args) args.push_back(Make(a));
        const CallResult r = c.op == Op::Get   ? comp_.getProperty(c.member)
                             : c.op == Op::Set ? comp_.setProperty(c.member, args.at(0))
                                               : comp_.callMethod(c.member, std::move(args));
        EXPECT_TRUE(r.ok) << r.failure;
        if (c.op != Op::Set) {
            EXPECT_EQ(r.value.describe(), c.value);
        }
        messages[native] = Messages();
        EXPECT_EQ(Repr("key.frameless"), "0") << (native ? "native road" : "connector road");
    }
    EXPECT_EQ(messages[1], messages[0]);
    ASSERT_TRUE(Prepare("key.armed = False\ndel " + std::string(c.where) + ".__dict__[key]\nconn.rounding = 8"));
}

INSTANTIATE_TEST_SUITE_P(Collisions, NativeDispatchCollision, ::testing::ValuesIn(kCollisions),
                         [](const ::testing::TestParamInfo<Collision>& info) { return info.param.name; });

// Host threads calling one component at once, the interpreter switching as often as it can:
// every call sees its own callee and arguments in its frame, on either road.
TEST_F(NativeDispatch, HostThreadsAtOnceEachKeepTheirOwnCallInNames) {
    constexpr int kThreads = 4;
    constexpr int kCalls = 200;
    ASSERT_TRUE(Prepare("import sys\n_usual_interval = sys.getswitchinterval()\nsys.setswitchinterval(1e-6)"));
    for (bool native : {true, false}) {
        Road(native);
        std::atomic<int> wrong{0};
        std::mutex firstMutex;
        std::string first;
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                while (!go.load()) std::this_thread::yield();
                for (int i = 0; i < kCalls; ++i) {
                    const CallResult r = comp_.callMethod("Mine", {MakeI4(t), MakeI4(i)});
                    const std::string want = std::to_string(t) + ":" + std::to_string(i);
                    if (r.ok && r.value.utf8() == want) continue;
                    ++wrong;
                    std::lock_guard<std::mutex> lock(firstMutex);
                    if (first.empty()) first = want + " answered " + r.value.describe() + " " + r.failure;
                }
            });
        }
        go = true;
        for (std::thread& th : threads) th.join();
        EXPECT_EQ(wrong.load(), 0) << (native ? "native road: " : "connector road: ") << first;
        EXPECT_EQ(Messages(), "");
    }
    ASSERT_TRUE(Prepare("sys.setswitchinterval(_usual_interval)"));
}

}  // namespace
