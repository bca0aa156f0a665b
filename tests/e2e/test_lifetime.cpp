// The interpreter outlives its components: extension modules keep working for later ones.
#include <gtest/gtest.h>

#include <cstdlib>

#include "TestHost.h"

namespace {

class Lifetime : public ::testing::Test {
protected:
    Lifetime() : lib_(TARVO_LIBRARY_PATH) { lib_.keepLoaded(); }
    void SetUp() override { ASSERT_TRUE(lib_.loaded()) << lib_.error(); }

    // Runs statements, then evaluates an expression, in a fresh component; the component is
    // destroyed before returning.
    std::string RunInNewComponent(const std::string& statements, const std::string& expr) {
        HostComponent comp(lib_);
        EXPECT_TRUE(comp.create());
        std::string result;
        {
            tVariant code = MakeString(comp.memory(), statements);
            CallResult exec = comp.callMethod("PythonExecute", {code});
            EXPECT_TRUE(exec.ok) << exec.failure;
            tVariant text = MakeString(comp.memory(), expr);
            CallResult eval = comp.callMethod("PythonEvaluate", {text});
            EXPECT_TRUE(eval.ok) << eval.failure;
            result = eval.value.isEmpty() ? "<empty>" : eval.value.describe();
            for (const HostMessage& m : comp.services().messages())
                ADD_FAILURE() << "message " << m.code << " " << m.source << ": " << m.description;
        }
        EXPECT_EQ(comp.destroy(), 0);
        EXPECT_EQ(comp.memory().liveBlocks(), 0u);
        return result;
    }

    AddInLibrary lib_;
};

TEST_F(Lifetime, NumpyWorksInEveryComponentAfterTheFirstHasGone) {
    // Set by a build whose architecture Debian cannot give numpy beside the native one (i386).
    if (const char* why = std::getenv("TARVO_SKIP_NUMPY"))
        GTEST_SKIP() << why;
    const std::string statements = "import numpy\nx = int(numpy.arange(5).sum())";
    const std::string first = RunInNewComponent(statements, "x");
    auto isInitialized = reinterpret_cast<int (*)()>(lib_.symbol("Py_IsInitialized"));
    ASSERT_NE(isInitialized, nullptr);
    EXPECT_EQ(isInitialized(), 1) << "the interpreter must stay up with no component alive";
    const std::string second = RunInNewComponent(statements, "x");
    EXPECT_EQ(first, "I4 10");
    EXPECT_EQ(second, first);
}

TEST_F(Lifetime, ALaterComponentStartsWithFreshScopes) {
    EXPECT_EQ(RunInNewComponent("left_behind = 1", "left_behind"), "I4 1");
    EXPECT_EQ(RunInNewComponent("", "'left_behind' in globals()"), "I4 0");
}

}  // namespace
