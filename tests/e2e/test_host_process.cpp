// The host's own process state after the library has started Python in it and run Python code,
// each in a fresh child host: signal handlers and dispositions, the C locale.
#include <gtest/gtest.h>

#include <csignal>

#include "child_host.h"

namespace {

using child_host::ChildRun;
using child_host::Describe;
using child_host::PassedQuietly;
using child_host::RunProgram;
using child_host::RunScenario;
using child_host::TempFolder;

// The host keeps its signal handlers: the library starts Python without installing its own.
TEST(HostProcess, StartingTheInterpreterLeavesTheHostsSignalHandlersAlone) {
    EXPECT_TRUE(PassedQuietly(RunScenario("process-start-keeps-signal-handlers")));
}

TEST(HostProcess, SignalDispositionsStayTheHostsAfterPythonImportsSignal) {
    const ChildRun run = RunScenario("process-signals");
    EXPECT_EQ(run.signal, SIGINT) << "SIGINT must end the host\n" << Describe(run);
    EXPECT_EQ(run.err, "") << Describe(run);
}

TEST(HostProcess, SetLocaleLeavesTheHostsNumberFormattingAlone) {
    TempFolder root;
    // The locale is made for the test, so the machine needs only the locale sources.
    const auto locales = root.sub("locales");
    const std::string make = "localedef -i ru_RU -f UTF-8 " + (locales / "ru_RU.UTF-8").string() + " 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0) << "localedef could not make ru_RU.UTF-8 (the locales package "
                                               "brings its sources: scripts/install-deps.sh installs it)";
    EXPECT_TRUE(PassedQuietly(RunScenario("process-locale", {{"LOCPATH", locales.string()}})));
}

// fork() copies the interpreter lock as it is, held by a thread the child does not have: the
// child's first call waited for good. Twenty forks a case while a Python thread holds the lock
// nearly all the time; each child calls and exits within a limit of its own, and the fork
// callbacks of os.register_at_fork run once a fork, as with os.fork.
TEST(HostProcess, AHostThatForksWhileAPythonThreadHoldsTheLockHasChildrenThatCall) {
    for (const char* forking : {"main", "fresh", "kept", "python"}) {
        SCOPED_TRACE(std::string("forking thread: ") + forking);
        TempFolder root;
        const ChildRun run = RunProgram(TARVO_CHILD_HOST, {"process-fork", forking}, root.sub("work"),
                                        {{"HOME", root.sub("home")}});
        EXPECT_TRUE(PassedQuietly(run));
    }
}

}  // namespace
