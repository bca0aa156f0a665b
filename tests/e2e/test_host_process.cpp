// The host's own process state after the library has run Python in it, each in a child host:
// signal dispositions, the C locale.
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

TEST(HostProcess, SetLocaleLeavesTheHostsNumberFormattingAlone) {
    TempFolder root;
    // The locale is made for the test, so the machine needs only the locale sources.
    const auto locales = root.sub("locales");
    const std::string make = "localedef -i ru_RU -f UTF-8 " + (locales / "ru_RU.UTF-8").string() + " 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0) << "localedef could not make ru_RU.UTF-8 (the locales package "
                                               "brings its sources: scripts/install-deps.sh installs it)";
    const ChildRun run = RunChild(TARVO_CHILD_host_process_state, {"locale"}, root.sub("work"),
                                  {{"HOME", root.sub("home").string()}, {"LOCPATH", locales.string()}});
    EXPECT_EQ(run.exitCode, 0) << Describe(run);
}

}  // namespace
