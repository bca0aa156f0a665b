// The library's start-up in hostile or broken environments, each in a child host: modules
// planted in the host's working folder, a bridge that cannot be imported.
#include <gtest/gtest.h>

#include <set>

#include "host_process_support.h"

namespace {

using hostprocess::ChildRun;
using hostprocess::Describe;
using hostprocess::Lines;
using hostprocess::LogMessages;
using hostprocess::RunChild;
using hostprocess::TempFolder;
using hostprocess::WriteFile;

const char kBesideHost[] =
    "from interfacing import *\n"
    "@Component\n"
    "class BesideHost:\n"
    "    @Function('Answer')\n"
    "    def answer(self):\n"
    "        return 42\n";

ChildRun RunStartup(const std::string& mode, const hostprocess::fs::path& folder, const hostprocess::fs::path& home,
                    std::vector<std::pair<std::string, std::string>> env = {}) {
    env.emplace_back("HOME", home.string());
    return RunChild(TARVO_CHILD_startup_environment, {mode}, folder, env);
}

TEST(HostStartup, ModulesPlantedInTheWorkingFolderNeverRunAndUserModulesThereStillComeFirst) {
    TempFolder root;
    // The names the library's own imports load, found by a tour in a clean folder; the ones the
    // library imports by name are planted whatever the tour finds.
    const auto clean = root.sub("clean");
    WriteFile(clean / "tarvo_beside_host.py", kBesideHost);
    const ChildRun listing = RunStartup("modules", clean, root.sub("home-clean"));
    ASSERT_EQ(listing.exitCode, 0) << Describe(listing);
    std::set<std::string> names{"logging", "decimal", "traceback", "locale", "uuid", "datetime", "linecache"};
    for (const std::string& name : Lines(listing.out))
        if (!name.empty() && name != "tarvo_beside_host") names.insert(name);
    EXPECT_GT(names.size(), 10u) << listing.out;

    const auto planted = root.sub("planted");
    WriteFile(planted / "tarvo_beside_host.py", kBesideHost);
    WriteFile(planted / "colorsys.py", "BESIDE_HOST = True\n");
    for (const std::string& name : names)
        WriteFile(planted / (name + ".py"),
                  "with open('planted-ran', 'a') as f:\n"
                  "    f.write('" + name + "\\n')\n"
                  "raise RuntimeError('planted " + name + " ran')\n");
    const ChildRun run = RunStartup("planted", planted, root.sub("home-planted"));
    EXPECT_EQ(run.exitCode, 0) << Describe(run);
    EXPECT_EQ(run.err, "") << Describe(run);
}

TEST(HostStartup, ABridgeThatCannotBeImportedIsReportedInOneLineEachTry) {
    TempFolder root;
    // PYTHONPATH comes before the standard library: this decimal is the one the bridge gets.
    const auto path = root.sub("path");
    WriteFile(path / "decimal.py", "raise RuntimeError('no decimal here')\n");
    const auto home = root.sub("home");
    const ChildRun run = RunStartup("bridge-fails", root.sub("work"), home, {{"PYTHONPATH", path.string()}});
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    const std::string line = "TarvoNative: intermedTarvoNative could not be imported: RuntimeError: no decimal here (" +
                             (path / "decimal.py").string() + ", line 1)";
    EXPECT_EQ(Lines(run.err), std::vector<std::string>(2, line)) << Describe(run);
    EXPECT_EQ(LogMessages(home), std::vector<std::string>(2, line));
}

}  // namespace
