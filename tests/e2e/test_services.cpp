// The host services object seen from Python: every method against the recording host, the
// argument errors, objects without a connection, objects that outlive their component, and
// the host allocator refusing blocks on the way.
#include "test_bridge_support.h"

#include <functional>

namespace {

using namespace bridge_test;

using Prepare = std::function<void(RecordingAddInDefBase&)>;
using Check = std::function<void(const RecordingAddInDefBase&)>;

// One row of the table-driven test below: the expression is evaluated against a host put into a
// given state, then its repr() and the host's records are compared. An entry given as nullptr
// becomes an empty std::function, which the test must check before it calls it.
struct ServiceCase {
    const char* name;
    const char* expr;  // evaluated in the component's Default scope, where Enterprise lives
    const char* repr;  // repr() of its value
    Prepare prepare;
    Check check;
};

// Requires exactly one recorded message, so a duplicate report fails as surely as a missing one.
// The ASSERT also keeps m[0] from being read on an empty vector; it leaves only this helper, and
// the calling test goes on.
void HostMessageIs(const RecordingAddInDefBase& s, HostMessage expected) {
    const std::vector<HostMessage> m = s.messages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].code, expected.code);
    EXPECT_EQ(m[0].source, expected.source);
    EXPECT_EQ(m[0].description, expected.description);
    EXPECT_EQ(m[0].scode, expected.scode);
}

// A row either fixes how the host will answer (prepare), or looks at what the host received
// (check), or relies on the repr alone. WriteAnswersWhatTheHostAnswers, for instance, makes the
// host refuse Write and expects False, with nothing to check afterwards.
const ServiceCase kServiceCases[] = {
    {"AddErrorPassesCodesAndTexts", "Enterprise.AddError(1001, 'Src', 'Описание', 7)", "True", nullptr,
     [](const RecordingAddInDefBase& s) {
         HostMessageIs(s, {1001, "Src", "Описание", 7});
     }},
    {"AddErrorTakesKeywordsAndSendsStrOfEachText", "Enterprise.AddError(scode=-1, descr=2.5, source=None, wcode=65535)",
     "True", nullptr,
     [](const RecordingAddInDefBase& s) {
         // The keywords are given in reverse order, so this row shows they are matched by name:
         // wcode=65535, the largest unsigned short, source=None as "None", descr=2.5 as "2.5", and
         // scode=-1, which shows that scode is signed.
         HostMessageIs(s, {65535, "None", "2.5", -1});
     }},
    {"AddErrorSendsAnEmptyText", "Enterprise.AddError(1001, '', '', 0)", "True", nullptr,
     [](const RecordingAddInDefBase& s) {
         HostMessageIs(s, {1001, "", "", 0});
     }},
    {"AddErrorAnswersWhatTheHostAnswers", "Enterprise.AddError(1001, 's', 'd', 0)", "False",
     [](RecordingAddInDefBase& s) { s.setAddErrorResult(false); }, nullptr},
    {"WriteStoresTheValueInTheHost", "Enterprise.Write('k', 42)", "True", nullptr,
     [](const RecordingAddInDefBase& s) {
         // Leaves the lambda when nothing was stored, since the next line dereferences the
         // optional.
         ASSERT_TRUE(s.setting("k").has_value());
         EXPECT_EQ(s.setting("k")->i4(), 42);
     }},
    {"WriteAndReadRoundTripText", "(Enterprise.Write(PropName='t', Var='Привет 😀'), Enterprise.Read('t'))",
     "(True, ('Привет 😀',))", nullptr, nullptr},
    {"WriteAnswersWhatTheHostAnswers", "Enterprise.Write('k', 1)", "False",
     [](RecordingAddInDefBase& s) { s.setResult(HostOp::Write, false); }, nullptr},
    {"ReadOfAStoredValueIsAOneElementTuple", "Enterprise.Read('stored')", "(2.5,)",
     [](RecordingAddInDefBase& s) { s.putSetting("stored", MakeR8(2.5)); }, nullptr},
    {"RefusedReadGivesCodeAndDescription", "Enterprise.Read('r')", "(None, 5, 'доступ закрыт')",
     [](RecordingAddInDefBase& s) { s.refuseRead("r", 5, "доступ закрыт"); }, nullptr},
    {"RefusedReadWithoutDescriptionGivesNone", "Enterprise.Read('r')", "(None, 7, None)",
     [](RecordingAddInDefBase& s) { s.refuseRead("r", 7, std::nullopt); }, nullptr},
    {"ReadOfAnUnknownNameIsRefused", "Enterprise.Read('never written')", "(None, 0, None)", nullptr, nullptr},
    {"RegisterProfileAsSendsStrOfItsArgument", "Enterprise.RegisterProfileAs(12)", "True", nullptr,
     [](const RecordingAddInDefBase& s) { EXPECT_EQ(s.profiles(), std::vector<std::string>{"12"}); }},
    {"EventBufferDepthIsSetAndRead", "(Enterprise.SetEventBufferDepth(5), Enterprise.GetEventBufferDepth())",
     "(True, 5)", nullptr, [](const RecordingAddInDefBase& s) { EXPECT_EQ(s.eventBufferDepth(), 5); }},
    {"ExternalEventTakesKeywords", "Enterprise.ExternalEvent(Data=3, Message='m', Source='s')", "True", nullptr,
     [](const RecordingAddInDefBase& s) {
         const std::vector<ExternalEventRecord> e = s.externalEvents();
         ASSERT_EQ(e.size(), 1u);
         EXPECT_EQ(e[0].source, "s");
         EXPECT_EQ(e[0].message, "m");
         // Data was passed as the integer 3 and is expected as text.
         EXPECT_EQ(e[0].data, "3");
     }},
    {"CleanEventBufferAnswersNone", "Enterprise.CleanEventBuffer()", "None", nullptr,
     [](const RecordingAddInDefBase& s) { EXPECT_EQ(s.cleanEventBufferCount(), 1); }},
    {"SetStatusLineSendsTheTextOfAnInteger", "Enterprise.SetStatusLine(42)", "True", nullptr,
     [](const RecordingAddInDefBase& s) { EXPECT_EQ(s.statusLine(), std::optional<std::string>("42")); }},
    {"ResetStatusLineAnswersNone", "(Enterprise.SetStatusLine('x'), Enterprise.ResetStatusLine())", "(True, None)",
     nullptr,
     [](const RecordingAddInDefBase& s) {
         // The tuple in the expression is evaluated left to right, so 'x' is set before the reset.
         // The count shows that the reset call arrived, and nullopt that no line is left, which is
         // different from an empty one.
         EXPECT_EQ(s.resetStatusCount(), 1);
         EXPECT_EQ(s.statusLine(), std::nullopt);
     }},
    {"ConnectedObjectIsNotBad", "Enterprise._IsBadCond()", "False", nullptr, nullptr},
    {"TypeIsNamedForItsModule", "type(Enterprise)", "<class 'AddInDefBaseTarvoNative.AddInDefBase'>", nullptr, nullptr},
    {"InstancesHaveNoAttributeDictionary", "hasattr(Enterprise, '__dict__')", "False", nullptr, nullptr},
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter; without
// it, a failure would print the raw bytes of the struct.
void PrintTo(const ServiceCase& c, std::ostream* os) { *os << c.name; }

class ServicesFromPython : public ComponentTest, public ::testing::WithParamInterface<ServiceCase> {};

// The order matters: the host is prepared before the expression runs, and messages are cleared
// after that, so the single message HostMessageIs() asks for can only come from the evaluation.
// The check runs last, on what the host recorded.
TEST_P(ServicesFromPython, ReachTheHostAndAnswer) {
    const ServiceCase& c = GetParam();
    if (c.prepare) c.prepare(services());
    services().clearMessages();
    EXPECT_EQ(Repr(c.expr), c.repr);
    if (c.check) c.check(services());
}

// The row's name becomes part of the test's name, so it must be unique within the table and made
// of letters and digits only.
INSTANTIATE_TEST_SUITE_P(Services, ServicesFromPython, ::testing::ValuesIn(kServiceCases),
                         [](const ::testing::TestParamInfo<ServiceCase>& info) { return info.param.name; });

struct ArgumentError {
    const char* name;
    const char* expr;
    // Start of the text the host must receive. A row with just "TypeError: " accepts any wording
    // after it, so it does not depend on how Python phrases the error.
    const char* relayed;
    // For AddError rows the relay of the Python error is itself an AddError, so the test expects a
    // count of 1 there and 0 for the other methods. A bad AddError that got through to the host
    // would make it 2.
    HostOp op;  // never called
};

// The numeric rows sit just past the limits: 65536 is one above the largest unsigned short, and
// 2**31 = 2147483648 is one above the largest signed 32-bit integer. 2**70 fits no machine integer
// and must still give the same message as 65536. The accepted neighbours 65535 and -1 are covered
// in kServiceCases.
const ArgumentError kArgumentErrors[] = {
    {"WcodeAbove65535", "Enterprise.AddError(65536, 's', 'd', 0)",
     "OverflowError: value too large to convert to unsigned short", HostOp::AddError},
    {"WcodeFarAboveAnyMachineInteger", "Enterprise.AddError(2**70, 's', 'd', 0)",
     "OverflowError: value too large to convert to unsigned short", HostOp::AddError},
    {"NegativeWcode", "Enterprise.AddError(-1, 's', 'd', 0)",
     "OverflowError: can't convert negative value to unsigned short", HostOp::AddError},
    {"ScodeBeyond32Bits", "Enterprise.AddError(1001, 's', 'd', 2**31)",
     "OverflowError: signed integer is greater than maximum", HostOp::AddError},
    {"WcodeThatIsNoInteger", "Enterprise.AddError('1001', 's', 'd', 0)", "TypeError: ", HostOp::AddError},
    {"AddErrorMissingAnArgument", "Enterprise.AddError(1001, 's', 'd')", "TypeError: ", HostOp::AddError},
    {"AddErrorWithAForeignKeyword", "Enterprise.AddError(1001, 's', 'd', 0, code=1)", "TypeError: ", HostOp::AddError},
    {"WriteWithAForeignKeyword", "Enterprise.Write(Name='k', Var=1)", "TypeError: ", HostOp::Write},
    {"ReadWithTwoArguments", "Enterprise.Read('a', 'b')", "TypeError: ", HostOp::Read},
    {"ExternalEventMissingData", "Enterprise.ExternalEvent('s', 'm')", "TypeError: ", HostOp::ExternalEvent},
    {"DepthThatIsNoInteger", "Enterprise.SetEventBufferDepth('deep')", "TypeError: ", HostOp::SetEventBufferDepth},
    {"StrOfATextArgumentRaising", "Enterprise.SetStatusLine(type('T', (), {'__str__': lambda s: 1/0})())",
     "ZeroDivisionError: ", HostOp::SetStatusLine},
};

void PrintTo(const ArgumentError& c, std::ostream* os) { *os << c.name; }

class ServicesArguments : public ComponentTest, public ::testing::WithParamInterface<ArgumentError> {};

TEST_P(ServicesArguments, ThatCannotBeConvertedRaiseAndNeverReachTheHost) {
    const ArgumentError& c = GetParam();
    // The call succeeds for the host although Python raised: the exception is reported through the
    // relayed messages, not through the call's result.
    EXPECT_TRUE(Eval(c.expr).ok);
    const std::vector<std::string> relayed = RelayedErrors(services());
    ASSERT_EQ(relayed.size(), 1u);
    // rfind() with position 0 can match only at the start of the string, so this is a "starts
    // with" test; anything else gives npos.
    EXPECT_EQ(relayed[0].rfind(c.relayed, 0), 0u) << relayed[0];
    // The relay of the error is the only AddError the host saw.
    EXPECT_EQ(services().callCount(c.op), c.op == HostOp::AddError ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Arguments, ServicesArguments, ::testing::ValuesIn(kArgumentErrors),
                         [](const ::testing::TestParamInfo<ArgumentError>& info) { return info.param.name; });

class ServicesUnconnected : public ComponentTest {};

TEST_F(ServicesUnconnected, ObjectsMadeFromPythonAnswerWithoutCallingTheHost) {
    // Calling type(Enterprise) from Python makes an object that was never given a host. Sub
    // overrides _IsBadCond() to claim a good state, so its rows show that the refusal does not
    // depend on a method Python can replace. Within a fixture, Prepare is the inherited helper
    // that runs Python code, not the std::function alias above.
    ASSERT_TRUE(
        Prepare("free = type(Enterprise)()\n"
                "class Sub(type(Enterprise)):\n"
                "    def _IsBadCond(self): return False\n"
                "sub = Sub()"));
    // The answers keep to the kind of each method: False where success is reported, 0 for the
    // depth, None where there is nothing to report. Read gives a plain False here, unlike a
    // connected host's refusal, which is a tuple such as (None, 5, text).
    const std::pair<const char*, const char*> cases[] = {
        {"free._IsBadCond()", "True"},
        {"free.AddError(1001, 's', 'd', 0)", "False"},
        {"free.Read('k')", "False"},
        {"free.Write('k', 1)", "False"},
        {"free.RegisterProfileAs('p')", "False"},
        {"free.ExternalEvent('s', 'm', 'd')", "False"},
        {"free.SetStatusLine('x')", "False"},
        {"free.SetEventBufferDepth(3)", "False"},
        {"free.GetEventBufferDepth()", "0"},
        {"free.CleanEventBuffer()", "None"},
        {"free.ResetStatusLine()", "None"},
        {"free.PutExceptionMessage(ValueError('never shown'))", "None"},
        // A subclass that calls itself good still has nothing to call.
        {"sub.AddError(1001, 's', 'd', 0)", "False"},
        {"sub.Write('k', 1)", "False"},
        {"sub.Read('k')", "False"},
    };
    for (const auto& [expr, repr] : cases) EXPECT_EQ(Repr(expr), repr) << expr;
    // Checked once after all the expressions, so one call that slipped through anywhere above is
    // enough to fail. A relayed exception would count as AddError too, so the zero also shows that
    // the text given to free.PutExceptionMessage() went nowhere.
    for (HostOp op : {HostOp::AddError, HostOp::Read, HostOp::Write, HostOp::RegisterProfileAs,
                      HostOp::SetEventBufferDepth, HostOp::GetEventBufferDepth, HostOp::ExternalEvent,
                      HostOp::CleanEventBuffer, HostOp::SetStatusLine, HostOp::ResetStatusLine})
        EXPECT_EQ(services().callCount(op), 0u) << static_cast<int>(op);
}

TEST_F(ServicesUnconnected, ClassCanBeSubclassedButTakesNoArguments) {
    EXPECT_EQ(Repr("type('Sub', (type(Enterprise),), {})()._IsBadCond()"), "True");
    // The constructor's TypeError does not fail the call; it is looked for among the relayed
    // errors below.
    EXPECT_TRUE(Eval("type(Enterprise)(1)").ok);
    const std::vector<std::string> relayed = RelayedErrors(services());
    ASSERT_EQ(relayed.size(), 1u);
    EXPECT_EQ(relayed[0].rfind("TypeError: ", 0), 0u) << relayed[0];
}

class ServicesExceptionMessage : public ComponentTest {};

TEST_F(ServicesExceptionMessage, PutByPythonCodeIsRelayedAfterTheCall) {
    EXPECT_TRUE(Eval("Enterprise.PutExceptionMessage(KeyError('k'))").ok);
    // The quotes belong to the expected text: str() of a KeyError is the repr of its key.
    EXPECT_EQ(RelayedErrors(services()), std::vector<std::string>{"KeyError: 'k'"});
}

TEST_F(ServicesExceptionMessage, LaterTextReplacesEarlierBeforeTheRelay) {
    // Tuple items are evaluated left to right, so the 300-character text is put first and the
    // short one second. The exact comparison fails both when two errors are relayed and when a
    // remainder of the longer text survives.
    EXPECT_TRUE(Eval("(Enterprise.PutExceptionMessage(ValueError('x' * 300)), "
                     "Enterprise.PutExceptionMessage(OSError('short')))")
                    .ok);
    EXPECT_EQ(RelayedErrors(services()), std::vector<std::string>{"OSError: short"});
}

// A thread of the component's own is in no host call: its text waits for the component's next
// call, and reaches the host after that call's own.
TEST_F(ServicesExceptionMessage, LeftByAThreadOfItsOwnIsRelayedAfterTheNextCall) {
    // The join() is part of the executed text, so the thread has certainly left its message before
    // the host's records are read.
    ASSERT_TRUE(Exec("import threading\n"
                     "t = threading.Thread(target=lambda: Enterprise.PutExceptionMessage(KeyError('from a thread')))\n"
                     "t.start()\n"
                     "t.join()")
                    .ok);
    EXPECT_EQ(RelayedErrors(services()), std::vector<std::string>{"KeyError: 'from a thread'"});
    services().clearMessages();
    // The thread is joined before the main code puts its own exception, so 'later' is the older of
    // the two. The expected order is still 'own' first, which shows that the order does not follow
    // the time at which the texts were left.
    ASSERT_TRUE(Exec("t = threading.Thread(target=lambda: Enterprise.PutExceptionMessage(OSError('later')))\n"
                     "t.start()\n"
                     "t.join()\n"
                     "Enterprise.PutExceptionMessage(KeyError('own'))")
                    .ok);
    EXPECT_EQ(RelayedErrors(services()), (std::vector<std::string>{"KeyError: 'own'", "OSError: later"}));
}

// Two components: the second one's Python keeps and uses the first one's services object.
class ServicesOfADestroyedComponent : public ComponentTest {
protected:
    // Handles each state a test may leave: never created or already reset (null), destroyed but
    // still held, or still alive. The block count has to be read before reset(), because the
    // allocator goes with the HostComponent; a test that resets first_ itself therefore skips this
    // count. The base class is torn down last.
    void TearDown() override {
        if (first_) {
            if (first_->alive()) {
                EXPECT_EQ(first_->destroy(), 0);
            }
            EXPECT_EQ(first_->memory().liveBlocks(), 0u);
            first_.reset();
        }
        ComponentTest::TearDown();
    }

    // Creates the first component after this test's own, so its output streams are current.
    void CreateFirst() {
        // Made from the same lib_ as the test's own component. Both see the same builtins module,
        // which is how an object kept by this one can be named in expressions evaluated by the
        // other.
        first_ = std::make_unique<HostComponent>(lib_);
        ASSERT_TRUE(first_->create());
        // The arguments are made with this component's own allocator, the one whose live blocks
        // TearDown() counts.
        ASSERT_TRUE(first_->callMethod("SwitchScope", {MakeString(first_->memory(), "Keeper")}).ok);
        CallResult kept = first_->callMethod(
            "PythonExecute", {MakeString(first_->memory(), "import builtins\nbuiltins.kept_enterprise = Enterprise")});
        ASSERT_TRUE(kept.ok);
        // A true result does not rule out a Python exception, since errors arrive as messages; an
        // empty list shows that the object really was kept.
        ASSERT_TRUE(first_->services().messages().empty());
    }

    std::unique_ptr<HostComponent> first_;
};

TEST_F(ServicesOfADestroyedComponent, ServicesObjectOfADestroyedComponentAnswersLikeAnUnconnectedOne) {
    CreateFirst();
    ASSERT_EQ(first_->destroy(), 0);
    // Its host objects are gone too: a call through a kept pointer would reach freed memory.
    first_.reset();
    // Starts from an empty record, so the check after the loop covers only the calls made through
    // the kept object.
    services().clearMessages();
    const std::pair<const char*, const char*> cases[] = {
        {"kept_enterprise._IsBadCond()", "True"},
        {"kept_enterprise.AddError(1001, 's', 'd', 0)", "False"},
        {"kept_enterprise.Read('k')", "False"},
        {"kept_enterprise.Write('k', 1)", "False"},
        {"kept_enterprise.SetStatusLine('x')", "False"},
        {"kept_enterprise.SetEventBufferDepth(3)", "False"},
        {"kept_enterprise.GetEventBufferDepth()", "0"},
        {"kept_enterprise.CleanEventBuffer()", "None"},
        {"kept_enterprise.ResetStatusLine()", "None"},
        {"kept_enterprise.PutExceptionMessage(ValueError('x'))", "None"},
    };
    for (const auto& [expr, repr] : cases) EXPECT_EQ(Repr(expr), repr) << expr;
    // The last row put an exception message; nothing here shows it was not handed to the component
    // that is still alive either.
    EXPECT_TRUE(services().messages().empty());
    // The builtins module outlives this test's components, so the entry has to be removed by hand.
    EXPECT_TRUE(Exec("del __import__('builtins').kept_enterprise").ok);
}

TEST_F(ServicesOfADestroyedComponent, OutputStreamsMadeForADestroyedComponentWriteToTheComponentBeingCalled) {
    CreateFirst();  // its hand-over ran last: sys.stdout and sys.stderr were made for it
    ASSERT_EQ(first_->destroy(), 0);
    // Its host objects are gone too: a write that reached them would reach freed memory.
    first_.reset();
    services().clearMessages();
    EXPECT_TRUE(Exec("print('still heard')\nimport sys\nsys.stderr.write('also heard')").ok);
    std::vector<std::pair<unsigned short, std::string>> heard;
    for (const HostMessage& m : services().messages()) heard.emplace_back(m.code, m.description);
    // print() writes its text and its line end separately, so one print gives two messages, the
    // second with an empty description. Output of sys.stdout is expected under code 1001 and that
    // of sys.stderr under 1006.
    EXPECT_EQ(heard, (std::vector<std::pair<unsigned short, std::string>>{
                         {1001, "still heard"}, {1001, ""}, {1006, "also heard"}}));
    EXPECT_TRUE(Exec("del __import__('builtins').kept_enterprise").ok);
}

}  // namespace

namespace {

using namespace bridge_test;

// Each refused host allocation, one at a time, on the way through a services call: the call
// may fail, but never crashes, leaks a block or frees one that is not the host's.
class ServicesRefusalSweep : public ComponentTest, public ::testing::WithParamInterface<const char*> {};

// Repeats the same call, refusing the first allocation, then the second, and so on, until a pass
// ends with nothing refused. That pass shows that n has gone beyond the last allocation, so each
// earlier one has had its turn.
TEST_P(ServicesRefusalSweep, RefusingAnyOneBlockLeavesNothingBehind) {
    tVariant stored = MakeString(comp_.memory(), "сохранено 😀");
    services().putSetting("stored", stored);
    // The test's own variant is released before the baseline is taken, so a later difference can
    // only come from the calls being swept.
    FreeVariant(comp_.memory(), stored);
    services().refuseRead("refused", 3, "нет доступа");
    const std::size_t baseline = comp_.memory().liveBlocks();
    bool completed = false;
    std::size_t n = 1;
    // With three allocations in the call, passes 1 to 3 each refuse one, pass 4 refuses none and
    // sets completed, and the final increment leaves n at 5. The limit of 400 only stops a sweep
    // that would never finish.
    for (; n < 400 && !completed; ++n) {
        const std::size_t refusedBefore = comp_.memory().refusedCount();
        comp_.memory().refuseNth(n);
        Eval(GetParam());
        // A refusal that was armed but not reached must not hit a later allocation. The next line
        // relies on refusedCount() being a running total that this call leaves unchanged.
        comp_.memory().clearRefusals();
        completed = comp_.memory().refusedCount() == refusedBefore;
        EXPECT_EQ(comp_.memory().liveBlocks(), baseline) << "refusing allocation " << n;
        EXPECT_EQ(comp_.memory().unknownFrees(), 0u) << "refusing allocation " << n;
        services().clearMessages();
    }
    // Fails if the limit ended the loop, since some allocations were then never refused.
    EXPECT_TRUE(completed);
    // A call without any allocation completes at n = 1 and leaves n at 2, so a larger value means
    // at least one refusal took place.
    EXPECT_GT(n, 2u) << "the call asks the host for memory";
    // The component still works once the host gives memory again.
    EXPECT_EQ(Eval("6*7").value.i4(), 42);
}

// No name generator is given, because these expressions cannot serve as test names; GoogleTest
// numbers them instead. The last two rows sweep the relay of an ordinary exception and the output
// stream rather than a services method.
INSTANTIATE_TEST_SUITE_P(Services, ServicesRefusalSweep,
                         ::testing::Values("Enterprise.Write('ключ', 'значение')", "Enterprise.Read('stored')",
                                           "Enterprise.Read('refused')", "Enterprise.AddError(1001, 'ист', 'текст', 0)",
                                           "Enterprise.ExternalEvent('a', 'b', 'c')",
                                           "Enterprise.PutExceptionMessage(ValueError('x' * 300))",
                                           "int('not a number')", "print('напечатано')"));

class ServicesUnderRefusal : public ComponentTest, public ::testing::WithParamInterface<const char*> {};

// A value whose block the host refuses must not reach the store as an empty one while Python
// is told it was written.
TEST_P(ServicesUnderRefusal, WriteOfAValueWithoutABlockRaisesAndStoresNothing) {
    // Python source for a literal, quotes included, which is pasted into the code text below.
    const std::string value = GetParam();
    bool completed = false;
    bool refusedSeen = false;
    for (std::size_t n = 1; n < 50 && !completed; ++n) {
        // Without this, a value stored by an earlier pass could pass for one stored by this pass.
        services().clearSettings();
        // The code text is built before the refusal is armed, so building it cannot use up the
        // refused turn. The script catches only MemoryError; any other exception would leave
        // robust_written as the previous pass set it.
        tVariant code = Str(
            "try:\n"
            "    robust_written = repr(Enterprise.Write('key', " +
            value +
            "))\n"
            "except MemoryError as e:\n"
            "    robust_written = 'MemoryError'\n");
        const std::size_t refusedBefore = comp_.memory().refusedCount();
        comp_.memory().refuseNth(n);
        CallResult r = comp_.callMethod("PythonExecute", {code});
        comp_.memory().clearRefusals();
        completed = comp_.memory().refusedCount() == refusedBefore;
        ASSERT_TRUE(r.ok);
        // Read only after the refusals are cleared, since this is another call into the component.
        // The variable already holds a repr, and Repr() quotes it again: True becomes the text
        // True, seen here as 'True' with its quotes.
        const std::string written = Repr("robust_written");
        const std::optional<HostValue> stored = services().setting("key");
        if (written == "'True'") {
            ASSERT_TRUE(stored.has_value()) << "refusal " << n;
            // Having an entry is not enough: a text or bytes value that lost its block would be
            // stored with a null pointer.
            EXPECT_FALSE(stored->nullPointer) << "refusal " << n << ": stored " << stored->describe();
        } else {
            refusedSeen = true;
            // The only other accepted outcome; a Write that answered False would fail here.
            EXPECT_EQ(written, "'MemoryError'") << "refusal " << n;
            EXPECT_FALSE(stored.has_value()) << "refusal " << n << ": stored " << stored->describe();
        }
        EXPECT_EQ(comp_.memory().liveBlocks(), 0u) << "refusal " << n;
        services().clearMessages();
    }
    // Both flags are needed: completed shows that a pass without refusals was reached, and
    // refusedSeen that at least one refusal really came back to Python as an exception.
    EXPECT_TRUE(completed);
    EXPECT_TRUE(refusedSeen);
    // Once the host gives memory again, the value is written whole.
    ASSERT_TRUE(Prepare("assert Enterprise.Write('key', " + value +
                        ")\n"
                        "assert Enterprise.Read('key') == (" +
                        value + ",), Enterprise.Read('key')"));
}

INSTANTIATE_TEST_SUITE_P(Values, ServicesUnderRefusal, ::testing::Values("'значение'", "b'bytes'"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // Told apart by the first character, b for a bytes literal. Names
                             // must be unique, so a third value needs a case of its own here.
                             return std::string(info.param[0] == 'b' ? "Bytes" : "Text");
                         });

}  // namespace
