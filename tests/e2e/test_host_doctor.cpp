// tarvo-host --doctor, and tarvo-host's warning of a failed connection, on a library in a folder
// of the test's own (the built library linked in, beside the test's TarvoNative.cfg). The
// reports are compared whole, with what differs between machines masked: the Python version
// and library, numpy's version, and the installation's entries of sys.path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "child_host.h"

namespace {

using child_host::ChildRun;
using child_host::Describe;
using child_host::Fill;
using child_host::Lines;
using child_host::RunProgram;
using child_host::TempFolder;
using child_host::WriteFile;
namespace fs = child_host::fs;
using Variables = std::vector<std::pair<std::string, std::string>>;

// The value of the report's "name: value" line.
std::string Value(const std::string& report, const std::string& name) {
    // The name has to start the line, so indented entries do not match. With "sys.prefix:
    // /usr" the search for a non-space starts at 11, past the colon, and gives "/usr". Ask only
    // for names with text after the colon: for a bare "sys.path:" the position would be npos, and
    // substr throws.
    for (const std::string& line : Lines(report))
        if (line.rfind(name + ":", 0) == 0) return line.substr(line.find_first_not_of(' ', name.size() + 1));
    return "";
}

// The report with the lines that differ between machines masked; the installation's entries
// of sys.path (below `base`) become one <installation> line per run of them.
std::string Masked(const std::string& report, const std::string& base) {
    // The whole rest of such a line goes, its column padding too, which is why the expected
    // reports have a single space before <masked>.
    static const char* const kMasked[] = {"embedded Python:", "Python library:", "numpy:"};
    std::string out;
    std::string last;
    for (const std::string& line : Lines(report)) {
        std::string shown = line;
        for (const char* prefix : kMasked)
            if (line.rfind(prefix, 0) == 0) shown = std::string(prefix) + " <masked>";
        // With an empty base the prefix would be just "  /" and would hide every indented absolute
        // path. The slash after the base keeps a sibling such as /usr2 from passing for an entry
        // of /usr.
        if (!base.empty() && line.rfind("  " + base + "/", 0) == 0) shown = "  <installation>";
        // How many entries an installation has varies, so a run counts once. Another line between
        // two runs keeps both: the virtual environment's site-packages stands between two
        // <installation> lines in kVenvReport.
        if (shown == "  <installation>" && last == shown) continue;
        out += shown + "\n";
        last = shown;
    }
    return out;
}

// Each test gets its own lib, home and work folders. A test steers the program by the settings
// file it writes into lib_ and the variables it hands to Host, and compares the output with texts
// whose placeholders are filled from values_.
class Doctor : public ::testing::Test {
protected:
    void SetUp() override {
        lib_ = root_.sub("lib");
        // The link gives the library a folder the test can write to: the settings file is looked
        // for beside the link, not beside the built library.
        fs::create_symlink(TARVO_LIBRARY_PATH, lib_ / "libTarvoNative.so");
        home_ = root_.sub("home");
        work_ = root_.sub("work");
        // What the placeholders of the expected reports stand for. The tests add those known only
        // later, such as {base} and {v}, before they call Fill.
        values_ = {{"root", root_.path().string()}, {"lib", lib_.string()}, {"home", home_.string()}};
    }

    // Runs tarvo-host in work_, so a script there can be named without its folder. HOME is the
    // test's own, which puts the default log under home_. The variables hold for this one run and
    // must be given again for the next.
    ChildRun Host(std::vector<std::string> args, Variables env = {}) {
        args.insert(args.begin(), {"--lib", (lib_ / "libTarvoNative.so").string()});
        env.emplace_back("HOME", home_.string());
        return RunProgram(TARVO_HOST_PROGRAM, args, work_, env);
    }

    TempFolder root_;
    fs::path lib_, home_, work_;
    std::map<std::string, std::string> values_;
};

// Some placeholders are read from the very report compared here: {base} from sys.prefix, {v} from
// sys.executable. The comparison therefore checks that the lines agree with one another, for
// instance that sys.base_prefix equals sys.prefix. It holds only where debugpy can be imported and
// /etc has no settings file.
const char kDefaultReport[] =
    "TarvoNative doctor\n"
    "library:          {lib}/libTarvoNative.so (given with --lib)\n"
    "settings file:    {lib}/TarvoNative.cfg (not present, nor /etc/tarvonative/TarvoNative.cfg)\n"
    "settings:\n"
    "  python = (none: the installation's)  (default)\n"
    "  path = (none)  (default)\n"
    "  safe_path = 0  (default)\n"
    "  log = {home}/tarvonative.log  (default)\n"
    "  log_max_bytes = 10485760  (default)\n"
    "  debug_port = (none)  (default)\n"
    "  debug_wait = (not applied: the doctor does not wait for an IDE)\n"
    "  reload = 0  (default)\n"
    "embedded Python: <masked>\n"
    "Python library: <masked>\n"
    "interpreter:      the installation's, beside the embedded library\n"
    "sys.executable:   {base}/bin/python{v}\n"
    "sys.prefix:       {base}\n"
    "sys.base_prefix:  {base} (no virtual environment)\n"
    "sys.path:\n"
    "  '' (the working folder)\n"
    "  <installation>\n"
    "log:              {home}/tarvonative.log\n"
    "numpy: <masked>\n"
    "debugpy:          imports (version {debugpy})\n"
    "debugger:         off\n"
    "environment:\n"
    "  PYTHONHOME not set\n"
    "  PYTHONPATH not set\n"
    "\n"
    "problems: none found\n"
    "\n"
    "the interpreter starts\n";

const char kVenvReport[] =
    "TarvoNative doctor\n"
    "library:          {lib}/libTarvoNative.so (given with --lib)\n"
    "settings file:    {lib}/TarvoNative.cfg (beside the library)\n"
    "settings:\n"
    "  python = {root}/venv/bin/python  ({lib}/TarvoNative.cfg:2)\n"
    "  path = {lib}/missing  ({lib}/TarvoNative.cfg:3)\n"
    "  safe_path = 1  ({lib}/TarvoNative.cfg:4)\n"
    "  log = {lib}/mine.log  (TARVO_LOG)\n"
    "  log_max_bytes = 10485760  (default)\n"
    "  debug_port = {port}  (TARVO_DEBUG_PORT)\n"
    "  debug_wait = (not applied: the doctor does not wait for an IDE)\n"
    "  reload = 0  (default)\n"
    "embedded Python: <masked>\n"
    "Python library: <masked>\n"
    "interpreter:      a virtual environment, from the python setting (its version from "
    "{root}/venv/pyvenv.cfg: version = {venv_version})\n"
    "sys.executable:   {root}/venv/bin/python\n"
    "sys.prefix:       {root}/venv\n"
    "sys.base_prefix:  {base} (a virtual environment)\n"
    "sys.path:\n"
    "  {lib}/missing\n"
    "  {root}/fake\n"
    "  <installation>\n"
    "  {root}/venv/lib/python{v}/site-packages\n"
    "  <installation>\n"
    "log:              {lib}/mine.log\n"
    "numpy: <masked>\n"
    "debugpy:          does not import (ImportError: no debugpy here)\n"
    "debugger:         not started: debugpy cannot be imported (Debian's python3-debugpy, or pip's debugpy in the "
    "environment, provides it) (ImportError: no debugpy here)\n"
    "environment:\n"
    "  PYTHONHOME not set\n"
    "  PYTHONPATH={root}/fake\n"
    "\n"
    "problems:\n"
    "  1. the path folder {lib}/missing ({lib}/TarvoNative.cfg:3) does not exist\n"
    "     fix: create it, or take it out of the path setting\n"
    "  2. debug_port is {port} (TARVO_DEBUG_PORT) but debugpy does not import\n"
    "     fix: install Debian's python3-debugpy (apt-get install python3-debugpy), or pip install debugpy into the "
    "virtual environment\n"
    "\n"
    "the interpreter starts\n";

// A refused setting stops the start, so nothing that needs a running interpreter is reported. The
// variables that are set are still listed, here TARVO_RELOAD, though the fault is in the file.
const char kRefusedReport[] =
    "TarvoNative doctor\n"
    "library:          {lib}/libTarvoNative.so (given with --lib)\n"
    "settings file:    {lib}/TarvoNative.cfg (beside the library)\n"
    "environment:\n"
    "  TARVO_RELOAD=1\n"
    "  PYTHONHOME not set\n"
    "  PYTHONPATH not set\n"
    "embedded Python: <masked>\n"
    "Python library: <masked>\n"
    "\n"
    "the interpreter did not start:\n"
    "  TarvoNative: {lib}/TarvoNative.cfg:2: safe_path: \"yes\" is not 1 or 0\n"
    "  fix: correct the line of the settings file the reason names (share/tarvonative/TarvoNative.cfg shows every "
    "key)\n";

// The three runs build on one another: the plain one supplies the interpreter and the values for
// the later reports, the second uses a virtual environment made with that interpreter, and the
// third replaces the settings with one that is refused.
TEST_F(Doctor, ReportsWhereEachSettingCameFromWhatPythonFoundAndTheFixOfEachProblem) {
    // Where numpy cannot be had, the installation's numpy is another machine's, and rightly a problem.
    if (const char* why = std::getenv("TARVO_SKIP_NUMPY")) GTEST_SKIP() << why;
    // Without settings: what the installation is, found from the report itself.
    const ChildRun plain = Host({"--doctor"});
    ASSERT_EQ(plain.exitCode, 0) << Describe(plain);
    values_["base"] = Value(plain.out, "sys.prefix");
    const std::string executable = Value(plain.out, "sys.executable");
    // The last "python" is the program's, even if a folder on the way has it in its name:
    // "/opt/python/bin/python3.13" gives "3.13".
    values_["v"] = executable.substr(executable.rfind("python") + 6);
    const std::string debugpy = Value(plain.out, "debugpy");
    // Takes the version out of its brackets. In "imports (version 1.8.0)" the word is found at 9,
    // so the text starts at 17 and is 23 - 9 - 9 = 5 characters long, without the closing bracket.
    values_["debugpy"] = debugpy.substr(debugpy.find("version ") + 8, debugpy.size() - debugpy.find("version ") - 9);
    EXPECT_EQ(Masked(plain.out, values_["base"]), Fill(kDefaultReport, values_)) << plain.out;
    EXPECT_EQ(plain.err, "");

    // The installation's own interpreter makes the environment, so the two belong together. Its
    // packages stay visible through --system-site-packages, which is what the second
    // <installation> run of the expected sys.path shows.
    const ChildRun venv = RunProgram(
        executable, {"-m", "venv", "--without-pip", "--system-site-packages", (root_.path() / "venv").string()},
        root_.path(), {});
    ASSERT_EQ(venv.exitCode, 0) << Describe(venv);
    const std::string config = child_host::ReadFile(root_.path() / "venv" / "pyvenv.cfg");
    const std::size_t version = config.find("version = ");
    // The 10 is the length of "version = ": a line "version = 3.13.5" has its newline 16 after the
    // start, which leaves 6 characters, "3.13.5".
    values_["venv_version"] = config.substr(version + 10, config.find('\n', version) - version - 10);
    // PYTHONPATH comes before the installation in sys.path, so this package hides the debugpy that
    // the first run imported and makes the import fail on any machine.
    WriteFile(root_.path() / "fake" / "debugpy" / "__init__.py", "raise ImportError('no debugpy here')\n");
    // The relative path is expected back as a folder beside the settings file. The log line is
    // there to be overruled by TARVO_LOG.
    WriteFile(lib_ / "TarvoNative.cfg", Fill("[TarvoNative]\npython = {root}/venv/bin/python\npath = missing\n"
                                             "safe_path = 1\nlog = elsewhere.log\n",
                                             values_));
    values_["port"] = "45999";
    const ChildRun report = Host({"--doctor"}, {{"TARVO_LOG", (lib_ / "mine.log").string()},
                                                {"TARVO_DEBUG_PORT", values_["port"]},
                                                {"PYTHONPATH", (root_.path() / "fake").string()}});
    // Problems alone do not make the exit code 1; an interpreter that does not start does, as in
    // the refused run below.
    EXPECT_EQ(report.exitCode, 0) << Describe(report);
    EXPECT_EQ(Masked(report.out, values_["base"]), Fill(kVenvReport, values_)) << report.out;
    // An overruled log must not be opened either, not even as an empty file.
    EXPECT_FALSE(fs::exists(lib_ / "elsewhere.log"));

    WriteFile(lib_ / "TarvoNative.cfg", "[TarvoNative]\nsafe_path = yes\n");
    const ChildRun refused = Host({"--doctor"}, {{"TARVO_RELOAD", "1"}});
    EXPECT_EQ(refused.exitCode, 1) << Describe(refused);
    EXPECT_EQ(Masked(refused.out, values_["base"]), Fill(kRefusedReport, values_)) << refused.out;
}

TEST_F(Doctor, APythonThatCannotServeIsTheStartsOneLineWithItsFix) {
    const ChildRun plain = Host({"--doctor"});
    ASSERT_EQ(plain.exitCode, 0) << Describe(plain);
    const std::string executable = Value(plain.out, "sys.executable");
    const ChildRun venv = RunProgram(executable, {"-m", "venv", "--without-pip", (root_.path() / "venv").string()},
                                     root_.path(), {});
    ASSERT_EQ(venv.exitCode, 0) << Describe(venv);
    // The environment's home moved elsewhere, as one made by another build of Python has it.
    const fs::path config = root_.path() / "venv" / "pyvenv.cfg";
    // Only the value of the home line changes; the replaced stretch ends before the newline, so
    // the other lines stay as venv wrote them. The new home is a folder that exists but has no
    // Python in it.
    std::string text = child_host::ReadFile(config);
    const std::size_t home = text.find("home = ");
    ASSERT_NE(home, std::string::npos) << text;
    text.replace(home, text.find('\n', home) - home, "home = " + (root_.path() / "work").string());
    WriteFile(config, text);
    // An empty reason matches any text after the "TARVO_PYTHON: " prefix, so for /bin/sh only the
    // quoted program name and the start of the fix are checked.
    const struct {
        std::string python, reason, fix;
    } cases[] = {
        // What is said of a program that is no Python depends on what else is installed beside
        // the installation (one Python or several); it names the program and a fix.
        {"/bin/sh", "", "set python to "},
        {(root_.path() / "venv/bin/python").string(),
         "\"" + (root_.path() / "venv/bin/python").string() + "\" is a virtual environment of the installation in " +
             (root_.path() / "work").string() + " (its pyvenv.cfg home), not of ",
         "make the virtual environment again with the installation's interpreter: " + executable +
             " -m venv --clear --system-site-packages " + (root_.path() / "venv").string()},
    };
    for (const auto& c : cases) {
        const ChildRun refused = Host({"--doctor"}, {{"TARVO_PYTHON", c.python}});
        EXPECT_EQ(refused.exitCode, 1) << Describe(refused);
        const std::string out = refused.out;
        // The reason has to follow the heading directly, on the next line and indented by two
        // spaces.
        const std::size_t at = out.find("the interpreter did not start:\n  TarvoNative: TARVO_PYTHON: " + c.reason);
        ASSERT_NE(at, std::string::npos) << out;
        // Searching for the newline from TARVO_PYTHON, not from the heading, makes the stretch end
        // with the reason's line. From the heading it would stop before the reason, and the
        // program's name would never be found.
        EXPECT_NE(out.substr(at, out.find('\n', out.find("TARVO_PYTHON", at)) - at).find("\"" + c.python + "\""),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("\n  fix: " + c.fix, at), std::string::npos) << out;
    }
}

TEST_F(Doctor, AFailedConnectionShowsTheRecordsOfTheConfiguredLog) {
    WriteFile(work_ / "connect.host", "AddIn.ConnectMainModule(\"tarvo_no_such_module\");\n");
    // A relative log belongs beside the settings file, not in the working folder or the home; the
    // warning below must name it there.
    WriteFile(lib_ / "TarvoNative.cfg", "[TarvoNative]\nlog = mine.log\n");
    const ChildRun run = Host({"connect.host"});
    // A failed connection is a warning to the user, not a failure of the program, so the exit code
    // stays 0.
    EXPECT_EQ(run.exitCode, 0) << Describe(run);
    const std::vector<std::string> err = Lines(run.err);
    // The record, then its traceback.
    ASSERT_GE(err.size(), 4u) << Describe(run);
    EXPECT_EQ(err[2], "  Traceback (most recent call last):") << Describe(run);
    EXPECT_EQ(err.back(), "  ModuleNotFoundError: No module named 'tarvo_no_such_module'") << Describe(run);
    EXPECT_EQ(err[0], Fill("tarvo-host: warning: ConnectMainModule(\"tarvo_no_such_module\") answered 1, the "
                           "connection failed; {lib}/mine.log says:",
                           values_));
    // Twelve characters reach just past the opening bracket: two spaces of indent, "ERROR", four
    // spaces and "[". What stands inside the brackets is not compared.
    EXPECT_EQ(err[1].substr(0, 12), "  ERROR    [");
    EXPECT_NE(err[1].find("] No module named 'tarvo_no_such_module'"), std::string::npos) << err[1];
    // The configured log takes the place of the default one; records must not go to both.
    EXPECT_FALSE(fs::exists(home_ / "tarvonative.log"));
}

}  // namespace
