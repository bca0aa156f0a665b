// The interpreter and the library outlive their components and the host's unload: later
// components start with fresh scopes, extension modules keep working for them.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include "test_component_support.h"

namespace {

using component_test::CountMessages;
using component_test::Evaluate;
using component_test::Execute;
using component_test::ExpectHostClean;
using component_test::ExpectWorkingComponent;
using component_test::PythonInitialized;

// Each test works on a library loaded through lib_, and all components made from it in one process
// share a single interpreter. That is why the tests can look for state left over from an earlier
// component.
class InterpreterLifetime : public ::testing::Test {
protected:
    InterpreterLifetime() : lib_(TARVO_LIBRARY_PATH) { lib_.keepLoaded(); }
    // Stops the test here when loading failed, before its body makes components from the library.
    void SetUp() override { ASSERT_TRUE(lib_.loaded()) << lib_.error(); }

    // Runs statements, then evaluates an expression, in a fresh component; the component is
    // destroyed before returning.
    std::string RunInNewComponent(const std::string& statements, const std::string& expr) {
        HostComponent comp(lib_);
        EXPECT_TRUE(comp.create());
        std::string result;
        {
            // The strings are made in the component's memory. The inner block ends the life of
            // these values and results before destroy and the check for live blocks; result is a
            // plain string declared outside, so it survives.
            tVariant code = MakeString(comp.memory(), statements);
            CallResult exec = comp.callMethod("PythonExecute", {code});
            EXPECT_TRUE(exec.ok) << exec.failure;
            tVariant text = MakeString(comp.memory(), expr);
            CallResult eval = comp.callMethod("PythonEvaluate", {text});
            EXPECT_TRUE(eval.ok) << eval.failure;
            // The description carries type and value, such as "I4 10", so callers compare both at
            // once.
            result = eval.value.isEmpty() ? "<empty>" : eval.value.describe();
            // Errors in Python code can reach the host as messages, so any message at all fails
            // the test.
            for (const HostMessage& m : comp.services().messages())
                ADD_FAILURE() << "message " << m.code << " " << m.source << ": " << m.description;
        }
        EXPECT_EQ(comp.destroy(), 0);
        EXPECT_EQ(comp.memory().liveBlocks(), 0u);
        return result;
    }

    AddInLibrary lib_;
};

TEST_F(InterpreterLifetime, InterpreterStaysUpAfterTheLastComponentAndTheNextOneStartsFresh) {
    {
        HostComponent first(lib_);
        ASSERT_TRUE(first.create());
        ExpectWorkingComponent(first, "first");
        EXPECT_EQ(PythonInitialized(lib_), 1);
        // Leaves a name in the first component's scope for the second one to look for.
        EXPECT_TRUE(Execute(first, "left_behind = 1").ok);
        EXPECT_EQ(first.destroy(), 0);
        EXPECT_FALSE(first.alive());
        ExpectHostClean(first, "first");
    }
    EXPECT_EQ(PythonInitialized(lib_), 1);

    HostComponent second(lib_);
    ASSERT_TRUE(second.create());
    ExpectWorkingComponent(second, "second");
    EXPECT_EQ(PythonInitialized(lib_), 1);
    // A new component has its own scopes: nothing of the first one's is visible.
    CallResult r = Evaluate(second, "left_behind");
    EXPECT_TRUE(r.value.isEmpty()) << r.value.describe();
    // An unknown name gives an empty value and one message with code 1006; the next evaluation
    // shows that the component still works after the error.
    EXPECT_EQ(CountMessages(second.services(), 1006, "NameError: name 'left_behind' is not defined"), 1u);
    EXPECT_EQ(Evaluate(second, "6*7").value.i4(), 42);
    EXPECT_EQ(second.destroy(), 0);
    ExpectHostClean(second, "second");
    EXPECT_EQ(PythonInitialized(lib_), 1);
}

TEST_F(InterpreterLifetime, TwoComponentsAliveAtOnceBothWork) {
    HostComponent a(lib_), b(lib_);
    ASSERT_TRUE(a.create());
    ASSERT_TRUE(b.create());
    EXPECT_NE(a.raw(), b.raw());
    ExpectWorkingComponent(a, "a");
    ExpectWorkingComponent(b, "b");
    // The same name gets a different value in each component, so a shared scope would show up as
    // "b" in both.
    EXPECT_TRUE(Execute(a, "mine = 'a'").ok);
    EXPECT_TRUE(Execute(b, "mine = 'b'").ok);
    EXPECT_EQ(Evaluate(a, "mine").value.utf8(), "a");
    EXPECT_EQ(Evaluate(b, "mine").value.utf8(), "b");
    EXPECT_EQ(a.destroy(), 0);
    // The other one is untouched by its sibling's destruction.
    EXPECT_EQ(b.raw()->GetInfo(), 2000);
    WCHAR_T* name = nullptr;
    EXPECT_TRUE(b.raw()->RegisterExtensionAs(&name));
    EXPECT_EQ(FromHostText(name), "TarvoNative");
    // The name was handed over in b's memory and is the caller's to free. FreeMemory takes the
    // address of a void pointer, hence the copy; name must not be used afterwards.
    void* p = name;
    b.memory().FreeMemory(&p);
    EXPECT_EQ(Evaluate(b, "mine").value.utf8(), "b");
    EXPECT_EQ(b.destroy(), 0);
    ExpectHostClean(a, "a");
    ExpectHostClean(b, "b");
    EXPECT_EQ(PythonInitialized(lib_), 1);
}

TEST_F(InterpreterLifetime, LibraryStaysMappedAfterTheHostUnloadsIt) {
    {
        HostComponent c(lib_);
        ASSERT_TRUE(c.create());
        EXPECT_EQ(c.destroy(), 0);
        ExpectHostClean(c);
    }
    // Taken before the unload on purpose: the same pointer is examined and called after close.
    auto names = reinterpret_cast<GetClassNamesFn>(lib_.symbol("GetClassNames"));
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(lib_.close(), 0);

    // Python objects point into the library's code: it must still be there.
    Dl_info info{};
    // dladdr returns 0 when no loaded object contains the address.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(names), &info), 0) << "the library's code was unmapped";
    EXPECT_NE(std::string(info.dli_fname).find("libTarvoNative"), std::string::npos) << info.dli_fname;
    // With RTLD_NOLOAD nothing is loaded: a handle comes back only if the library is already in
    // the process. That handle counts as a reference, so it is closed again.
    void* still = dlopen(TARVO_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(still, nullptr) << "the library is no longer loaded";
    if (still) dlclose(still);
    EXPECT_EQ(FromHostText(names()), "CAddInNative");

    // A host that loads it again finds it running, with the interpreter still up.
    AddInLibrary again(TARVO_LIBRARY_PATH);
    ASSERT_TRUE(again.loaded()) << again.error();
    EXPECT_EQ(PythonInitialized(again), 1);
    HostComponent c(again);
    ASSERT_TRUE(c.create());
    ExpectWorkingComponent(c, "after reload");
    EXPECT_EQ(Evaluate(c, "1+1").value.i4(), 2);
    EXPECT_EQ(c.destroy(), 0);
    ExpectHostClean(c);
}

TEST_F(InterpreterLifetime, NumpyWorksInEveryComponentAfterTheFirstHasGone) {
    // Set by a build whose architecture Debian cannot give numpy beside the native one (i386).
    if (const char* why = std::getenv("TARVO_SKIP_NUMPY")) GTEST_SKIP() << why;
    // The sum is 0 + 1 + 2 + 3 + 4 = 10, and int() turns numpy's own number type into a plain
    // Python integer, described as "I4 10".
    const std::string statements = "import numpy\nx = int(numpy.arange(5).sum())";
    const std::string first = RunInNewComponent(statements, "x");
    // Looked up through the library, so the question goes to the Python it uses.
    auto isInitialized = reinterpret_cast<int (*)()>(lib_.symbol("Py_IsInitialized"));
    ASSERT_NE(isInitialized, nullptr);
    EXPECT_EQ(isInitialized(), 1) << "the interpreter must stay up with no component alive";
    // Imports numpy again in a new component of the same process. Its extension modules are not
    // made to be loaded anew after an interpreter restart, so this depends on the interpreter
    // having stayed up.
    const std::string second = RunInNewComponent(statements, "x");
    EXPECT_EQ(first, "I4 10");
    EXPECT_EQ(second, first);
}

TEST_F(InterpreterLifetime, ALaterComponentStartsWithFreshScopes) {
    EXPECT_EQ(RunInNewComponent("left_behind = 1", "left_behind"), "I4 1");
    // Asks for the name without using it, so its absence gives False, seen as I4 0, and no error
    // message that would fail the helper.
    EXPECT_EQ(RunInNewComponent("", "'left_behind' in globals()"), "I4 0");
}

}  // namespace
