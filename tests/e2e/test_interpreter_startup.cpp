// The interpreter's start-up, each case in a fresh child host process: what loading the
// library starts, what the started interpreter finds, the lock after the start, host threads
// that start it among themselves, an interpreter the host started itself, modules planted in
// the host's working folder, a bridge that cannot be imported, a Python that cannot start.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "TestHost.h"
#include "child_host.h"

namespace {

using child_host::ChildRun;
using child_host::Describe;
using child_host::Lines;
using child_host::LogMessages;
using child_host::PassedQuietly;
using child_host::RunScenario;
using child_host::TempFolder;
using child_host::WriteFile;

const char kBesideHost[] =
    "from interfacing import *\n"
    "@Component\n"
    "class BesideHost:\n"
    "    @Function('Answer')\n"
    "    def answer(self):\n"
    "        return 42\n";

// "3.11": the version of the Python the library is linked with, as its library folder names it.
std::string PythonVersion() {
    AddInLibrary lib(TARVO_LIBRARY_PATH);
    lib.keepLoaded();
    auto version = reinterpret_cast<const char* (*)()>(lib.symbol("Py_GetVersion"));
    if (!version) return "";
    const std::string full = version();
    const std::size_t major = full.find('.'), minor = full.find_first_not_of("0123456789", major + 1);
    return major == std::string::npos ? "" : full.substr(0, minor);
}

ChildRun RunStartup(const std::string& scenario, const child_host::fs::path& folder, const child_host::fs::path& home,
                    child_host::Environment env = {}) {
    env.emplace_back("HOME", home.string());
    return RunScenario(scenario, folder, env);
}

TEST(InterpreterStartup, LoadingTheLibraryAndListingItsClassStartNoInterpreter) {
    EXPECT_TRUE(PassedQuietly(RunScenario("startup-loading-starts-nothing")));
}

// Arguments [""], the working folder on the module path, and libpython's symbols open to
// extension modules although the host loaded the library RTLD_LOCAL.
TEST(InterpreterStartup, StartedInterpreterFindsModulesBesideTheHostAndLoadsExtensionModules) {
    TempFolder root;
    WriteFile(root.sub("work") / "beside_host.py", "VALUE = 'found beside the host'\n");
    EXPECT_TRUE(PassedQuietly(
        RunScenario("startup-finds-modules", root.path() / "work", {{"HOME", root.sub("home").string()}})));
}

TEST(InterpreterStartup, LockIsReleasedAfterTheStartAndAnyThreadMayCreate) {
    EXPECT_TRUE(PassedQuietly(RunScenario("startup-releases-the-lock")));
}

// Several host threads create, use and destroy components at once, starting the interpreter
// among themselves.
TEST(InterpreterStartup, ComponentsMadeAtOnceFromManyThreadsAllServe) {
    EXPECT_TRUE(PassedQuietly(RunScenario("startup-many-threads")));
}

// In an interpreter the host started itself, nothing is registered, started or finalised, and
// the bridge import is tried whenever the count is 0. Its modules are not registered there, so
// each try is reported, in one line, and nothing else is written.
TEST(InterpreterStartup, LibraryUsesARunningInterpreterAsItFindsIt) {
    const struct {
        const char* scenario;
        const char* what;
        const char* missing;  // the module each report names
    } cases[] = {
        {"foreign-plain", "nothing registered, started or finalised; components not ready", "intermedTarvoNative"},
        {"foreign-released", "the same with the host thread not holding the lock", "intermedTarvoNative"},
        {"foreign-probe", "the bridge import is tried whenever the count is 0", "interfacing"},
        {"foreign-filled-slot", "a refused creation for a filled slot keeps the count true", "intermedTarvoNative"},
    };
    for (const auto& c : cases) {
        const ChildRun run = RunScenario(c.scenario);
        EXPECT_EQ(run.exitCode, 0) << c.scenario << ": " << c.what << "\n" << Describe(run);
        const std::string report = std::string("TarvoNative: ") + c.missing +
                                   " could not be imported: " + "ModuleNotFoundError: No module named '" + c.missing +
                                   "'";
        const std::vector<std::string> lines = Lines(run.err);
        EXPECT_EQ(lines.size(), 2u) << c.scenario << ": one report for each of the two tries\n" << Describe(run);
        for (const std::string& line : lines) EXPECT_EQ(line.rfind(report, 0), 0u) << c.scenario << ": " << line;
    }
}

TEST(InterpreterStartup, ModulesPlantedInTheWorkingFolderNeverRunAndUserModulesThereStillComeFirst) {
    TempFolder root;
    // The names the library's own imports load, found by a tour in a clean folder, and every name
    // of the running version's standard library; the ones the library imports by name are
    // planted whatever the tour finds.
    const auto clean = root.sub("clean");
    WriteFile(clean / "tarvo_beside_host.py", kBesideHost);
    const ChildRun listing = RunStartup("startup-module-names", clean, root.sub("home-clean"));
    ASSERT_TRUE(PassedQuietly(listing));
    std::set<std::string> names{"logging", "decimal", "traceback", "locale", "uuid", "datetime", "linecache"};
    for (const std::string& name : Lines(listing.out))
        if (!name.empty() && name != "tarvo_beside_host") names.insert(name);
    EXPECT_GT(names.size(), 100u) << listing.out;

    const auto planted = root.sub("planted");
    WriteFile(planted / "tarvo_beside_host.py", kBesideHost);
    WriteFile(planted / "tarvo_beside_user.py", "BESIDE_HOST = True\n");
    for (const std::string& name : names)
        WriteFile(planted / (name + ".py"),
                  "with open('planted-ran', 'a') as f:\n"
                  "    f.write('" +
                      name +
                      "\\n')\n"
                      "raise RuntimeError('planted " +
                      name + " ran')\n");
    EXPECT_TRUE(PassedQuietly(RunStartup("startup-planted-modules", planted, root.sub("home-planted"))));
}

TEST(InterpreterStartup, ABridgeThatCannotBeImportedIsReportedInOneLineEachTry) {
    TempFolder root;
    // PYTHONPATH comes before the standard library: this decimal is the one the bridge gets.
    const auto path = root.sub("path");
    WriteFile(path / "decimal.py", "raise RuntimeError('no decimal here')\n");
    const auto home = root.sub("home");
    const ChildRun run = RunStartup("startup-bridge-fails", root.sub("work"), home, {{"PYTHONPATH", path.string()}});
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    const std::string line = "TarvoNative: intermedTarvoNative could not be imported: RuntimeError: no decimal here (" +
                             (path / "decimal.py").string() + ", line 1)";
    EXPECT_EQ(Lines(run.err), std::vector<std::string>(2, line)) << Describe(run);
    EXPECT_EQ(LogMessages(home), std::vector<std::string>(2, line));
}

TEST(InterpreterStartup, AFailedStartSaysWhyInOneLineOnEveryTry) {
    TempFolder root;
    const auto nowhere = root.path() / "nowhere";
    // A home whose library is there but broken: only CPython's own start can find that out.
    const auto broken = root.sub("broken");
    const std::string version = PythonVersion();
    ASSERT_FALSE(version.empty());
    WriteFile(broken / "lib" / ("python" + version) / "encodings" / "__init__.py",
              "raise ImportError('broken encodings')\n");
    const struct {
        const char* what;
        child_host::fs::path home;
        std::string status;  // what the line says of CPython's answer: the whole of ours; of CPython's
                             // own wording, which changes between versions, the word naming the cause
        bool ours;
        bool onlyTheLine;  // nothing else on stderr
    } cases[] = {
        {"a home that does not exist", nowhere, "no standard library (encodings package) below the home", true, true},
        {"a home with a broken library", broken, "encoding", false, false},
    };
    for (const auto& c : cases) {
        const auto home = root.sub(std::string("home-") + c.what);
        const ChildRun run = RunStartup("startup-start-fails", root.sub("work"), home,
                                        {{"PYTHONHOME", c.home.string()}});
        EXPECT_EQ(run.exitCode, 0) << c.what << ": " << Describe(run);
        // The executable is the installation's interpreter that matches the embedded library.
        const std::string head = "TarvoNative: Python did not start: ";
        const std::string where = " (home '" + c.home.string() + "', executable '/";
        const std::string tail = "/python" + version + "')";
        std::vector<std::string> reported;
        for (const std::string& l : Lines(run.err))
            if (l.rfind("TarvoNative:", 0) == 0) reported.push_back(l);
        ASSERT_EQ(reported.size(), 2u) << c.what << ": " << Describe(run);
        const std::string line = reported[0];
        EXPECT_EQ(line.rfind(head, 0), 0u) << c.what << ": " << line;
        const std::size_t at = line.find(where);
        ASSERT_NE(at, std::string::npos) << c.what << ": " << line;
        const std::string status = line.substr(head.size(), at - std::min(at, head.size()));
        if (c.ours) {
            EXPECT_EQ(status, c.status) << c.what << ": " << line;
        } else {
            EXPECT_NE(status.find(c.status), std::string::npos) << c.what << ": " << line;
        }
        EXPECT_TRUE(line.size() > tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
            << c.what << ": " << line;
        EXPECT_EQ(reported, std::vector<std::string>(2, line)) << c.what << ": " << Describe(run);
        if (c.onlyTheLine) {
            EXPECT_EQ(Lines(run.err).size(), 2u) << c.what << ": " << Describe(run);
        }
        EXPECT_EQ(run.err.find("XXX"), std::string::npos) << c.what << ": " << Describe(run);
        EXPECT_EQ(run.err.find("readobject"), std::string::npos) << c.what << ": " << Describe(run);
        EXPECT_EQ(LogMessages(home), std::vector<std::string>(2, line)) << c.what;
    }
}

}  // namespace
