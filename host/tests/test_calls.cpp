// The test host's calls by name, against a fake component: defaults, call choice, ownership;
// and the call by name it shares with tarvo-host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CallByName.h"
#include "HostRecords.h"
#include "TestHost.h"

namespace {

// A component with two methods and two properties, answering as a library would:
//   0 "Sum"(a, b = 10, c = "d") -> I4 a + b and the text "sum" handed to the host
//   1 "Poke"(x) without default, a procedure
//   property 0 "Text" readable (a text block for the host), property 1 "Locked" neither way.
class FakeComponent final : public IComponentBase {
public:
    // Handed over by the host in setMemManager. Texts the component gives out are allocated here,
    // and the host has to free them.
    IMemoryManager* mem = nullptr;
    // Holds the default, property and call requests. Lookups such as FindMethod and HasRetVal are
    // not logged, so the expected lists in the tests leave them out.
    std::vector<std::string> log;  // what the host asked, in order

    bool Init(void*) override { return true; }
    bool setMemManager(void* m) override {
        mem = static_cast<IMemoryManager*>(m);
        return mem != nullptr;
    }
    long GetInfo() override { return 2000; }
    void Done() override {}
    bool RegisterExtensionAs(WCHAR_T** name) override {
        *name = NewHostText(*mem, "Fake");
        return true;
    }
    long GetNProps() override { return 2; }
    long FindProp(const WCHAR_T* n) override {
        const std::string s = FromHostText(n);
        return s == "Text" ? 0 : s == "Locked" ? 1 : -1;
    }
    // Property 1 gives no name, although FindProp knows it, so tests can see how the host treats a
    // null name.
    const WCHAR_T* GetPropName(long num, long) override { return num == 0 ? NewHostText(*mem, "Text") : nullptr; }
    bool GetPropVal(const long num, tVariant* v) override {
        log.push_back("GetPropVal " + std::to_string(num));
        *v = MakeString(*mem, "prop");
        return true;
    }
    bool SetPropVal(const long num, tVariant* v) override {
        log.push_back("SetPropVal " + std::to_string(num) + " " + Describe(*v));
        return true;
    }
    // Tells the host not to read or write property 1. GetPropVal itself would answer for it, so a
    // refusal seen in a test comes from the host's own check.
    bool IsPropReadable(const long num) override { return num == 0; }
    bool IsPropWritable(const long num) override { return num == 0; }
    long GetNMethods() override { return 2; }
    long FindMethod(const WCHAR_T* n) override {
        const std::string s = FromHostText(n);
        return s == "Sum" ? 0 : s == "Poke" ? 1 : -1;
    }
    // As with property names, method 1 answers null although FindMethod finds it.
    const WCHAR_T* GetMethodName(const long num, const long) override {
        return num == 0 ? NewHostText(*mem, "Sum") : nullptr;
    }
    long GetNParams(const long num) override { return num == 0 ? 3 : 1; }
    // Sum's first parameter and Poke's only one have no default; false leaves the record as the
    // host passed it.
    bool GetParamDefValue(const long num, const long param, tVariant* v) override {
        log.push_back("GetParamDefValue " + std::to_string(num) + " " + std::to_string(param));
        if (num == 0 && param == 1)
            *v = MakeI4(10);
        else if (num == 0 && param == 2)
            *v = MakeString(*mem, "d");
        else
            return false;
        return true;
    }
    bool HasRetVal(const long num) override { return num == 0; }
    // Returns true for any arguments; a test learns from the log line whether the call was made
    // and with what.
    bool CallAsProc(const long num, tVariant* params, const long count) override {
        log.push_back("CallAsProc " + std::to_string(num) + Args(params, count));
        return true;
    }
    // Relies on the host having filled in the parameters: it reads the first two as I4 without
    // looking at their types, so tests must pass a number for a.
    bool CallAsFunc(const long num, tVariant* ret, tVariant* params, const long count) override {
        log.push_back("CallAsFunc " + std::to_string(num) + Args(params, count));
        *ret = MakeI4(params[0].lVal + params[1].lVal);
        return true;
    }
    void SetLocale(const WCHAR_T*) override {}

private:
    // Writes each parameter in brackets, so that 1 and 10 are logged as " [I4 1] [I4 10]".
    static std::string Args(const tVariant* params, long count) {
        std::string s;
        for (long i = 0; i < count; ++i) s += " [" + Describe(params[i]) + "]";
        return s;
    }
};

// The component made last, kept so that a test can read its log. The slot owns the object, so this
// pointer is dead once FakeDestroy has run.
FakeComponent* gLast = nullptr;

const WCHAR_T* FakeNames() { return u"Fake"; }
long FakeCreate(const WCHAR_T*, IComponentBase** slot) {
    // A slot that is already filled is refused; overwriting it would leak the component in it.
    if (*slot) return 0;
    gLast = new FakeComponent();
    *slot = gLast;
    return 1;
}
long FakeDestroy(IComponentBase** slot) {
    // An empty slot gives -1, so the 0 expected in TearDown shows that a component was there and
    // was deleted.
    if (!*slot) return -1;
    delete *slot;
    *slot = nullptr;
    return 0;
}

class TestHostCalls : public ::testing::Test {
protected:
    // Declared before host, which is built from it, and therefore destroyed after it. The three
    // functions stand in for the exports of a library file.
    AddInLibrary lib{FakeNames, FakeCreate, FakeDestroy};
    HostComponent host{lib};
    void SetUp() override {
        ASSERT_TRUE(lib.loaded());
        ASSERT_TRUE(host.create());
        // The component allocates this name for the host; if it were not freed, the block count in
        // TearDown would show it.
        EXPECT_EQ(host.extensionName(), "Fake");
        fake = gLast;
    }
    // Runs after each test of this fixture, so every one of them also checks that no block is left
    // over and that nothing was freed which the manager had not given out.
    void TearDown() override {
        EXPECT_EQ(host.destroy(), 0);
        EXPECT_EQ(host.memory().liveBlocks(), 0u);
        EXPECT_EQ(host.memory().unknownFrees(), 0u);
    }
    FakeComponent* fake = nullptr;
};

TEST_F(TestHostCalls, MissingTrailingParametersComeFromTheDefaultsAndAllBlocksGoBack) {
    // Only a is given. The host asks for defaults 1 and 2 in order, and 1 + 10 makes the 11
    // expected below.
    CallResult r = host.callMethod("Sum", {MakeI4(1)});
    EXPECT_TRUE(r.called);
    EXPECT_TRUE(r.hasRetVal);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.value.i4(), 11);
    const std::vector<std::string> expected = {
        "GetParamDefValue 0 1",
        "GetParamDefValue 0 2",
        "CallAsFunc 0 [I4 1] [I4 10] [PWSTR \"d\"]",
    };
    EXPECT_EQ(fake->log, expected);
    ASSERT_EQ(r.params.size(), 3u);
    // The result still shows the default text after the call, although its block has gone back to
    // the component's allocator by the time TearDown counts.
    EXPECT_EQ(r.params[2].utf8(), "d");
}

TEST_F(TestHostCalls, CallsThatAHostWouldRefuseAreNotMadeAndTheirRecordsAreFreed) {
    const struct {
        const char* name;
        const char* method;
        int args;
    } cases[] = {
        {"unknown name", "Nope", 1},
        {"more arguments than parameters", "Sum", 4},
        {"missing parameter without default", "Poke", 0},
    };
    for (const auto& c : cases) {
        std::vector<tVariant> args;
        // Text arguments own a block each, so an argument the host forgot to free on a refused
        // call would show in the count; numbers would not.
        for (int i = 0; i < c.args; ++i) args.push_back(MakeString(host.memory(), "arg"));
        CallResult r = host.callMethod(c.method, std::move(args));
        EXPECT_FALSE(r.called) << c.name;
        EXPECT_FALSE(r.failure.empty()) << c.name;
        EXPECT_EQ(host.memory().liveBlocks(), 0u) << c.name;
    }
    // Requests for defaults are allowed here, as Poke without arguments leads to one. Only lines
    // that begin with "Call" would mean that a method ran.
    for (const auto& line : fake->log) EXPECT_EQ(line.rfind("Call", 0), std::string::npos) << line;
}

TEST_F(TestHostCalls, ProceduresGoThroughCallAsProc) {
    // Poke has no return value, so the host must choose CallAsProc, and hasRetVal stays false
    // although the call was made.
    CallResult r = host.callMethod("Poke", {MakeString(host.memory(), "x")});
    EXPECT_TRUE(r.called);
    EXPECT_FALSE(r.hasRetVal);
    EXPECT_EQ(fake->log, std::vector<std::string>{"CallAsProc 1 [PWSTR \"x\"]"});
}

TEST_F(TestHostCalls, PropertiesAndNamesHandedToTheHostAreCopiedAndFreed) {
    CallResult r = host.getProperty("Text");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.value.utf8(), "prop");
    r = host.setProperty("Text", MakeString(host.memory(), "new"));
    EXPECT_TRUE(r.ok);
    // The refusals must come before the component is asked, so the log below has no line for
    // property 1. The text meant for it still has to be freed.
    EXPECT_FALSE(host.getProperty("Locked").called);
    EXPECT_FALSE(host.setProperty("Locked", MakeString(host.memory(), "no")).called);
    EXPECT_EQ(host.methodName(0, 0), std::optional<std::string>("Sum"));
    // A null name becomes nullopt and not an empty text.
    EXPECT_EQ(host.methodName(1, 0), std::nullopt);
    EXPECT_EQ(host.propName(0, 1), std::optional<std::string>("Text"));
    const std::vector<std::string> expected = {"GetPropVal 0", "SetPropVal 0 PWSTR \"new\""};
    EXPECT_EQ(fake->log, expected);
}

// The shared call by name, as tarvo-host uses it: arguments left out between given ones, a
// value wanted from a procedure.
TEST_F(TestHostCalls, LeftOutArgumentsAskForTheirDefaultsAndAProcedureGivesNoValue) {
    MethodRequests requests(*host.raw(), host.memory());
    CallOptions options;
    // The second argument is marked as left out, so the empty record in its place is replaced by
    // the default 10. The third is missing at the end and gets its default as well, hence 1 + 10 =
    // 11.
    options.leftOut = {false, true};
    MethodCall call = CallMethodByName(requests, "Sum", HostRecords(host.memory(), {MakeI4(1), MakeEmpty()}), options);
    EXPECT_TRUE(call.called());
    EXPECT_EQ(call.value.i4(), 11);
    // Clears leftOut, which belongs to the call of Sum and would otherwise carry over to Poke.
    options = CallOptions();
    options.valueWanted = true;
    call = CallMethodByName(requests, "Poke", HostRecords(host.memory(), {MakeString(host.memory(), "x")}), options);
    // The call stops once it is known that Poke returns nothing; the log below has no CallAsProc
    // line, so the procedure did not run.
    EXPECT_EQ(call.stop, MethodCall::Stop::NoValue);
    const std::vector<std::string> expected = {
        "GetParamDefValue 0 1",
        "GetParamDefValue 0 2",
        "CallAsFunc 0 [I4 1] [I4 10] [PWSTR \"d\"]",
    };
    EXPECT_EQ(fake->log, expected);
}

// A host that checks for messages after each request may leave the call there by throwing:
// the arguments, the defaults the component made and the result still go back.
TEST_F(TestHostCalls, ACallLeftAfterAnyRequestLeavesNoBlockBehind) {
    // A type of its own, so the catch below takes nothing but the exception thrown by this test.
    struct Left {};
    const struct {
        const char* method;
        bool textArgument;
        // Sum with one argument needs 1 + 1 + 2 defaults + 1 + 1 = 6 requests. Poke has its
        // argument and asks for no default, which makes 4.
        int requests;  // FindMethod, GetNParams, each default, HasRetVal, the call
    } cases[] = {
        {"Sum", false, 6},
        {"Poke", true, 4},
    };
    for (const auto& c : cases) {
        // The round after the last request never throws. It checks that the call then ends
        // normally, and so that the counts in the table are not too low.
        for (int leaveAt = 1; leaveAt <= c.requests + 1; ++leaveAt) {
            int made = 0;
            CallOptions options;
            options.afterEachRequest = [&] {
                if (++made == leaveAt) throw Left{};
            };
            MethodRequests requests(*host.raw(), host.memory());
            // Poke gets a text so that an argument block is at stake; with Sum, the block at stake
            // is the default "d" made by the component.
            HostRecords args(host.memory(), {c.textArgument ? MakeString(host.memory(), "x") : MakeI4(1)});
            bool left = false;
            try {
                CallMethodByName(requests, c.method, std::move(args), options);
            } catch (const Left&) {
                left = true;
            }
            EXPECT_EQ(left, leaveAt <= c.requests) << c.method << " left after request " << leaveAt;
            EXPECT_EQ(host.memory().liveBlocks(), 0u) << c.method << " left after request " << leaveAt;
        }
    }
}

TEST(TestHostLibrary, AMissingLibraryIsReportedAndItsExportsGiveFailureValues) {
    AddInLibrary lib("/nonexistent/libNothing.so");
    EXPECT_FALSE(lib.loaded());
    EXPECT_NE(lib.error().find("libNothing"), std::string::npos) << lib.error();
    IComponentBase* slot = nullptr;
    // Calls through a library that did not load must return failure values instead of jumping
    // through missing function pointers.
    EXPECT_EQ(lib.GetClassNames(), nullptr);
    EXPECT_EQ(lib.GetClassObject(u"CAddInNative", &slot), 0);
    EXPECT_EQ(lib.DestroyObject(&slot), -1);
    HostComponent host(lib);
    EXPECT_FALSE(host.create());
    EXPECT_EQ(host.destroy(), -1);
    // The argument was allocated for a call that cannot happen, and the host must free it even
    // without a component.
    EXPECT_FALSE(host.callMethod("Sum", {MakeString(host.memory(), "x")}).called);
    EXPECT_EQ(host.memory().liveBlocks(), 0u);
}

}  // namespace
