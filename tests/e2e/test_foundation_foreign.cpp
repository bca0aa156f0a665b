// The interpreter already running when the first component is created: run in a child host.
#include <gtest/gtest.h>

#include <string>

#include "test_foundation_support.h"

namespace {

// Runs a child program once for each mode, so that every case begins in a process of its own,
// whatever interpreter state the others leave behind. The child makes the checks and answers
// through its exit code.
TEST(FoundationForeignInterpreter, LibraryUsesARunningInterpreterAsItFindsIt) {
    const struct {
        const char* mode;
        const char* what;
    } cases[] = {
        {"plain", "nothing registered, started or finalised; components not ready"},
        {"released", "the same with the host thread not holding the lock"},
        {"probe", "the bridge import is tried whenever the count is 0"},
        {"filled-slot", "a refused creation for a filled slot keeps the count true"},
    };
    for (const auto& c : cases) {
        const foundation::ChildOutcome out = foundation::RunChild(
            foundation::Quoted(TARVO_CHILD_foreign_interpreter) + " " + c.mode + " " +
            foundation::Quoted(TARVO_FIXTURES_DIR));
        // A failure here is not fatal, so the remaining modes still run; the child's output is
        // shown to explain it.
        EXPECT_EQ(out.status, 0) << c.mode << ": " << c.what << "\n" << out.output;
    }
}

}  // namespace
