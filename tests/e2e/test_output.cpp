// Python's standard output and error streams arrive at the host as messages from "Python":
// at the host of the component being called, or, for other threads, of the component handed
// over last that is still there.
#include "test_bridge_support.h"

#include <memory>
#include <thread>

namespace {

using namespace bridge_test;

struct OutputCase {
    const char* name;
    const char* code;
    unsigned short code_;  // the message code every write carries
    std::vector<std::string> texts;
};

const OutputCase kOutputCases[] = {
    {"PrintOfOneValueIsTwoMessages", "print('one')", 1001, {"one", ""}},
    {"PrintOfTwoValuesIsFourMessages", "print('a', 2)", 1001, {"a", " ", "2", ""}},
    {"LineBreaksAroundATextAreStrippedInnerOnesKept",
     "import sys\nsys.stdout.write('\\n\\r in\\nner \\r\\n')",
     1001,
     {" in\nner "}},
    {"FlushingIsAccepted", "print('f', flush=True)", 1001, {"f", ""}},
    {"StandardErrorIsCode1006", "import sys\nprint('oops', file=sys.stderr)", 1006, {"oops", ""}},
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

class Output : public ComponentTest, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(Output, BecomesOneHostMessagePerWrite) {
    const OutputCase& c = GetParam();
    ASSERT_TRUE(Exec(c.code).ok);
    std::vector<std::string> texts;
    for (const HostMessage& m : services().messages()) {
        EXPECT_EQ(m.code, c.code_);
        EXPECT_EQ(m.source, "Python");
        EXPECT_EQ(m.scode, 0);
        texts.push_back(m.description);
    }
    EXPECT_EQ(texts, c.texts);
}

INSTANTIATE_TEST_SUITE_P(Writes, Output, ::testing::ValuesIn(kOutputCases),
                         [](const ::testing::TestParamInfo<OutputCase>& info) { return info.param.name; });

class OutputOfWarnings : public ComponentTest {};

TEST_F(OutputOfWarnings, AWarningIsLoggedAndReachesTheHostAsAMessageThatIsNoError) {
    const char* const warnings[] = {"warnings.warn('careful_marker_5e')",
                                    "warnings.warn('deprecated_marker_5f', FutureWarning)"};
    for (const char* warn : warnings) {
        services().clearMessages();
        ASSERT_TRUE(Exec(std::string("import warnings\nwarnings.simplefilter('always')\n") + warn).ok) << warn;
        ASSERT_EQ(services().messages().size(), 1u) << warn;
        const HostMessage m = services().messages()[0];
        EXPECT_EQ(m.code, 1002) << warn;  // not 1006: the host's call does not fail
        EXPECT_EQ(m.source, "Python");
        EXPECT_NE(m.description.find("Warning: "), std::string::npos) << m.description;
    }
    EXPECT_TRUE(LogContains("WARNING  ["));
    EXPECT_TRUE(LogContains("UserWarning: careful_marker_5e"));
    EXPECT_TRUE(LogContains("FutureWarning: deprecated_marker_5f"));
}

class OutputOfUnraisable : public ComponentTest {};

TEST_F(OutputOfUnraisable, ReportsArriveAsPythonErrors) {
    // A finaliser that raises is reported by the interpreter itself, through sys.stderr.
    ASSERT_TRUE(Exec("class Dying:\n"
                     "    def __del__(self):\n"
                     "        raise RuntimeError('finaliser_marker_0b')\n"
                     "Dying()")
                    .ok);
    const std::string report = PythonErrorText(services());
    EXPECT_NE(report.find("finaliser_marker_0b"), std::string::npos) << report;
    EXPECT_TRUE(RelayedErrors(services()).empty());
}

// What a component's host was shown as Python's standard output.
std::vector<std::string> Printed(const RecordingAddInDefBase& s) {
    std::vector<std::string> out;
    for (const HostMessage& m : MessagesFrom(s, 1001, "Python")) out.push_back(m.description);
    return out;
}

// This test's component and more of them, created after it (so the last one's hand-over ran
// last), each in a scope of its own.
class OutputOfManyComponents : public ComponentTest {
protected:
    void TearDown() override {
        for (auto& c : others_) {
            if (c->alive()) {
                EXPECT_EQ(c->destroy(), 0);
            }
            EXPECT_EQ(c->memory().liveBlocks(), 0u);
        }
        others_.clear();
        ComponentTest::TearDown();
    }
    void CreateOthers(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            others_.push_back(std::make_unique<HostComponent>(lib_));
            ASSERT_TRUE(others_.back()->create());
            ASSERT_TRUE(others_.back()->callMethod("SwitchScope", {MakeString(others_.back()->memory(), "Output")}).ok);
        }
    }
    // Every component: this test's first, then the others in the order they were made.
    std::vector<HostComponent*> All() {
        std::vector<HostComponent*> all{&comp_};
        for (auto& c : others_) all.push_back(c.get());
        return all;
    }
    static CallResult ExecIn(HostComponent& c, const std::string& code) {
        return c.callMethod("PythonExecute", {MakeString(c.memory(), code)});
    }
    void ClearAll() {
        for (HostComponent* c : All()) c->services().clearMessages();
    }
    std::vector<std::unique_ptr<HostComponent>> others_;
};

// Each component's prints and conversion reports, made during its own calls, reach its own
// host, also after the component handed over last has gone.
TEST_F(OutputOfManyComponents, OutputDuringACallReachesTheCalledComponentsHost) {
    CreateOthers(7);
    auto expectOwn = [&](const std::string& when) {
        ClearAll();
        const std::vector<HostComponent*> all = All();
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (!all[i]->alive()) continue;
            ASSERT_TRUE(ExecIn(*all[i], "import sys\nsys.stdout.write('component " + std::to_string(i) + "')").ok);
            // A value the host cannot hold: an empty result and a report on standard error.
            EXPECT_TRUE(all[i]->callMethod("PythonEvaluate", {MakeString(all[i]->memory(), "2**31")}).ok);
        }
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (!all[i]->alive()) continue;
            const std::string at = when + ", component " + std::to_string(i);
            EXPECT_EQ(Printed(all[i]->services()), std::vector<std::string>{"component " + std::to_string(i)}) << at;
            EXPECT_NE(PythonErrorText(all[i]->services()).find("OverflowError"), std::string::npos)
                << at << ": " << PythonErrorText(all[i]->services());
        }
    };
    expectOwn("all there");
    ASSERT_EQ(others_.back()->destroy(), 0);
    expectOwn("after the last one handed over was destroyed");
}

// Host threads calling their components at the same moment: each host hears only its own.
TEST_F(OutputOfManyComponents, OutputOfHostThreadsCallingAtOnceReachesEachOnesOwnHost) {
    CreateOthers(3);
    ASSERT_TRUE(Prepare("import sys\nkept_interval = sys.getswitchinterval()\nsys.setswitchinterval(1e-6)"));
    const std::vector<HostComponent*> all = All();
    constexpr int kCalls = 100;
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < all.size(); ++i) {
        threads.emplace_back([&, i] {
            for (int k = 0; k < kCalls; ++k)
                ExecIn(*all[i], "import sys\nsys.stdout.write('thread " + std::to_string(i) + "')");
        });
    }
    for (auto& t : threads) t.join();
    std::vector<std::vector<std::string>> heard;
    for (HostComponent* c : all) heard.push_back(Printed(c->services()));
    ASSERT_TRUE(Prepare("sys.setswitchinterval(kept_interval)"));
    for (std::size_t i = 0; i < all.size(); ++i) {
        const std::vector<std::string>& printed = heard[i];
        EXPECT_EQ(printed.size(), static_cast<std::size_t>(kCalls)) << "component " << i;
        EXPECT_EQ(std::count(printed.begin(), printed.end(), "thread " + std::to_string(i)),
                  static_cast<long>(printed.size()))
            << "component " << i << " heard another thread";
    }
}

// A Python thread writes while no host call runs on it: to the component handed over last
// that is still there, whichever component is being called meanwhile.
TEST_F(OutputOfManyComponents, OutputOfOtherThreadsReachesTheLastComponentStillThere) {
    CreateOthers(2);
    HostComponent& last = *others_[1];
    HostComponent& middle = *others_[0];
    auto writeFromAThread = [&](const std::string& text) {
        ClearAll();
        // The host waits inside this component's call while the thread writes.
        ASSERT_TRUE(Exec("import threading, sys\n"
                         "written = threading.Event()\n"
                         "def write():\n"
                         "    sys.stdout.write('" +
                         text +
                         "')\n"
                         "    written.set()\n"
                         "threading.Thread(target=write).start()\n"
                         "assert written.wait(10)")
                        .ok);
        EXPECT_TRUE(RelayedErrors(services()).empty());
    };
    writeFromAThread("while all are there");
    EXPECT_EQ(Printed(last.services()), std::vector<std::string>{"while all are there"});
    EXPECT_TRUE(Printed(services()).empty());
    EXPECT_TRUE(Printed(middle.services()).empty());
    ASSERT_EQ(last.destroy(), 0);
    writeFromAThread("after the last one went");
    EXPECT_EQ(Printed(middle.services()), std::vector<std::string>{"after the last one went"});
    EXPECT_TRUE(Printed(services()).empty());
}

// A host that calls another component from inside a callback: the inner call's output goes to
// the inner component, and the outer call's output after it to the outer one again.
TEST_F(OutputOfManyComponents, OutputOfANestedCallGoesToTheInnerComponentThenBackToTheOuter) {
    CreateOthers(1);
    HostComponent& inner = *others_[0];
    services().setHook(HostOp::SetStatusLine, [&] { ExecIn(inner, "import sys\nsys.stdout.write('inner')"); });
    EXPECT_TRUE(
        Exec("import sys\nsys.stdout.write('before')\nEnterprise.SetStatusLine('x')\nsys.stdout.write('after')").ok);
    services().setHook(HostOp::SetStatusLine, nullptr);
    EXPECT_EQ(Printed(services()), (std::vector<std::string>{"before", "after"}));
    EXPECT_EQ(Printed(inner.services()), std::vector<std::string>{"inner"});
    EXPECT_TRUE(RelayedErrors(services()).empty());
}

}  // namespace
