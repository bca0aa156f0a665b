// A careless host: several threads creating components at once. Nothing may crash.
#include <gtest/gtest.h>

#include "test_foundation_support.h"

namespace {

// Several host threads create, use and destroy components at once, starting the interpreter
// among themselves: in a child, since a start that goes wrong ends the process.
TEST(CarelessHostThreads, ComponentsMadeAtOnceFromManyThreadsAllServe) {
    const foundation::ChildOutcome out =
        foundation::RunChild(foundation::Quoted(TARVO_CHILD_robustness_concurrent_hosts) + " 8 20");
    EXPECT_EQ(out.status, 0) << out.output;
}

}  // namespace
