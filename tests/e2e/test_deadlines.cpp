// Calls with a deadline, each case in a child host of its own (a member that never ends must not
// outlive its test): every workload returns to the host by the deadline from the host's first
// thread and from another one, and answers as usual inside it.
#include <cstdio>
#include <string>

#include "child_host.h"

namespace {

using child_host::ChildRun;
using child_host::Describe;
using child_host::PassedQuietly;
using child_host::RunScenario;

// A deadline of half a second for the scenarios below that need no other. The workload test spells
// out the same 0.5 because it passes HOME beside it.
const child_host::Environment kDeadline = {{"TARVO_CALL_TIMEOUT", "0.5"}};

// Its pointers are to literals, so a copied case stays valid for the whole run. The three parts
// travel to the child as one argument joined with colons, such as "loop:first:hit".
struct WorkloadCase {
    const char* workload;
    const char* thread;
    const char* deadline;
};

class DeadlineWorkload : public ::testing::TestWithParam<WorkloadCase> {};

TEST_P(DeadlineWorkload, ReturnsByTheDeadlineAndAnswersAsUsualInsideIt) {
    const WorkloadCase& c = GetParam();
    const std::string arg = std::string(c.workload) + ":" + c.thread + ":" + c.deadline;
    child_host::TempFolder root;
    const ChildRun r = child_host::RunProgram(TARVO_CHILD_HOST, {"deadline-workload", arg}, root.sub("work"),
                                              {{"TARVO_CALL_TIMEOUT", "0.5"}, {"HOME", root.sub("home").string()}});
    // The child's exit code 4 means the workload could not be tried, so it has to be sorted out
    // before the check for a pass.
    if (r.exitCode == 4) GTEST_SKIP() << "numpy cannot be imported here";
    EXPECT_TRUE(PassedQuietly(r)) << arg;
    std::fputs(r.out.c_str(), stdout);
}

std::vector<WorkloadCase> AllCases() {
    std::vector<WorkloadCase> cases;
    // Six workloads on two threads, hit and free, make 24 cases; the two of "forever" make 26. A
    // member that never ends has no "free" case, as there is no end for it to reach inside a
    // deadline.
    for (const char* w : {"loop", "sleep", "recv", "lock", "csum", "matmul"})
        for (const char* t : {"first", "other"})
            for (const char* d : {"hit", "free"}) cases.push_back({w, t, d});
    for (const char* t : {"first", "other"}) cases.push_back({"forever", t, "hit"});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, DeadlineWorkload, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<WorkloadCase>& info) {
                             // Test names may hold letters, digits and underscores, not the colons
                             // of the argument: "loop_first_hit". Each name must be unique, which
                             // the three parts together ensure.
                             return std::string(info.param.workload) + "_" + info.param.thread + "_" +
                                    info.param.deadline;
                         });

TEST(Deadline, ACancelNeverFiresInALaterCall) {
    EXPECT_TRUE(PassedQuietly(RunScenario("deadline-next-call-is-clean", {{"TARVO_CALL_TIMEOUT", "0.3"}})));
}

TEST(Deadline, ServicesOfAMemberAreMadeOnTheWaitingHostThreadAndNoneAfterTheDeadline) {
    EXPECT_TRUE(PassedQuietly(RunScenario("deadline-services", kDeadline)));
}

TEST(Deadline, DestroyingABusyComponentReturnsAtOnceAndTheMemberEndsSafely) {
    EXPECT_TRUE(PassedQuietly(RunScenario("deadline-destruction", kDeadline)));
}

TEST(Deadline, AForkedProcessHasWorkersOfItsOwn) {
#if defined(__SANITIZE_THREAD__)
    // The skip returns from the test, so the scenario after it does not run in such a build.
    GTEST_SKIP() << "ThreadSanitizer cannot start threads in the child of a multi-threaded fork";
#endif
    EXPECT_TRUE(PassedQuietly(RunScenario("deadline-after-fork", kDeadline)));
}

}  // namespace
