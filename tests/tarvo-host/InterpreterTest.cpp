// Interpreter tests against a scripted fake component: calls resolved as the host resolves
// them, errors that stop or are caught, and values as the host sends them.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>
#include <sstream>

#include "HostText.h"
#include "Interpreter.h"
#include "Parser.h"
#include "ScriptValues.h"
#include "TraceText.h"
#include "TrackingMemoryManager.h"

using namespace tarvohost;

namespace {

// Runs short scripts through the parser, the Interpreter and the ComponentDriver against a
// component laid out by the test, then checks what was printed, what was reported and which calls
// were made. A test adds methods or properties to the fake, calls the fixture's run() and compares
// out, err and the fake's log. Script output and the component's messages go to out, while errors
// that end a statement go to err with file, line and column. The log shows whether a bad call was
// stopped before the component or reached it.
struct FakeMethod {
    std::string name;
    long params = 0;
    // Keys count from zero, as in GetParamDefValue; a parameter without an entry makes that method
    // answer false.
    std::map<long, HostValue> defaults;  // parameters that have one
    bool function = false;
    // What CallAsProc and CallAsFunc return after the body has run; false stands for a call that
    // fails without sending any message.
    bool answer = true;
    // May be left empty: the call then gives an empty HostValue.
    std::function<HostValue(const std::vector<HostValue>&)> body;
};

// The two flags are only what the fake answers when asked. GetPropVal and SetPropVal do not
// enforce them, so a forbidden write would succeed here and show only in the log.
struct FakeProperty {
    std::string name;
    bool readable = true;
    bool writable = true;
    HostValue value;
};

// A component whose methods and properties a test lays out; it logs every call it gets.
class FakeComponent : public IComponentBase {
public:
    explicit FakeComponent(IMemoryManager& alloc) : alloc_(alloc) {}

    // The position in the vector is the number the host gets from FindMethod, so the order in
    // which a test adds methods decides the numbers it expects in the log, such as "CallAsProc 1"
    // for the second one.
    std::vector<FakeMethod> methods;
    std::vector<FakeProperty> properties;
    // In call order. GetNParams, HasRetVal and IsPropReadable leave no entry, which matters to a
    // test that compares the whole log.
    std::vector<std::string> log;

    // Matching by prefix lets "CallAs" stand for both CallAsProc and CallAsFunc, so one check
    // proves that no call of either kind was made.
    bool called(const std::string& prefix) const {
        for (const auto& l : log)
            if (l.rfind(prefix, 0) == 0) return true;
        return false;
    }

    bool Init(void*) override { return true; }
    bool setMemManager(void*) override { return true; }
    long GetInfo() override { return 2000; }
    void Done() override {}
    bool RegisterExtensionAs(WCHAR_T**) override { return false; }
    void SetLocale(const WCHAR_T*) override {}

    long GetNProps() override { return long(properties.size()); }
    // Compares names exactly, letter case included; -1 tells the host that there is no such
    // property.
    long FindProp(const WCHAR_T* name) override {
        log.push_back("FindProp " + FromHostText(name));
        for (std::size_t i = 0; i < properties.size(); ++i)
            if (properties[i].name == FromHostText(name)) return long(i);
        return -1;
    }
    const WCHAR_T* GetPropName(long, long) override { return nullptr; }
    // The record is made with alloc_, so whatever it allocates has to be freed by the receiving
    // side for the block count in TearDown to come out at zero.
    bool GetPropVal(const long n, tVariant* v) override {
        log.push_back("GetPropVal " + std::to_string(n));
        *v = ToRecord(alloc_, properties[std::size_t(n)].value);
        return true;
    }
    // Keeps a copy as a HostValue, so a later GetPropVal gives back what the script wrote without
    // relying on the caller's record.
    bool SetPropVal(const long n, tVariant* v) override {
        log.push_back("SetPropVal " + std::to_string(n) + " " + TraceValue(*v));
        properties[std::size_t(n)].value = CopyVariant(*v);
        return true;
    }
    bool IsPropReadable(const long n) override { return properties[std::size_t(n)].readable; }
    bool IsPropWritable(const long n) override {
        log.push_back("IsPropWritable " + std::to_string(n));
        return properties[std::size_t(n)].writable;
    }

    long GetNMethods() override { return long(methods.size()); }
    long FindMethod(const WCHAR_T* name) override {
        log.push_back("FindMethod " + FromHostText(name));
        for (std::size_t i = 0; i < methods.size(); ++i)
            if (methods[i].name == FromHostText(name)) return long(i);
        return -1;
    }
    const WCHAR_T* GetMethodName(const long, const long) override { return nullptr; }
    long GetNParams(const long n) override { return methods[std::size_t(n)].params; }
    // Logs before looking, so a question about a missing default is visible too.
    bool GetParamDefValue(const long n, const long p, tVariant* v) override {
        log.push_back("GetParamDefValue " + std::to_string(n) + " " + std::to_string(p));
        const auto& d = methods[std::size_t(n)].defaults;
        const auto it = d.find(p);
        if (it == d.end()) return false;
        *v = ToRecord(alloc_, it->second);
        return true;
    }
    bool HasRetVal(const long n) override { return methods[std::size_t(n)].function; }
    // The null result makes run() drop whatever the body gives.
    bool CallAsProc(const long n, tVariant* params, const long count) override {
        log.push_back("CallAsProc " + std::to_string(n) + " " + List(params, count));
        return run(n, params, count, nullptr);
    }
    bool CallAsFunc(const long n, tVariant* result, tVariant* params, const long count) override {
        log.push_back("CallAsFunc " + std::to_string(n) + " " + List(params, count));
        return run(n, params, count, result);
    }

private:
    // Gives the form the tests expect, for example "[I4 1, I4 10]", or "[]" for no arguments, in
    // which case params is not touched.
    static std::string List(tVariant* params, long count) {
        std::string out = "[";
        for (long i = 0; i < count; ++i) out += (i ? ", " : "") + TraceValue(params[i]);
        return out + "]";
    }
    // Shared by both kinds of call. The arguments are copied into HostValues before the body sees
    // them, and the result is written even when the answer is false. A body must not add to
    // methods: m refers into that vector, and growing it could leave the reference dangling.
    bool run(long n, tVariant* params, long count, tVariant* result) {
        const FakeMethod& m = methods[std::size_t(n)];
        std::vector<HostValue> args;
        for (long i = 0; i < count; ++i) args.push_back(CopyVariant(params[i]));
        const HostValue r = m.body ? m.body(args) : HostValue();
        if (result) *result = ToRecord(alloc_, r);
        return m.answer;
    }

    IMemoryManager& alloc_;
};

HostValue I4(int32_t v) { return CopyVariant(MakeI4(v)); }
HostValue R8(double v) { return CopyVariant(MakeR8(v)); }

class InterpreterTest : public ::testing::Test {
protected:
    // Runs while the fixture's members still exist but after each Interpreter, local to run(), has
    // gone; a block still counted here was not given back by the end of the script.
    void TearDown() override { EXPECT_EQ(memory.liveBlocks(), 0u); }

    // Each call gets a new Interpreter, but the driver, services, fake and both streams are
    // shared, so output of several runs in one test adds up unless the test clears it. The file
    // name set here is the "t.host" that opens each expected error.
    bool run(const std::string& source, bool keepGoing = false, bool interactive = false) {
        RunOptions options;
        options.fileName = "t.host";
        options.keepGoing = keepGoing;
        Interpreter interpreter(driver, services, console, options);
        ParseOptions parse;
        parse.allowBareExpressions = interactive;
        return interpreter.run(ParseScript(source, parse));
    }

    // A method body that reports an exception the way the component does: code 1006.
    std::function<HostValue(const std::vector<HostValue>&)> raising(const char* text) {
        // The call itself still answers true, since the fake's answer is set separately; the
        // interpreter can learn of the failure only from the message that reached services during
        // the call.
        return [this, text](const std::vector<HostValue>&) {
            const std::u16string source = u"TarvoNative", description = ToHostText(text);
            services.AddError(1006, source.c_str(), description.c_str(), 0);
            return HostValue();
        };
    }

    // The order of these members matters: each is built from ones above it (console from the
    // streams, driver from fake, memory and console), and they are destroyed in reverse.
    TrackingMemoryManager memory;
    std::ostringstream out, err;
    Console console{out, err};
    ScriptServices services{console, false, &memory};
    FakeComponent fake{memory};
    ComponentDriver driver{fake, memory, console, false};
};

// at() throws when fewer than two arguments arrive, so a default that was not filled in cannot
// pass unnoticed.
HostValue AddBoth(const std::vector<HostValue>& a) { return Combine(a.at(0), '+', a.at(1)); }

TEST_F(InterpreterTest, MissingTrailingArgumentsComeFromTheirDefaults) {
    // The default belongs to index 1, the second parameter: 1 + 10 gives 11.
    fake.methods.push_back({"Add", 2, {{1, I4(10)}}, true, true, AddBoth});
    EXPECT_TRUE(run("x = AddIn.Add(1); Message(x);"));
    EXPECT_EQ(out.str(), "11\n");
    EXPECT_TRUE(fake.called("GetParamDefValue 0 1"));
    EXPECT_TRUE(fake.called("CallAsFunc 0 [I4 1, I4 10]"));
}

TEST_F(InterpreterTest, LeftOutMiddleArgumentAsksForItsOwnDefault) {
    fake.methods.push_back({"Add", 2, {{0, I4(7)}}, true, true, AddBoth});
    EXPECT_TRUE(run("Message(AddIn.Add(, 5));"));
    EXPECT_EQ(out.str(), "12\n");
    EXPECT_TRUE(fake.called("GetParamDefValue 0 0"));
    // The second argument was given, so its default must not be asked for.
    EXPECT_FALSE(fake.called("GetParamDefValue 0 1"));
}

TEST_F(InterpreterTest, TooManyArgumentsNeverReachTheComponent) {
    fake.methods.push_back({"Add", 2, {}, true, true, AddBoth});
    EXPECT_FALSE(run("Message(AddIn.Add(1, 2, 3));"));
    EXPECT_FALSE(fake.called("CallAs"));
    // Column 25 is the 3, the first argument beyond the two allowed.
    EXPECT_EQ(err.str(), "t.host:1:25: error: AddIn.Add takes 2 arguments, 3 given\n");
}

TEST_F(InterpreterTest, NegativeParameterCountIsAnErrorAtTheMethodName) {
    // A call without arguments has no argument position to point at.
    fake.methods.push_back({"Odd", -1, {}, true, true, nullptr});
    EXPECT_FALSE(run("AddIn.Odd();"));
    EXPECT_FALSE(fake.called("CallAs"));
    EXPECT_EQ(err.str(), "t.host:1:7: error: AddIn.Odd takes -1 arguments, 0 given\n");
}

TEST_F(InterpreterTest, LeftOutArgumentWithoutDefaultIsAnErrorBeforeTheCall) {
    fake.methods.push_back({"Add", 2, {}, true, true, AddBoth});
    EXPECT_FALSE(run("Message(AddIn.Add(1));"));
    EXPECT_FALSE(fake.called("CallAs"));
    // The message counts arguments from one, so argument 2 is the parameter with index 1.
    EXPECT_NE(err.str().find("argument 2 of AddIn.Add is left out and has no default"), std::string::npos);
}

TEST_F(InterpreterTest, HasRetValChoosesCallAsFuncOrCallAsProc) {
    fake.methods.push_back({"Func", 0, {}, true, true, [](auto&) { return I4(1); }});
    fake.methods.push_back({"Proc", 0, {}, false, true, nullptr});
    // A function called as a statement still goes through CallAsFunc, its result unused.
    EXPECT_TRUE(run("AddIn.Func(); AddIn.Proc();"));
    // Before its first call tarvo-host asks where the component's log is (this one cannot tell).
    EXPECT_EQ(fake.log, (std::vector<std::string>{"FindMethod PythonEvaluate", "FindMethod Func", "CallAsFunc 0 []",
                                                  "FindMethod Proc", "CallAsProc 1 []"}));
}

TEST_F(InterpreterTest, InteractiveCallAloneShowsWhatAFunctionGives) {
    fake.methods.push_back({"Func", 0, {}, true, true, [](auto&) { return I4(7); }});
    fake.methods.push_back({"Proc", 0, {}, false, true, nullptr});
    EXPECT_TRUE(run("AddIn.Func(); AddIn.Proc(); AddIn.Func() * 2", false, true));
    // The procedure shows nothing; the last expression is 7 * 2.
    EXPECT_EQ(out.str(), "7\n14\n");
    EXPECT_TRUE(fake.called("CallAsProc 1"));
}

TEST_F(InterpreterTest, ProcedureInAnExpressionIsAnErrorAndIsNotCalled) {
    fake.methods.push_back({"Proc", 0, {}, false, true, nullptr});
    EXPECT_FALSE(run("x = AddIn.Proc();"));
    EXPECT_FALSE(fake.called("CallAs"));
    // Whether it is a function has to be settled before the call, or the procedure's effects would
    // happen although the script is wrong.
    EXPECT_EQ(err.str(), "t.host:1:11: error: AddIn.Proc is a procedure and gives no value\n");
}

// Member errors point at the member's name, past "AddIn."; operator errors point at the start of
// the left operand, column 5, and not at the operator.
TEST_F(InterpreterTest, UnknownMembersAreNamedWithTheirPosition) {
    const struct {
        const char* source;
        const char* error;
    } cases[] = {
        {"AddIn.Nope();", "t.host:1:7: error: the component has no method 'Nope'\n"},
        {"x = AddIn.Nope;", "t.host:1:11: error: the component has no property 'Nope'\n"},
        {"\n  AddIn.Nope = 1;", "t.host:2:9: error: the component has no property 'Nope'\n"},
        {"Message(y);", "t.host:1:9: error: variable 'y' is not defined\n"},
        {"x = \"a\" - 1;", "t.host:1:5: error: cannot apply '-' to PWSTR \"a\" and I4 1\n"},
        {"x = 1 / 0;", "t.host:1:5: error: division by zero\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        // The stream is shared by all the runs, so the previous case's error has to go first.
        err.str("");
        EXPECT_FALSE(run(c.source));
        EXPECT_EQ(err.str(), c.error);
    }
}

TEST_F(InterpreterTest, ErrorMessageDuringACallStopsTheScriptAtItsLine) {
    fake.methods.push_back({"Fail", 0, {}, false, true, raising("ZeroDivisionError: division by zero")});
    EXPECT_FALSE(run("Message(\"before\");\nAddIn.Fail();\nMessage(\"after\");"));
    // The component's message is printed as it arrives, separately from the interpreter's own
    // error in err.
    EXPECT_EQ(out.str(), "before\nerror (TarvoNative): ZeroDivisionError: division by zero\n");
    EXPECT_EQ(err.str(), "t.host:2:7: error: AddIn.Fail: ZeroDivisionError: division by zero\n");
}

TEST_F(InterpreterTest, KeepGoingReportsEachFailedStatementAndRunsTheRest) {
    fake.methods.push_back({"Fail", 0, {}, false, true, raising("ValueError: bad")});
    // Going on does not turn the run into a success: it still answers false.
    EXPECT_FALSE(run("AddIn.Fail();\nMessage(\"after\");\nAddIn.Fail();", true));
    EXPECT_EQ(out.str(), "error (TarvoNative): ValueError: bad\nafter\nerror (TarvoNative): ValueError: bad\n");
    EXPECT_EQ(err.str(),
              "t.host:1:7: error: AddIn.Fail: ValueError: bad\nt.host:3:7: error: AddIn.Fail: ValueError: bad\n");
}

TEST_F(InterpreterTest, CallAnsweringFalseStopsTheScript) {
    fake.methods.push_back({"Quiet", 0, {}, true, false, nullptr});
    EXPECT_FALSE(run("x = AddIn.Quiet();\nMessage(\"after\");"));
    EXPECT_EQ(out.str(), "");
    // With no message to quote, the error names the call that answered false.
    EXPECT_EQ(err.str(), "t.host:1:11: error: AddIn.Quiet: the call failed (CallAsFunc answered false)\n");
}

TEST_F(InterpreterTest, TryCatchesTheErrorAndErrorDescriptionTellsIt) {
    fake.methods.push_back({"Fail", 0, {}, false, true, raising("KeyError: 'k'")});
    EXPECT_TRUE(
        run("Try\n AddIn.Fail();\n Message(\"skipped\");\nExcept\n Message(\"caught \" + ErrorDescription());\n"
            "EndTry;\nMessage(\"after\");"));
    // Catching does not hide the component's message, which was printed during the call.
    // ErrorDescription() gives the error without file and position.
    EXPECT_EQ(out.str(), "error (TarvoNative): KeyError: 'k'\ncaught AddIn.Fail: KeyError: 'k'\nafter\n");
    EXPECT_EQ(err.str(), "");
}

TEST_F(InterpreterTest, ErrorInsideExceptPropagatesToTheOuterTry) {
    fake.methods.push_back({"Fail", 0, {}, false, true, raising("E: inner")});
    EXPECT_TRUE(run("Try Try AddIn.Fail(); Except x = y; EndTry; Except Message(ErrorDescription()); EndTry;"));
    // The outer Try sees the newer error, raised inside the inner Except, and not the one already
    // caught.
    EXPECT_EQ(out.str(), "error (TarvoNative): E: inner\nvariable 'y' is not defined\n");
}

TEST_F(InterpreterTest, ReadOnlyPropertyIsNeverWritten) {
    fake.properties.push_back({"Total", true, false, I4(3)});
    EXPECT_FALSE(run("AddIn.Total = 5;"));
    EXPECT_FALSE(fake.called("SetPropVal"));
    EXPECT_EQ(err.str(), "t.host:1:7: error: property AddIn.Total is read-only\n");
}

TEST_F(InterpreterTest, PropertiesAreWrittenAndReadBackWithTheirText) {
    fake.properties.push_back({"Title", true, true, HostValue()});
    EXPECT_TRUE(run("AddIn.Title = \"Привет\"; Message(AddIn.Title + \"!\");"));
    EXPECT_EQ(out.str(), "Привет!\n");
    EXPECT_TRUE(fake.called("SetPropVal 0 PWSTR \"Привет\""));
}

TEST_F(InterpreterTest, NumbersTravelAsTheHostSendsThem) {
    // A whole value that came back as a double goes out again as a 32-bit integer.
    fake.methods.push_back({"Three", 0, {}, true, true, [](auto&) { return R8(3.0); }});
    // Added second, so it is method 1 in the log lines below.
    fake.methods.push_back({"Echo", 1, {}, true, true, [](auto& a) { return a.at(0); }});
    EXPECT_TRUE(
        run("Message(AddIn.Echo(AddIn.Three())); Message(AddIn.Echo(0.5)); Message(AddIn.Echo(1 / 4));"
            "Message(AddIn.Echo(3000000000));"));
    EXPECT_TRUE(fake.called("CallAsFunc 1 [I4 3]"));
    EXPECT_TRUE(fake.called("CallAsFunc 1 [R8 0.5]"));
    EXPECT_TRUE(fake.called("CallAsFunc 1 [R8 0.25]"));
    // 3000000000 is above 2147483647, the largest 32-bit integer, so it travels as a double. The
    // trace shortens it to 3e+09, while Message writes all its digits.
    EXPECT_TRUE(fake.called("CallAsFunc 1 [R8 3e+09]"));
    EXPECT_EQ(out.str(), "3\n0.5\n0.25\n3000000000\n");
}

TEST_F(InterpreterTest, DatesTravelAsCalendarTime) {
    fake.methods.push_back({"Echo", 1, {}, true, true, [](auto& a) { return a.at(0); }});
    EXPECT_TRUE(run("Message(AddIn.Echo('20130517102030'));"));
    EXPECT_TRUE(fake.called("CallAsFunc 0 [TM 2013-05-17 10:20:30]"));
    EXPECT_EQ(out.str(), "2013-05-17 10:20:30\n");
}

TEST_F(InterpreterTest, FarCalendarTimeFromTheComponentIsShownAsItsFields) {
    // Without tracing the value is put into words once, by Message.
    HostValue far = CopyVariant(MakeTm(2013, 5, 17, 10, 20, 30));
    // tm_year counts from 1900, so the year shown is 2147483647 + 1900 = 2147485547, more than an
    // int holds; the sum has to be made in a wider type.
    far.scalar.tmVal.tm_year = std::numeric_limits<int>::max();
    fake.methods.push_back({"Far", 0, {}, true, true, [far](auto&) { return far; }});
    EXPECT_TRUE(run("Message(AddIn.Far());"));
    EXPECT_EQ(out.str(), "2147485547-05-17 10:20:30\n");
}

TEST_F(InterpreterTest, VariablesAndKeywordsIgnoreLetterCase) {
    // Covers Cyrillic as well as Latin letters, for variables, the built-in call and the constant.
    EXPECT_TRUE(run("Счёт = 1; MESSAGE(счёт); сообщить(ИСТИНА); message(undefined);"));
    EXPECT_EQ(out.str(), "1\nTrue\nUndefined\n");
}

TEST_F(InterpreterTest, ScriptsNestedAsDeepAsTheParserAllowsRunToTheEnd) {
    const int k = kMaxNesting;
    std::string sum = "1", tries, excepts;
    for (int i = 0; i < k; ++i) {
        sum += "+1";
        tries += "Try ";
        excepts += " Except EndTry;";
    }
    // Four constructs, each repeated to the limit: brackets, minus signs, additions and nested Try
    // blocks.
    const std::string source = "Message(" + std::string(k, '(') + "7" + std::string(k, ')') + ");\n" + "Message(" +
                               std::string(k, '-') + "7);\n" + "Message(" + sum + ");\n" + tries +
                               "Message(\"inside\");" + excepts;
    EXPECT_TRUE(run(source));
    // An even number of minus signs cancels out, an odd one leaves -7; the sum is the first 1 plus
    // k more.
    EXPECT_EQ(out.str(), "7\n" + std::string(k % 2 ? "-7" : "7") + "\n" + std::to_string(k + 1) + "\ninside\n");
    EXPECT_EQ(err.str(), "");
}

TEST_F(InterpreterTest, AChainOfOperationsRunsLeftToRightHoweverLong) {
    std::string sum = "1", mixed = "100";
    // Starts at 1 because sum already holds one term, which makes 200000 terms in all.
    for (int i = 1; i < 200000; ++i) sum += "+1";
    for (int i = 0; i < 300; ++i) mixed += "-1+2*3/3";  // each step adds 1
    EXPECT_TRUE(run("Message(" + sum + ");\nMessage(" + mixed + ");\nMessage(10 - 2 - 3);\nMessage(8 / 2 / 2);"));
    // 100 + 300 steps of 1 is 400. The last two tell the grouping: from the right, 10 - 2 - 3
    // would give 11 and 8 / 2 / 2 would give 8.
    EXPECT_EQ(out.str(), "200000\n400\n5\n2\n");
    EXPECT_EQ(err.str(), "");
}

TEST(ScriptValuesText, CalendarTimeShowsEveryFieldAsItStands) {
    // A component may send any int in a field; the text shows it rather than a wrapped value.
    const auto at = [](int year, int month, int day, int hour, int minute, int second) {
        return CopyVariant(MakeTm(year, month, day, hour, minute, second));
    };
    // farMonth is copied before the year is changed below, so it keeps 2013 and has only its month
    // out of range.
    HostValue farYear = at(2013, 5, 17, 10, 20, 30), farMonth = farYear;
    farYear.scalar.tmVal.tm_year = std::numeric_limits<int>::max();
    // tm_mon counts from zero, so the month shown is one more, 2147483648, again beyond an int.
    farMonth.scalar.tmVal.tm_mon = std::numeric_limits<int>::max();
    const struct {
        HostValue value;
        const char* text;
    } cases[] = {
        {at(2013, 5, 17, 10, 20, 30), "2013-05-17 10:20:30"},
        {at(1, 1, 1, 0, 0, 0), "0001-01-01 00:00:00"},
        {farYear, "2147485547-05-17 10:20:30"},
        {farMonth, "2013-2147483648-17 10:20:30"},
    };
    for (const auto& c : cases) EXPECT_EQ(ShowValue(c.value), c.text);
}

TEST(ScriptServicesMessages, EachCodeIsShownAsTheHostShowsIt) {
    std::ostringstream out, err;
    Console console(out, err);
    TrackingMemoryManager memory;
    ScriptServices services(console, false, &memory);
    const struct {
        unsigned short code;
        const char16_t* source;
        const char16_t* text;
    } cases[] = {
        {1001, u"Python", u"hello"},
        {1001, u"Python", u""},  // print()'s own line end
        {1006, u"TarvoNative", u"ValueError: x"},
        {1003, u"Calc", u"important"},
    };
    for (const auto& c : cases) services.AddError(c.code, c.source, c.text, 0);
    // The empty text adds no blank line, and code 1003 is shown with its number and source.
    EXPECT_EQ(out.str(), "hello\nerror (TarvoNative): ValueError: x\nmessage 1003 (Calc): important\n");
    // Only the 1006 message counts as an error. Taking the errors also empties the list, so one
    // call's errors are not blamed on the next.
    ASSERT_EQ(services.takeErrors().size(), 1u);
    EXPECT_TRUE(services.takeErrors().empty());
}

}  // namespace
