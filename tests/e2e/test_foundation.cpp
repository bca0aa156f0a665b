// The library as a host loads it: exports, class names, component creation and destruction,
// and the interpreter's life across components.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "test_foundation_support.h"

namespace {

using foundation::ExpectHostClean;
using foundation::PythonInitialized;

// The host's view of a component that is alive and answers as a created component does.
void ExpectWorkingComponent(HostComponent& c, const char* what) {
    // A fatal failure here returns from this helper only; the calling test goes on with its next
    // line.
    ASSERT_NE(c.classObjectResult(), 0) << what;
    EXPECT_EQ(c.classObjectResult(), reinterpret_cast<long>(c.raw())) << what;
    EXPECT_TRUE(c.memManagerResult()) << what;
    EXPECT_TRUE(c.initResult()) << what;
    EXPECT_EQ(c.info(), 2000) << what;
    EXPECT_TRUE(c.registerResult()) << what;
    EXPECT_EQ(c.extensionName(), "TarvoNative") << what;
}

// Every test loads the library anew through `lib`, but the interpreter belongs to the process and
// outlives each component. Tests that expect it not yet started therefore need a process in which
// no earlier test has created a component.
class Foundation : public ::testing::Test {
protected:
    AddInLibrary lib{TARVO_LIBRARY_PATH};
    void SetUp() override { ASSERT_TRUE(lib.loaded()) << lib.error(); }
};

TEST_F(Foundation, LoadingTheLibraryAndListingItsClassStartNoInterpreter) {
    // Zero means libpython is reachable but not started; a missing symbol would give -1 and fail
    // as well.
    EXPECT_EQ(PythonInitialized(lib), 0);
    ASSERT_NE(lib.GetClassNames(), nullptr);
    EXPECT_EQ(PythonInitialized(lib), 0);
}

TEST_F(Foundation, ClassNamesAreOneKeptText) {
    const WCHAR_T* first = lib.GetClassNames();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(FromHostText(first), "CAddInNative");
    {
        HostComponent c(lib);
        ASSERT_TRUE(c.create());
        EXPECT_EQ(c.destroy(), 0);
        ExpectHostClean(c);
    }
    // Creating and destroying a component must not move the text, so the pointers are compared
    // first and the characters after.
    EXPECT_EQ(lib.GetClassNames(), first);
    EXPECT_EQ(FromHostText(lib.GetClassNames()), "CAddInNative");
}

TEST_F(Foundation, InterpreterStaysUpAfterTheLastComponentAndTheNextOneStartsFresh) {
    {
        // The inner scope ends the first host object before the second is made, so at that point
        // no component is left to keep the interpreter up.
        HostComponent first(lib);
        ASSERT_TRUE(first.create());
        ExpectWorkingComponent(first, "first");
        EXPECT_EQ(PythonInitialized(lib), 1);
        // The scope checks run Python code, which needs the built-in commands; a component without
        // a connector skips them and is still checked for its life cycle.
        if (foundation::HasConnector(first)) {
            EXPECT_TRUE(foundation::Execute(first, "left_behind = 1").ok);
        }
        EXPECT_EQ(first.destroy(), 0);
        EXPECT_FALSE(first.alive());
        ExpectHostClean(first, "first");
    }
    EXPECT_EQ(PythonInitialized(lib), 1);

    HostComponent second(lib);
    ASSERT_TRUE(second.create());
    ExpectWorkingComponent(second, "second");
    EXPECT_EQ(PythonInitialized(lib), 1);
    if (foundation::HasConnector(second)) {
        // A new component has its own scopes: nothing of the first one's is visible.
        CallResult r = foundation::Evaluate(second, "left_behind");
        // An expression that raises gives an empty value, and the exception arrives as one message
        // with code 1006, so both halves are checked.
        EXPECT_TRUE(r.value.isEmpty()) << r.value.describe();
        EXPECT_EQ(foundation::CountMessages(second.services(), 1006, "NameError: name 'left_behind' is not defined"),
                  1u);
        EXPECT_EQ(foundation::Evaluate(second, "6*7").value.i4(), 42);
    }
    EXPECT_EQ(second.destroy(), 0);
    ExpectHostClean(second, "second");
    EXPECT_EQ(PythonInitialized(lib), 1);
}

TEST_F(Foundation, TwoComponentsAliveAtOnceBothWork) {
    HostComponent a(lib), b(lib);
    ASSERT_TRUE(a.create());
    ASSERT_TRUE(b.create());
    EXPECT_NE(a.raw(), b.raw());
    ExpectWorkingComponent(a, "a");
    ExpectWorkingComponent(b, "b");
    if (foundation::HasConnector(a)) {
        // Both components use the same variable name with different values. If they shared a
        // scope, the later assignment would win and `a` would answer "b".
        EXPECT_TRUE(foundation::Execute(a, "mine = 'a'").ok);
        EXPECT_TRUE(foundation::Execute(b, "mine = 'b'").ok);
        EXPECT_EQ(foundation::Evaluate(a, "mine").value.utf8(), "a");
        EXPECT_EQ(foundation::Evaluate(b, "mine").value.utf8(), "b");
    }
    EXPECT_EQ(a.destroy(), 0);
    // The survivor is untouched by its sibling's destruction.
    EXPECT_EQ(b.raw()->GetInfo(), 2000);
    // The name is a block taken from b's memory manager and is the caller's to free. Left alone,
    // it would be counted as a live block by the clean-host check at the end.
    WCHAR_T* name = nullptr;
    EXPECT_TRUE(b.raw()->RegisterExtensionAs(&name));
    EXPECT_EQ(FromHostText(name), "TarvoNative");
    // FreeMemory takes the address of a void pointer, so the text pointer is copied into one
    // first.
    void* p = name;
    b.memory().FreeMemory(&p);
    if (foundation::HasConnector(b)) {
        EXPECT_EQ(foundation::Evaluate(b, "mine").value.utf8(), "b");
    }
    EXPECT_EQ(b.destroy(), 0);
    ExpectHostClean(a, "a");
    ExpectHostClean(b, "b");
    EXPECT_EQ(PythonInitialized(lib), 1);
}

TEST_F(Foundation, LibraryStaysMappedAfterTheHostUnloadsIt) {
    {
        HostComponent c(lib);
        ASSERT_TRUE(c.create());
        EXPECT_EQ(c.destroy(), 0);
        ExpectHostClean(c);
    }
    // The address is taken while the library is still open, because it is what the checks after
    // close() probe and call.
    auto names = reinterpret_cast<GetClassNamesFn>(lib.symbol("GetClassNames"));
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(lib.close(), 0);

    // Python objects point into the library's code: it must still be there.
    Dl_info info{};
    // dladdr gives 0 for an address outside every loaded object. The assertion must come before
    // names() is called below, since a call into unmapped code would crash the whole test program.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(names), &info), 0) << "the library's code was unmapped";
    EXPECT_NE(std::string(info.dli_fname).find("libTarvoNative"), std::string::npos) << info.dli_fname;
    // RTLD_NOLOAD gives a handle only if the library is already loaded, so the check cannot load
    // it by itself. A handle found this way adds a reference, which dlclose gives back.
    void* still = dlopen(TARVO_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(still, nullptr) << "the library is no longer loaded";
    if (still) dlclose(still);
    EXPECT_EQ(FromHostText(names()), "CAddInNative");

    // A host that loads it again finds it running, with the interpreter still up.
    AddInLibrary again(TARVO_LIBRARY_PATH);
    ASSERT_TRUE(again.loaded()) << again.error();
    // The answer is 1 before this load has created any component: it is the interpreter started
    // through the first load.
    EXPECT_EQ(PythonInitialized(again), 1);
    HostComponent c(again);
    ASSERT_TRUE(c.create());
    ExpectWorkingComponent(c, "after reload");
    if (foundation::HasConnector(c)) {
        EXPECT_EQ(foundation::Evaluate(c, "1+1").value.i4(), 2);
    }
    EXPECT_EQ(c.destroy(), 0);
    ExpectHostClean(c);
}

TEST_F(Foundation, AnyClassNameCreatesAComponent) {
    const struct {
        const char* what;
        const WCHAR_T* name;
    } cases[] = {
        {"its own name", u"CAddInNative"},
        {"empty", u""},
        {"another name", u"SomethingElse"},
        {"cyrillic", u"Компонента"},
        {"null", nullptr},
    };
    for (const auto& c : cases) {
        IComponentBase* slot = nullptr;
        const long made = lib.GetClassObject(c.name, &slot);
        // Both assertions come before the slot is used, as a failed creation would leave nothing
        // to call GetInfo on.
        ASSERT_NE(made, 0) << c.what;
        ASSERT_EQ(reinterpret_cast<long>(slot), made) << c.what;
        EXPECT_EQ(slot->GetInfo(), 2000) << c.what;
        EXPECT_EQ(lib.DestroyObject(&slot), 0) << c.what;
        EXPECT_EQ(slot, nullptr) << c.what;
    }
    EXPECT_EQ(PythonInitialized(lib), 1);
}

TEST_F(Foundation, FilledSlotGivesZeroAndLeavesItsComponentAlone) {
    HostComponent c(lib);
    ASSERT_TRUE(c.create());
    IComponentBase* const held = c.raw();
    // The refusal shows as 0, and the checks after it prove that the held component is the same
    // object and still evaluates code.
    EXPECT_EQ(lib.GetClassObject(u"CAddInNative", c.slot()), 0);
    EXPECT_EQ(c.raw(), held);
    ExpectWorkingComponent(c, "after the refused creation");
    EXPECT_EQ(held->GetInfo(), 2000);
    if (foundation::HasConnector(c)) {
        EXPECT_EQ(foundation::Evaluate(c, "2+3").value.i4(), 5);
    }
    EXPECT_EQ(lib.GetClassObject(u"CAddInNative", nullptr), 0);  // no slot at all
    EXPECT_EQ(c.destroy(), 0);
    ExpectHostClean(c);
}

TEST_F(Foundation, DestroyObjectOnAnEmptySlotGivesMinusOne) {
    IComponentBase* slot = nullptr;
    EXPECT_EQ(lib.DestroyObject(&slot), -1);
    EXPECT_EQ(lib.DestroyObject(nullptr), -1);
    // A successful creation comes between the failing calls, so the last -1 is shown to come from
    // the slot having been emptied by DestroyObject.
    ASSERT_NE(lib.GetClassObject(u"CAddInNative", &slot), 0);
    EXPECT_EQ(lib.DestroyObject(&slot), 0);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(lib.DestroyObject(&slot), -1);  // destroyed once only
}

TEST_F(Foundation, LockIsReleasedBetweenHostCallsAndAnyThreadMayCreate) {
    HostComponent c(lib);
    ASSERT_TRUE(c.create());
    // Exactly 0 is wanted: 1 means this thread still holds the lock, -1 that the symbol was not
    // found.
    EXPECT_EQ(foundation::HoldsInterpreterLock(lib), 0) << "the host thread kept the interpreter lock";

    // Another host thread creates, uses and destroys a component while this one is idle; a lock
    // kept by the starting thread would hang it.
    auto other = std::async(std::launch::async, [this] {
        HostComponent t(lib);
        // The worker reports failures as text and leaves the judging to the main thread, where a
        // wrong answer shows up in the comparisons below.
        if (!t.create()) return std::string("not created");
        std::string answer = t.extensionName();
        if (foundation::HasConnector(t)) answer += " " + std::to_string(foundation::Evaluate(t, "3*3").value.i4());
        if (t.destroy() != 0) return std::string("not destroyed");
        // The block count is read after destroy(), when all that the library took from this host
        // should be back.
        if (t.memory().liveBlocks() != 0) return std::string("blocks left");
        return answer;
    });
    if (other.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "a component on another thread never finished: the interpreter lock is held";
        // A future from std::async waits for its thread when destroyed, so leaving the test
        // normally would hang on the stuck worker. _Exit ends the process without running
        // destructors.
        std::_Exit(1);
    }
    const std::string answer = other.get();
    // "TarvoNative" is 11 characters long. With a connector the worker adds a space and the result
    // of 3*3, which makes "TarvoNative 9".
    EXPECT_EQ(answer.substr(0, 11), "TarvoNative") << answer;
    if (foundation::HasConnector(c)) {
        EXPECT_EQ(answer, "TarvoNative 9");
    }
    EXPECT_EQ(c.destroy(), 0);
    EXPECT_EQ(foundation::HoldsInterpreterLock(lib), 0);
    ExpectHostClean(c);
}

TEST_F(Foundation, OnlyTheNineEntryPointsAreExported) {
    const std::set<std::string> expected = {
        "GetClassNames",
        "GetClassObject",
        "DestroyObject",
        "PyInit_interfacing",
        "PyInit_connectorTarvoNative",
        "PyInit_utilsTarvoNative",
        "PyInit_AddInDefBaseTarvoNative",
        "PyInit_intermedTarvoNative",
        "PyInit_settingsTarvoNative",
    };
    for (const auto& name : expected) EXPECT_NE(lib.symbol(name.c_str()), nullptr) << name;

    // The command goes through a shell, hence the quoted path. RunChild joins standard error to
    // the output, so a warning from nm would be parsed as a name and fail the comparison.
    foundation::ChildOutcome nm =
        foundation::RunChild("nm -D --defined-only --format=posix " + foundation::Quoted(TARVO_LIBRARY_PATH));
    ASSERT_EQ(nm.status, 0) << nm.output;
    std::set<std::string> exported;
    std::istringstream lines(nm.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name, type;
        fields >> name >> type;
        // A blank line yields no name and must not add an empty entry to the set.
        if (!name.empty()) exported.insert(name);
    }
    EXPECT_EQ(exported, expected) << nm.output;
}

// Does nothing; its address is the mark by which the test recognises that a handler is still the
// host's.
void HostHandler(int) {}

// The host keeps its signal handlers: the library starts Python without installing its own.
TEST_F(Foundation, StartingTheInterpreterLeavesTheHostsSignalHandlersAlone) {
    const int signals[] = {SIGINT, SIGPIPE, SIGXFSZ, SIGTERM};
    struct sigaction mine{};
    mine.sa_handler = HostHandler;
    sigemptyset(&mine.sa_mask);
    // The handlers must be in place before create(), which is what starts Python. The check speaks
    // of startup only where no earlier test in the process has started the interpreter.
    for (int sig : signals) ASSERT_EQ(sigaction(sig, &mine, nullptr), 0);

    HostComponent c(lib);
    ASSERT_TRUE(c.create());
    ASSERT_EQ(PythonInitialized(lib), 1);
    for (int sig : signals) {
        struct sigaction now{};
        // With a null new action sigaction only reads the current one, so looking does not disturb
        // what is being checked.
        ASSERT_EQ(sigaction(sig, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, &HostHandler) << "signal " << sig << " was taken over";
    }
    EXPECT_EQ(c.destroy(), 0);
    ExpectHostClean(c);
    // Signal handlers are process-wide, so the defaults are put back for whatever runs next.
    for (int sig : signals) signal(sig, SIG_DFL);
}

// Started by the library: arguments [""], the working directory on the module path, and
// libpython's symbols open to extension modules although the host loaded us RTLD_LOCAL.
TEST_F(Foundation, StartedInterpreterFindsModulesBesideTheHostAndLoadsExtensionModules) {
    // RTLD_DEFAULT searches only what is globally visible. Null here, with the library already
    // loaded, shows that the later success comes from the component's creation.
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "PyLong_FromLong"), nullptr) << "libpython global before any start";
    char previous[4096];
    // The working directory is process-wide, so it is kept here and restored at the end.
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(TARVO_FIXTURES_DIR), 0);

    HostComponent c(lib);
    ASSERT_TRUE(c.create());
    EXPECT_NE(dlsym(RTLD_DEFAULT, "PyLong_FromLong"), nullptr) << "libpython's symbols were not made global";
    if (foundation::HasConnector(c)) {
        EXPECT_EQ(foundation::Evaluate(c, "repr(__import__('sys').argv)").value.utf8(), "['']");
        EXPECT_EQ(foundation::Evaluate(c, "__import__('foundation_beside_host').VALUE").value.utf8(),
                  "found beside the host");
        // Exact decimal arithmetic keeps two places, 1.10 * 3 = 3.30, so the text shows that the
        // module not only loads but computes.
        EXPECT_EQ(foundation::Evaluate(c, "str(__import__('_decimal').Decimal('1.10') * 3)").value.utf8(), "3.30");
        EXPECT_EQ(foundation::Evaluate(c, "__import__('_ctypes').__name__").value.utf8(), "_ctypes");
        // None of these evaluations may report anything, so each message the host received is a
        // failure with its source and text.
        for (const auto& m : c.services().messages()) ADD_FAILURE() << m.source << ": " << m.description;
    }
    EXPECT_EQ(c.destroy(), 0);
    ExpectHostClean(c);
    ASSERT_EQ(chdir(previous), 0);
}

}  // namespace
