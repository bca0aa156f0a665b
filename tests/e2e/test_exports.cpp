// The library's exports as a host calls them: class names, component creation into a slot and
// destruction, and nothing else exported.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "child_host.h"
#include "test_component_support.h"

namespace {

using component_test::Evaluate;
using component_test::ExpectHostClean;
using component_test::ExpectWorkingComponent;
using component_test::PythonInitialized;

class Exports : public ::testing::Test {
protected:
    // Each test has a fixture of its own, and the library outlives the components a test body
    // declares. If it does not load, the fatal assertion in SetUp keeps the body from running.
    AddInLibrary lib{TARVO_LIBRARY_PATH};
    void SetUp() override { ASSERT_TRUE(lib.loaded()) << lib.error(); }
};

TEST_F(Exports, ClassNamesAreOneKeptText) {
    // The address is kept as well as the text: a host may hold this pointer for as long as it
    // likes, so a component made and destroyed in between must neither free nor replace it.
    const WCHAR_T* first = lib.GetClassNames();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(FromHostText(first), "CAddInNative");
    {
        HostComponent c(lib);
        ASSERT_TRUE(c.create());
        EXPECT_EQ(c.destroy(), 0);
        ExpectHostClean(c);
    }
    EXPECT_EQ(lib.GetClassNames(), first);
    EXPECT_EQ(FromHostText(lib.GetClassNames()), "CAddInNative");
}

TEST_F(Exports, AnyClassNameCreatesAComponent) {
    // The name does not choose a class: an unknown, empty or null one gives the same component as
    // the library's own.
    const struct {
        const char* what;
        const WCHAR_T* name;
    } cases[] = {
        {"its own name", u"CAddInNative"}, {"empty", u""},    {"another name", u"SomethingElse"},
        {"cyrillic", u"Компонента"},       {"null", nullptr},
    };
    for (const auto& c : cases) {
        // The slot has to be null before the call, since a filled one is refused (see
        // FilledSlotGivesZeroAndLeavesItsComponentAlone).
        IComponentBase* slot = nullptr;
        const long made = lib.GetClassObject(c.name, &slot);
        ASSERT_NE(made, 0) << c.what;
        // The result is the component's address as a number, which needs a long as wide as a
        // pointer.
        ASSERT_EQ(reinterpret_cast<long>(slot), made) << c.what;
        EXPECT_EQ(slot->GetInfo(), 2000) << c.what;
        EXPECT_EQ(lib.DestroyObject(&slot), 0) << c.what;
        EXPECT_EQ(slot, nullptr) << c.what;
    }
    // The last component is gone by now, yet the interpreter stays up: destroying components does
    // not finalise Python.
    EXPECT_EQ(PythonInitialized(lib), 1);
}

TEST_F(Exports, FilledSlotGivesZeroAndLeavesItsComponentAlone) {
    HostComponent c(lib);
    ASSERT_TRUE(c.create());
    IComponentBase* const held = c.raw();
    // The slot already holds a component. Overwriting it would lose the host's only pointer to
    // that component, so the call gives 0 and the pointer must be unchanged.
    EXPECT_EQ(lib.GetClassObject(u"CAddInNative", c.slot()), 0);
    EXPECT_EQ(c.raw(), held);
    ExpectWorkingComponent(c, "after the refused creation");
    EXPECT_EQ(held->GetInfo(), 2000);
    // A call through Python shows that the component still works, beyond what was recorded when it
    // was made.
    EXPECT_EQ(Evaluate(c, "2+3").value.i4(), 5);
    EXPECT_EQ(lib.GetClassObject(u"CAddInNative", nullptr), 0);  // no slot at all
    EXPECT_EQ(c.destroy(), 0);
    ExpectHostClean(c);
}

TEST_F(Exports, DestroyObjectOnAnEmptySlotGivesMinusOne) {
    IComponentBase* slot = nullptr;
    // An empty slot and no slot at all give the same answer, without a crash. A successful
    // destruction empties the slot, which is why a second one ends here too instead of freeing
    // twice.
    EXPECT_EQ(lib.DestroyObject(&slot), -1);
    EXPECT_EQ(lib.DestroyObject(nullptr), -1);
    ASSERT_NE(lib.GetClassObject(u"CAddInNative", &slot), 0);
    EXPECT_EQ(lib.DestroyObject(&slot), 0);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(lib.DestroyObject(&slot), -1);  // destroyed once only
}

TEST_F(Exports, OnlyTheEntryPointsAndModulesAreExported) {
    const std::set<std::string> expected = {
        "GetClassNames",
        "GetClassObject",
        "DestroyObject",
        "PyInit_interfacing",
        "PyInit_connectorTarvoNative",
        "PyInit_jsonTarvoNative",
        "PyInit_utilsTarvoNative",
        "PyInit_AddInDefBaseTarvoNative",
        "PyInit_intermedTarvoNative",
        "PyInit_settingsTarvoNative",
    };
    // Looking up each name first reports a missing export by its name; the comparison of whole
    // sets below also catches an export too many.
    for (const auto& name : expected) EXPECT_NE(lib.symbol(name.c_str()), nullptr) << name;

    child_host::TempFolder folder;
    // The dynamic table is what a host can look up. Without --defined-only it would also list the
    // symbols the library takes from others, such as libpython's.
    const child_host::ChildRun nm = child_host::RunProgram(
        "nm", {"-D", "--defined-only", "--format=posix", TARVO_LIBRARY_PATH}, folder.path(), {});
    ASSERT_EQ(nm.exitCode, 0) << child_host::Describe(nm);
    std::set<std::string> exported;
    std::istringstream lines(nm.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name, type;
        // The posix format puts the name first on the line, then its type; only the name is kept,
        // and a blank line leaves it empty.
        fields >> name >> type;
        if (!name.empty()) exported.insert(name);
    }
    EXPECT_EQ(exported, expected) << nm.out;
}

// The class-name text is made on the first call; threads racing that call must all get the
// one text, whole, and nothing may be made twice and lost: in a fresh child host each round.
TEST_F(Exports, ClassNamesAskedForAtOnceAreMadeOnce) {
    EXPECT_TRUE(child_host::PassedQuietly(child_host::RunScenario("exports-class-names-race")));
}

}  // namespace
