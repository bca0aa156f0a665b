// The host's own process state after the library has run Python in it, each in a child host:
// signal dispositions.
#include <gtest/gtest.h>

#include <csignal>

#include "host_process_support.h"

namespace {

using hostprocess::ChildRun;
using hostprocess::Describe;
using hostprocess::RunChild;
using hostprocess::TempFolder;

TEST(HostProcess, SignalDispositionsStayTheHostsAfterPythonImportsSignal) {
    TempFolder root;
    const ChildRun run = RunChild(TARVO_CHILD_host_process_state, {"signals"}, root.sub("work"),
                                  {{"HOME", root.sub("home").string()}});
    EXPECT_EQ(run.signal, SIGINT) << "SIGINT must end the host\n" << Describe(run);
    EXPECT_EQ(run.err, "") << Describe(run);
}

}  // namespace
