// The bridge's requests as a careless host makes them: numbers out of range, null pointers
// where records belong, an allocator that refuses. Nothing may crash, leak host blocks, reach
// the wrong member or lose a value unnoticed.
#include "test_bridge_support.h"

#include <climits>
#include <functional>

namespace {

using namespace bridge_test;

// Each test starts with the fixture module connected and the host's messages cleared. TearDown
// destroys the component and then expects no live host blocks and no unknown frees, so a test must
// give back every text or variant block it takes, or it fails after its own body has passed.
class BridgeRequests : public ConnectedTest {
protected:
    BridgeRequests() : ConnectedTest("misbehaving_members") {}
    // Reads the module's counter through PythonEvaluate, so the reading is itself a request to the
    // component. Tests compare two readings and never rely on an absolute value.
    long Touched() {
        CallResult r = Eval("__import__('misbehaving_members').touched");
        EXPECT_TRUE(r.ok);
        return r.value.i4();
    }
    // A host text answer handed back to the allocator; whether there was one.
    long TakeText(const WCHAR_T* text) {
        // FreeMemory wants the address of a non-const pointer, so a local copy is handed over and
        // text stays as it was. The answer can then still tell a null from a text.
        void* p = const_cast<WCHAR_T*>(text);
        comp_.memory().FreeMemory(&p);
        return text ? 1 : 0;
    }
};

// -1 is what FindMethod and FindProp answer for an unknown name; a host that does not check
// it must not reach the last member, as Python's indexing from the end would.
TEST_F(BridgeRequests, NegativeNumbersReachNoMemberAndAnswerAsAMiss) {
    IComponentBase* c = raw();
    // An I4 holds its value inside the record and owns no host block, so it can be shared by all
    // the calls below and needs no FreeVariant.
    tVariant arg = MakeI4(1);
    // Each lambda widens its answer to long, so booleans, counts and text pointers fit one table.
    // A miss is 0 in every row: false, no parameters, or a null text that TakeText turns into 0.
    const struct {
        const char* request;
        std::function<long(long)> call;
        long miss;
    } cases[] = {
        {"CallAsProc", [&](long n) { return long{c->CallAsProc(n, &arg, 1)}; }, false},
        {"CallAsFunc",
         [&](long n) {
             // The record starts empty and is freed whether or not the call succeeded, so a result
             // delivered by mistake shows up as a wrong answer and not also as a leaked block.
             tVariant ret = MakeEmpty();
             const bool ok = c->CallAsFunc(n, &ret, &arg, 1);
             FreeVariant(comp_.memory(), ret);
             return long{ok};
         },
         false},
        {"GetNParams", [&](long n) { return c->GetNParams(n); }, 0},
        {"HasRetVal", [&](long n) { return long{c->HasRetVal(n)}; }, false},
        {"GetMethodName", [&](long n) { return TakeText(c->GetMethodName(n, 0)); }, 0},
        {"GetParamDefValue",
         [&](long n) {
             tVariant def = MakeEmpty();
             const bool ok = c->GetParamDefValue(n, 0, &def);
             FreeVariant(comp_.memory(), def);
             return long{ok};
         },
         false},
        {"GetPropVal",
         [&](long n) {
             tVariant v = MakeEmpty();
             const bool ok = c->GetPropVal(n, &v);
             FreeVariant(comp_.memory(), v);
             return long{ok};
         },
         false},
        {"SetPropVal",
         [&](long n) {
             tVariant v = MakeI4(5);
             return long{c->SetPropVal(n, &v)};
         },
         false},
        {"IsPropWritable", [&](long n) { return long{c->IsPropWritable(n)}; }, false},
        {"GetPropName", [&](long n) { return TakeText(c->GetPropName(n, 0)); }, 0},
    };
    // Establishes the premise of the loop: -1 really is the number a host holds after looking up
    // an unknown name.
    ASSERT_EQ(c->FindMethod(u"NoSuchMethod"), -1);
    for (const auto& k : cases) {
        // As Python indexes, -1 would be the last member and -2 the one before it. LONG_MIN is the
        // far end of the range, where negating the number would overflow.
        for (long n : {-1L, -2L, LONG_MIN}) {
            // Read again before every call, so one request that wrongly reaches the member fails
            // once and does not spoil the comparisons after it.
            const long before = Touched();
            EXPECT_EQ(k.call(n), k.miss) << k.request << "(" << n << ")";
            EXPECT_EQ(Touched(), before) << k.request << "(" << n << ") reached a member";
        }
    }
    // A miss is told by the answer alone; none of the calls above may also post a message to the
    // host.
    EXPECT_TRUE(services().messages().empty());
    // The numbers the host got from FindMethod still reach their members.
    const long before = Touched();
    // Shows that the counter does move when the member runs. Without this, the unchanged readings
    // above would prove nothing.
    EXPECT_TRUE(comp_.callMethod("Touch").ok);
    EXPECT_EQ(Touched(), before + 1);
}

// Null pointers and sizes that do not describe an array: a plain answer, no crash, no block.
TEST_F(BridgeRequests, NullPointersAndBadSizesGiveAnswersNotCrashes) {
    IComponentBase* c = raw();
    const long give = comp_.findMethod("Give");
    const long touch = comp_.findMethod("Touch");
    ASSERT_GE(give, 0);
    ASSERT_GE(touch, 0);
    // Two I4 records hold no host blocks, which lets the loop below expect exactly 0 live blocks
    // after each call.
    tVariant args[2] = {MakeI4(1), MakeI4(2)};
    // The expected column mixes kinds of answer: -1 for a name not found, false (0) where a result
    // has no record to go into, and true (1) where the request is accepted in spite of the null or
    // the negative size.
    const struct {
        const char* what;
        std::function<long()> call;
        long expected;
    } cases[] = {
        {"FindMethod of a null name", [&] { return c->FindMethod(nullptr); }, -1},
        {"FindProp of a null name", [&] { return c->FindProp(nullptr); }, -1},
        {"GetPropVal into a null record", [&] { return long{c->GetPropVal(0, nullptr)}; }, false},
        {"SetPropVal of a null record", [&] { return long{c->SetPropVal(0, nullptr)}; }, true},
        {"GetParamDefValue into a null record", [&] { return long{c->GetParamDefValue(5, 1, nullptr)}; }, false},
        {"CallAsFunc into a null record", [&] { return long{c->CallAsFunc(touch, nullptr, args, 2)}; }, false},
        {"CallAsProc of a null array of two", [&] { return long{c->CallAsProc(touch, nullptr, 2)}; }, true},
        {"CallAsProc of a negative size", [&] { return long{c->CallAsProc(touch, args, -5)}; }, true},
        {"RegisterExtensionAs into a null pointer", [&] { return long{c->RegisterExtensionAs(nullptr)}; }, true},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(k.call(), k.expected) << k.what;
        // Checked after each call and not once at the end, so a leaked block is first reported
        // beside the request that took it.
        EXPECT_EQ(comp_.memory().liveBlocks(), 0u) << k.what;
    }
    // SetLocale gives nothing to compare, so the evaluation after it stands as the check: the
    // component must still answer 42 after all the null pointers.
    c->SetLocale(nullptr);
    EXPECT_EQ(Eval("40+2").value.i4(), 42);
}

// A request whose answer has nowhere to go (no record to write it into, a parameter number
// below 0) answers false before any Python code runs: the host would be told of success while
// nothing reached it, after the member had run.
TEST_F(BridgeRequests, RequestsThatCannotDeliverAnswerFalseAndRunNoPython) {
    // The connector's entries of these requests, watched: which numbers reached Python.
    ASSERT_TRUE(
        Prepare("import builtins, connectorTarvoNative as c\n"
                "builtins.robust_reached = []\n"
                "builtins.robust_originals = {}\n"
                "def watch(name):\n"
                "    original = getattr(c.TarvoConnector, name)\n"
                "    builtins.robust_originals[name] = original\n"
                "    def watched(self, number, *rest):\n"
                "        builtins.robust_reached.append((name, number))\n"
                "        return original(self, number, *rest)\n"
                "    setattr(c.TarvoConnector, name, watched)\n"
                "for name in ('GetPropVal', 'CallAsFunc', 'GetParamDefValue'):\n"
                "    watch(name)"));
    using Self = std::remove_pointer_t<decltype(this)>;
    // The watchers sit on the connector's class, not on one object, so they have to be taken off
    // again. A destructor does it even when a failed ASSERT leaves the test early, and it runs
    // before TearDown destroys the component that Prepare needs.
    struct Unwatch {
        // Typed as the test's own class and not as ComponentTest, because Prepare is protected
        // there and C++ allows the call only through the derived type.
        Self* test;
        ~Unwatch() {
            test->Prepare(
                "import builtins, connectorTarvoNative as c\n"
                "for name, original in builtins.robust_originals.items():\n"
                "    setattr(c.TarvoConnector, name, original)");
        }
    } unwatch{this};
    IComponentBase* c = raw();
    const long value = comp_.findProp("Value");
    const long give = comp_.findMethod("Give");
    const long touch = comp_.findMethod("Touch");
    ASSERT_GE(value, 0);
    ASSERT_GE(give, 0);
    ASSERT_GE(touch, 0);
    // connectorMethod and number together form the entry the watcher would have logged. The
    // parameter number is not part of that entry, so the three GetParamDefValue rows look for the
    // same pair.
    const struct {
        const char* what;
        const char* connectorMethod;
        long number;
        std::function<bool()> call;
    } cases[] = {
        {"GetPropVal into no record", "GetPropVal", value, [&] { return c->GetPropVal(value, nullptr); }},
        {"CallAsFunc into no record", "CallAsFunc", give,
         [&] {
             // This text takes a host block that stays the caller's, so it is freed here after the
             // call; otherwise the check for 0 live blocks further down would fail.
             tVariant arg = Str("40+2");
             const bool ok = c->CallAsFunc(give, nullptr, &arg, 1);
             FreeVariant(comp_.memory(), arg);
             return ok;
         }},
        {"GetParamDefValue into no record", "GetParamDefValue", touch,
         [&] { return c->GetParamDefValue(touch, 0, nullptr); }},
        {"GetParamDefValue of parameter -1", "GetParamDefValue", touch,
         [&] {
             // Starts as an I4 and not as empty, so a record that was cleared or given another
             // type shows in vt.
             tVariant def = MakeI4(7);
             const bool ok = c->GetParamDefValue(touch, -1, &def);
             EXPECT_EQ(def.vt, VTYPE_I4) << "the host's record was written";
             return ok;
         }},
        {"GetParamDefValue of parameter LONG_MIN", "GetParamDefValue", touch,
         [&] {
             tVariant def = MakeI4(7);
             // Where long has 64 bits, the low 32 bits of LONG_MIN are all 0, so a number narrowed
             // to int before the range check would pass for parameter 0.
             const bool ok = c->GetParamDefValue(touch, LONG_MIN, &def);
             EXPECT_EQ(def.vt, VTYPE_I4) << "the host's record was written";
             return ok;
         }},
    };
    const long touchedBefore = Touched();
    // All the calls run before the log is looked at, because looking at it runs Python too.
    for (const auto& k : cases) EXPECT_FALSE(k.call()) << k.what;
    EXPECT_EQ(Touched(), touchedBefore) << "a member ran";
    for (const auto& k : cases) {
        // For number 3 this builds "('CallAsFunc', 3)", a Python tuple to search for in the log.
        // The exact pair is asked for, and not an empty log, since Touched and Repr evaluate
        // Python themselves and may add entries under PythonEvaluate's number.
        const std::string reached = "(" + std::string("'") + k.connectorMethod + "', " + std::to_string(k.number) + ")";
        EXPECT_EQ(Repr(reached + " in builtins.robust_reached"), "False") << k.what << " ran Python code";
    }
    EXPECT_TRUE(services().messages().empty());
    EXPECT_EQ(comp_.memory().liveBlocks(), 0u);
    // With somewhere to put the answer, the same requests reach Python and answer.
    tVariant def = MakeEmpty();
    // The counterpart that gives the False answers above their meaning: the same property number
    // with a real record must succeed and appear in the log, which proves the watcher was in
    // place.
    EXPECT_TRUE(c->GetPropVal(value, &def));
    FreeVariant(comp_.memory(), def);
    EXPECT_EQ(Repr("('GetPropVal', " + std::to_string(value) + ") in builtins.robust_reached"), "True");
}

// A text or bytes result that the host allocator gives no block is reported, not handed to
// the host as an empty value of a successful request.
TEST_F(BridgeRequests, ResultWithoutABlockIsReportedNotHandedOverEmpty) {
    // Gives the property a text, so that reading it back needs a host block that can be refused.
    ASSERT_TRUE(comp_.setProperty("Value", Str("значение")).ok);
    services().clearMessages();
    // Only one of text and bytes is filled in a row; the other must come back empty, so a result
    // delivered as the wrong type fails too.
    const struct {
        const char* what;
        std::function<CallResult()> call;
        std::string text, bytes;
    } requests[] = {
        {"CallAsFunc of text", [&] { return comp_.callMethod("Text", {MakeI4(2)}); }, "тексттекст", ""},
        {"CallAsFunc of bytes", [&] { return comp_.callMethod("Bytes", {MakeI4(2)}); }, "", "abab"},
        {"GetPropVal of text", [&] { return comp_.getProperty("Value"); }, "значение", ""},
    };
    // Counts the messages over the whole sweep, so the test cannot pass without a refusal ever
    // having hit a result.
    std::size_t reported = 0;
    const std::size_t clean = SweepRefusals(comp_.memory(), [&](std::size_t n, bool persistent) {
        for (const auto& q : requests) {
            const CallResult r = q.call();
            const std::string at = std::string(q.what) + ", refusal " + std::to_string(n) + (persistent ? " on" : "");
            // A failed ASSERT in a lambda leaves only the lambda: this round of the sweep ends,
            // but the test goes on.
            ASSERT_TRUE(r.called) << at << ": " << r.failure;
            EXPECT_TRUE(r.ok) << at;
            // The call still answers true, since the member did run; an empty value is the sign
            // that its result found no block. That is accepted only with a message.
            if (r.value.isEmpty()) {
                const std::vector<std::string> relayed = RelayedErrors(services());
                // With a single refusal exactly this one message must arrive. When refusals
                // persist, the wording is not compared, but the messages still add to the count.
                if (!persistent) {
                    EXPECT_EQ(
                        relayed,
                        std::vector<std::string>{"MemoryError: the host allocator refused a block for the result"})
                        << at;
                }
                reported += relayed.size();
            } else {
                // A value that is not empty must be complete: a record typed as text or bytes but
                // holding a null pointer would look like a result to the host.
                EXPECT_FALSE(r.value.nullPointer) << at << ": " << r.value.describe();
                EXPECT_EQ(r.value.utf8(), q.text) << at;
                EXPECT_EQ(r.value.bytes, q.bytes) << at;
            }
            EXPECT_EQ(comp_.memory().liveBlocks(), 0u) << at;
            services().clearMessages();
        }
    });
    EXPECT_GT(clean, 0u);
    EXPECT_GT(reported, 0u);
}

// Every request, and the text, bytes and date results of a member, while the host allocator
// refuses one block or every block from some point on: the host gets the right answer, or a
// message (code 1006) telling it why not; never a success with an empty answer and no word.
// An exception always reaches the host whole, since its text needs no block of the host's.
TEST_F(BridgeRequests, EveryRequestUnderRefusalAnswersRightOrSaysWhy) {
    // The GetPropVal row below expects this text, while the SetPropVal row replaces it, so the
    // reading row has to stay ahead of the writing one.
    ASSERT_TRUE(comp_.setProperty("Value", Str("значение")).ok);
    IComponentBase* c = raw();
    const long text = comp_.findMethod("Text"), bytes = comp_.findMethod("Bytes");
    const long give = comp_.findMethod("Give"), touch = comp_.findMethod("Touch");
    const long evaluate = comp_.findMethod("PythonEvaluate"), execute = comp_.findMethod("PythonExecute");
    const long switchScope = comp_.findMethod("SwitchScope");
    ASSERT_TRUE(text >= 0 && bytes >= 0 && give >= 0 && touch >= 0 && evaluate >= 0 && execute >= 0);
    const std::string longText(300, 'x');
    // Argument records are made before any refusal; the library only reads them.
    std::vector<tVariant> args;
    // Returns an index and not a pointer, so the numbers stay valid however the vector grows. The
    // vector keeps the records until the loop at the end frees them.
    auto arg = [&](tVariant v) {
        args.push_back(v);
        return args.size() - 1;
    };
    args.reserve(16);
    const std::size_t two = arg(MakeI4(2)), newValue = arg(Str("новое")), longTextExpr = arg(Str("'x' * 300"));
    const std::size_t dateExpr = arg(Str("__import__('datetime').datetime(2013, 5, 17, 10, 20, 30)"));
    const std::size_t zeroDivision = arg(Str("1/0")), zero = arg(MakeI4(0)), one = arg(MakeI4(1));
    const std::size_t longRaise = arg(Str("raise ValueError('" + longText + "')"));
    // The text arguments hold host blocks during the whole test, so leaks are measured against
    // this count and not against 0.
    const std::size_t heldBlocks = comp_.memory().liveBlocks();
    // The quotes keep an empty text apart from a null pointer, which is shown as the bare word
    // null. The text is copied into the string before its block goes back.
    auto shownText = [&](const WCHAR_T* t) {
        if (!t) return std::string("null");
        std::string shown = "\"" + FromHostText(t) + "\"";
        TakeText(t);
        return shown;
    };
    // Joins the returned flag and the record into one string, so a single comparison covers both.
    // A call that writes nothing shows as "false EMPTY" or "true EMPTY".
    auto into = [&](const std::function<bool(tVariant*)>& call) {
        tVariant out = MakeEmpty();
        const bool ok = call(&out);
        return std::string(ok ? "true " : "false ") + TakeVariant(comp_.memory(), out).describe();
    };
    // The copies in a share their text pointers with args, so they must not be freed here. The
    // vector itself lives on the C++ heap and is not touched by the host allocator's refusals.
    auto func = [&](long method, std::vector<std::size_t> params) {
        std::vector<tVariant> a;
        for (std::size_t i : params) a.push_back(args[i]);
        return into([&](tVariant* out) { return c->CallAsFunc(method, out, a.data(), static_cast<long>(a.size())); });
    };
    auto yes = [](bool b) { return std::string(b ? "true" : "false"); };
    const struct {
        const char* what;
        std::function<std::string()> call;
        std::string answer;   // the right answer
        std::string message;  // the message that always comes with it ("" for none)
    } rows[] = {
        {"GetNProps", [&] { return std::to_string(c->GetNProps()); }, "1", ""},
        {"FindProp", [&] { return std::to_string(c->FindProp(u"Value")); }, "0", ""},
        {"GetPropName", [&] { return shownText(c->GetPropName(0, 0)); }, "\"Value\"", ""},
        {"GetPropVal of text", [&] { return into([&](tVariant* v) { return c->GetPropVal(0, v); }); },
         "true PWSTR \"значение\"", ""},
        {"SetPropVal", [&] { return yes(c->SetPropVal(0, &args[newValue])); }, "true", ""},
        {"IsPropReadable", [&] { return yes(c->IsPropReadable(0)); }, "true", ""},
        {"IsPropWritable", [&] { return yes(c->IsPropWritable(0)); }, "true", ""},
        {"GetNMethods", [&] { return std::to_string(c->GetNMethods()); }, "13", ""},
        {"FindMethod", [&] { return std::to_string(c->FindMethod(u"Text")); }, std::to_string(text), ""},
        {"GetMethodName", [&] { return shownText(c->GetMethodName(text, 0)); }, "\"Text\"", ""},
        {"GetNParams", [&] { return std::to_string(c->GetNParams(text)); }, "1", ""},
        {"GetParamDefValue of a number",
         [&] { return into([&](tVariant* v) { return c->GetParamDefValue(evaluate, 1, v); }); }, "true I4 0", ""},
        {"GetParamDefValue of a text",
         [&] { return into([&](tVariant* v) { return c->GetParamDefValue(switchScope, 0, v); }); },
         "true PWSTR \"Default\"", ""},
        {"HasRetVal", [&] { return yes(c->HasRetVal(text)); }, "true", ""},
        {"CallAsProc", [&] { return yes(c->CallAsProc(touch, nullptr, 0)); }, "true", ""},
        {"CallAsFunc of a member's text", [&] { return func(text, {two}); }, "true PWSTR \"тексттекст\"", ""},
        {"CallAsFunc of a member's bytes", [&] { return func(bytes, {two}); }, "true BLOB 61626162", ""},
        {"CallAsFunc of a member's date", [&] { return func(give, {dateExpr}); }, "true TM 2013-05-17 10:20:30", ""},
        {"CallAsFunc of PythonEvaluate's text",
         [&] {
             // The 0 is the same value that the GetParamDefValue row above reads as the default of
             // this parameter.
             return func(evaluate, {longTextExpr, zero});
         },
         "true PWSTR \"" + longText + "\"", ""},
        {"CallAsFunc of a member that raises", [&] { return func(give, {zeroDivision}); }, "true EMPTY",
         "ZeroDivisionError: division by zero"},
        {"CallAsProc of PythonExecute that raises a long text",
         [&] {
             // The full error text would be 12 characters of "ValueError: " and 300 of x, 312 in
             // all. The expected message stops at 255, which leaves 255 - 12 = 243 of the x.
             tVariant a[] = {args[longRaise], args[one]};
             return yes(c->CallAsProc(execute, a, 2));
         },
         "true", "ValueError: " + longText.substr(0, 255 - 12)},
    };
    for (const auto& row : rows) {
        // Without refusals: the answers above.
        services().clearMessages();
        // Run once with no refusals, so that the answer and message columns are proved before the
        // sweep measures anything against them.
        EXPECT_EQ(row.call(), row.answer) << row.what;
        EXPECT_EQ(RelayedErrors(services()),
                  row.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.message})
            << row.what;
        services().clearMessages();
        SweepRefusals(comp_.memory(), [&](std::size_t n, bool persistent) {
            const std::string at = std::string(row.what) + ", refusal " + (persistent ? "from " : "of ") +
                                   std::to_string(n);
            const std::string answer = row.call();
            const std::vector<std::string> relayed = RelayedErrors(services());
            const std::string python = PythonErrorText(services());
            // A raising member must deliver the same single message under every refusal, so here
            // the message is compared and the answer is not. The other rows may answer
            // differently, as long as something says why.
            if (!row.message.empty()) {
                EXPECT_EQ(relayed, std::vector<std::string>{row.message}) << at;
            } else if (answer != row.answer) {
                // Either source will do: an error relayed by the library, or a report that came
                // from Python itself.
                EXPECT_TRUE(!relayed.empty() || !python.empty())
                    << at << ": answered " << answer << ", and no word why";
            }
            EXPECT_EQ(comp_.memory().liveBlocks(), heldBlocks) << at;
            // Without this, a message from one refusal would excuse a silent wrong answer at the
            // next.
            services().clearMessages();
        });
    }
    // Has to come before TearDown, which expects no live blocks at all.
    for (tVariant& a : args) FreeVariant(comp_.memory(), a);
}

}  // namespace
