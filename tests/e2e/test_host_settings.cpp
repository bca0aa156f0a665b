// The settings through real hosts: each run is a child host that loads the library from a
// folder of the test's own (the built library linked in, beside the test's TarvoNative.cfg),
// in a working folder, home and environment of the test's own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <memory>

#include "child_host.h"

namespace {

using child_host::ChildRun;
using child_host::Describe;
using child_host::Fill;
using child_host::Lines;
using child_host::ReadFile;
using child_host::RunProgram;
using child_host::TempFolder;
using child_host::WriteFile;
namespace fs = child_host::fs;

// Whether an interpreter runs the machine code of this build. The 32-bit build's tests run beside
// the 64-bit installation's interpreter (Debian cannot install both), and a spawn pool shares
// semaphores whose layout differs between the two.
bool RunsThisBuildsCode(const std::string& executable) {
    // A file that cannot be opened needs no branch of its own: the read below then fails as well,
    // and the function answers false.
    std::ifstream file(executable, std::ios::binary);
    char header[5] = {};
    // Five bytes reach just as far as the class byte, at index 4 after the four magic bytes. The
    // magic itself is not compared, so the answer means something for ELF files alone.
    file.read(header, sizeof header);
    // A file shorter than five bytes sets the stream's fail state, so it counts as no match. In a
    // 64-bit build sizeof(void*) is 8 and the byte must be 2; in a 32-bit build it must be 1.
    return file && header[4] == (sizeof(void*) == 8 ? 2 : 1);  // ELF class: 1 is 32-bit, 2 is 64-bit
}

using Variables = std::vector<std::pair<std::string, std::string>>;

// The answers of a run's steps, one "step: answer" line each, without the host's messages.
std::vector<std::string> Answers(const ChildRun& run) {
    std::vector<std::string> answers;
    for (const std::string& line : Lines(run.out))
        if (line.rfind("message: ", 0) != 0) answers.push_back(line);
    return answers;
}

// The log's records as "LEVEL message", the first line of each.
std::vector<std::string> Records(const fs::path& log) {
    std::vector<std::string> records;
    for (const std::string& line : Lines(ReadFile(log))) {
        // The level ends at the first space and the message starts after the first "] ", so "ERROR
        // x [y] boom" becomes "ERROR boom". What stands between, which may change from run to run,
        // drops out of the comparison.
        const std::size_t level = line.find(' '), end = line.find("] ");
        if (line.find(" [") == std::string::npos || end == std::string::npos) continue;  // a traceback's line
        // The check above must come first: with end at npos, end + 2 would wrap round to a small
        // offset and give a wrong message instead of none.
        records.push_back(line.substr(0, level) + " " + line.substr(end + 2));
    }
    return records;
}

// A port on 127.0.0.1 that nothing listened on a moment ago.
int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero from the initialisation, which asks the kernel to choose a free one;
    // getsockname then tells which it chose.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // Zero stands for failure of any of the calls below, so callers assert that the result is not
    // 0 before they use it.
    int port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    // The socket is closed before the port is handed out, so that the debugger in the child host
    // can bind it. Nothing reserves it in between.
    if (fd >= 0) close(fd);
    return port;
}

// Something else listening on a port of 127.0.0.1 for as long as the object lives.
class TakenPort {
public:
    // As in FreePort the kernel chooses the port, but here the socket goes on listening. If a call
    // fails, port_ keeps its 0, which the test has to check because a constructor cannot use
    // ASSERT.
    TakenPort() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd_, 1) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            port_ = ntohs(address.sin_port);
    }
    // Closing the socket gives the port back, so the object has to outlive every child host that
    // is meant to find the port in use.
    ~TakenPort() {
        if (fd_ >= 0) close(fd_);
    }
    // A copy would hold the same descriptor, and the second destructor would close a number that
    // may by then belong to another file.
    TakenPort(const TakenPort&) = delete;
    TakenPort& operator=(const TakenPort&) = delete;
    int port() const { return port_; }

private:
    int fd_;
    int port_ = 0;
};

// A component module for the children a member starts: a subprocess of sys.executable and a
// pool of the spawn start method, whose workers import tarvo_square (not this module: they
// have no library, and no interfacing). WHERE tells which copy was connected.
const char kChildrenModule[] =
    "import multiprocessing, subprocess, sys\n"
    "from interfacing import *\n"
    "import tarvo_square\n"
    "WHERE = '{where}'\n"
    "@Component\n"
    "class Children:\n"
    "    @Function('Where')\n"
    "    def where(self):\n"
    "        return WHERE\n"
    "    @Function('SubprocessPrefix')\n"
    "    def subprocess_prefix(self):\n"
    "        child = subprocess.run([sys.executable, '-c', 'import sys; print(sys.prefix)'],\n"
    "                               capture_output=True, text=True, timeout=30)\n"
    "        return child.stdout.strip() or child.stderr\n"
    "    @Function('PoolSquares')\n"
    "    def pool_squares(self):\n"
    "        with multiprocessing.get_context('spawn').Pool(2) as pool:\n"
    "            return sum(pool.map_async(tarvo_square.square, [1, 2, 3]).get(30))\n";

// Kept apart from the component module so that a spawned worker can import it by name. The pool
// maps it over 1, 2 and 3, and 1 + 4 + 9 gives the 14 the test expects.
const char kSquareModule[] = "def square(x):\n    return x * x\n";

// The leading entries of sys.path, before the installation's own.
const char kLeadingPath[] =
    "eval=repr(__import__('sys').path[:[i for i, p in enumerate(__import__('sys').path)"
    " if p.startswith(__import__('sys').base_prefix)][0]])";

// Yields file, size limit and backup count of each handler on the root logger, joined by spaces. A
// second handler would lengthen the answer, so comparing the whole string also checks that there
// is just one.
const char kLogHandlers[] =
    "eval=' '.join('%s %s %s' % (h.baseFilename, h.maxBytes, h.backupCount)"
    " for h in __import__('logging').getLogger().handlers)";

// Holds two kinds of state. The static part, found once for the suite, describes the installation
// and the virtual environment; the rest belongs to one test, whose SetUp links the library into a
// new folder and points the placeholders there. Tests then call WriteSettings if they need a file,
// and Run to start a child host.
class Settings : public ::testing::Test {
protected:
    // The installation's prefix and interpreter (bin/pythonX.Y there), as a host without settings
    // finds them, and a virtual environment made by it with a marker module in its site-packages.
    static void SetUpTestSuite() {
        shared_ = std::make_unique<TempFolder>();
        const fs::path lib = shared_->sub("lib");
        // No settings file is put beside this link, so the answers below describe the defaults.
        fs::create_symlink(TARVO_LIBRARY_PATH, lib / "libTarvoNative.so");
        const ChildRun run = RunProgram(
            TARVO_CHILD_settings_host,
            {(lib / "libTarvoNative.so").string(), "create",
             "eval=__import__('sys').base_prefix + '/bin/python%d.%d' % __import__('sys').version_info[:2]",
             "eval=__import__('sys').base_prefix", "eval='%d.%d' % __import__('sys').version_info[:2]"},
            shared_->sub("work"), {{"HOME", shared_->sub("home").string()}});
        const std::vector<std::string> answers = Answers(run);
        // One answer for create and one for each of the three evals. Anything else is kept as text
        // instead of being asserted here, so that SetUp can report it for each test.
        if (answers.size() != 4 || answers[0] != "create: ok") {
            setUpFailure_ = "the host without settings: " + Describe(run);
            return;
        }
        // The first six characters are the prefix "eval: ". The answers are taken by position, so
        // the order of the evals above and of these three lines must agree.
        values_["inst"] = answers[1].substr(6);
        values_["base"] = answers[2].substr(6);
        values_["v"] = answers[3].substr(6);
        const fs::path venv = shared_->path() / "venv";
        // The interpreter just found makes the environment, so both have the same version. With
        // the system's site-packages switched on, packages of the installation stay importable
        // inside it.
        const ChildRun made = RunProgram(values_["inst"],
                                         {"-m", "venv", "--without-pip", "--system-site-packages", venv.string()},
                                         shared_->path(), {});
        if (made.exitCode != 0) {
            setUpFailure_ = "python -m venv: " + Describe(made);
            return;
        }
        values_["venv"] = venv.string();
        // An empty module is enough: it can be imported only where this site-packages folder is on
        // sys.path, and its __file__ then shows which environment is in use.
        WriteFile(venv / "lib" / ("python" + values_["v"]) / "site-packages" / "tarvo_venv_marker.py", "");
    }
    // The folder is given up while the test program still runs, not during the destruction of
    // static objects, whose order across source files is not fixed.
    static void TearDownTestSuite() { shared_.reset(); }

    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test's body, so no test runs with
        // half the placeholders missing. The message shows what went wrong in the suite's set-up.
        ASSERT_EQ(setUpFailure_, "");
        lib_ = root_.sub("lib");
        // Each test has its own link, so a settings file written beside it cannot reach another
        // test.
        fs::create_symlink(TARVO_LIBRARY_PATH, lib_ / "libTarvoNative.so");
        home_ = root_.sub("home");
        work_ = root_.sub("work");
        // The map is static while these folders change with each test, so the three entries are
        // set anew here. Otherwise {lib} would still name the folder of the test before.
        values_["root"] = root_.path().string();
        values_["lib"] = lib_.string();
        values_["home"] = home_.string();
    }

    std::string Filled(const std::string& text) const { return Fill(text, values_); }

    void WriteSettings(const std::string& text) { WriteFile(lib_ / "TarvoNative.cfg", Filled(text)); }

    // The child host on the library of this test's folder, in its working folder and home.
    ChildRun Run(const std::vector<std::string>& steps, Variables env = {}) {
        // The host takes the library's path as its first argument and the steps after it, in the
        // order they are to run.
        std::vector<std::string> args{(lib_ / "libTarvoNative.so").string()};
        for (const std::string& step : steps) args.push_back(Filled(step));
        // env is the function's own copy, so filling the values in place leaves the caller's table
        // of cases as it was.
        for (auto& [name, value] : env) value = Filled(value);
        // HOME is given on every run because the default log is tarvonative.log in the home
        // folder. The tests read that log and remove it between cases.
        env.emplace_back("HOME", home_.string());
        return RunProgram(TARVO_CHILD_settings_host, args, work_, env);
    }

    static std::unique_ptr<TempFolder> shared_;
    static std::string setUpFailure_;
    static std::map<std::string, std::string> values_;
    TempFolder root_;
    fs::path lib_, home_, work_;
};

std::unique_ptr<TempFolder> Settings::shared_;
std::string Settings::setUpFailure_;
std::map<std::string, std::string> Settings::values_;

TEST_F(Settings, EachSettingFromTheFileOrTheEnvironmentShapesTheInterpreter) {
    // The relative names in this file are expected under the library's folder, not the working
    // folder. The limit of 400 bytes is low enough for the eight records logged below, each with
    // 80 letters in its message, to force a rotation.
    const char kFile[] =
        "; every key\n"
        "[TarvoNative]\n"
        "python = {shared}/venv/bin/python\n"
        "path = mods\n"
        "safe_path = 1\n"
        "log = tarvo.log\n"
        "log_max_bytes = 400\n"
        "reload = 1\n";
    // kFile and the expectations use {shared}, so the entry must exist before the first call of
    // Filled. It stays in the static map afterwards, which harms no other test as the folder lasts
    // as long as the suite.
    values_["shared"] = shared_->path().string();
    // One row is one host run. The values in expect may hold placeholders and are filled when the
    // answers are compared. The empty string in a path entry is the working folder: with safe_path
    // on it is gone, and the module is found in mods instead of work.
    const struct {
        const char* what;
        const char* file;  // null: none
        Variables env;
        std::map<std::string, std::string> expect;  // executable, prefix, marker, path, log, ...
        const char* log;                            // the log file in use
        bool rotated;
    } cases[] = {
        {"no settings",
         nullptr,
         {},
         {{"executable", "{inst}"},
          {"prefix", "{base} {base}"},
          {"marker", "none"},
          {"path", "['']"},
          {"safe", "False"},
          {"log", "{home}/tarvonative.log 10485760 3"},
          {"reload", "False"},
          {"where", "work"},
          {"subprocess", "{base}"}},
         "{home}/tarvonative.log",
         false},
        {"the file's settings",
         kFile,
         {},
         {{"executable", "{shared}/venv/bin/python"},
          {"prefix", "{shared}/venv {base}"},
          {"marker", "{shared}/venv/lib/python{v}/site-packages/tarvo_venv_marker.py"},
          {"path", "['{lib}/mods']"},
          {"safe", "True"},
          {"log", "{lib}/tarvo.log 400 3"},
          {"reload", "True"},
          {"where", "mods"},
          {"subprocess", "{shared}/venv"}},
         "{lib}/tarvo.log",
         true},
        {"the environment over the file",
         kFile,
         {{"TARVO_PYTHON", "{inst}"},
          {"TARVO_SAFE_PATH", "0"},
          {"TARVO_LOG", "../env.log"},
          {"TARVO_LOG_MAX_BYTES", "100000"},
          {"TARVO_RELOAD", "0"}},
         {{"executable", "{inst}"},
          {"prefix", "{base} {base}"},
          {"marker", "none"},
          {"path", "['', '{lib}/mods']"},
          {"safe", "False"},
          {"log", "{root}/env.log 100000 3"},
          {"reload", "False"},
          {"where", "work"},
          {"subprocess", "{base}"}},
         "{root}/env.log",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts without a settings file, so a row whose file is null really runs
        // without one. Removing a file that is not there is no error.
        fs::remove(lib_ / "TarvoNative.cfg");
        if (c.file) WriteSettings(c.file);
        // The same module goes into both folders and differs only in WHERE, which is the folder's
        // last name: "lib/mods" gives "mods". The answer to Where thus shows which sys.path entry
        // won.
        for (const char* folder : {"work", "lib/mods"}) {
            WriteFile(root_.path() / folder / "tarvo_children.py",
                      Fill(kChildrenModule, {{"where", fs::path(folder).filename().string()}}));
            // The helper is needed in both folders as well, because either one may be the entry
            // through which the component finds it.
            WriteFile(root_.path() / folder / "tarvo_square.py", kSquareModule);
        }
        const bool pool = RunsThisBuildsCode(values_["inst"]);
        // The order matters: settings are read out right after create, the component is connected
        // before it is called, and the log is filled last, so that a rotation cannot disturb the
        // earlier answers. Each step gives one line in expected below.
        std::vector<std::string> steps = {"create",
                                          "eval=__import__('sys').executable",
                                          "eval=__import__('sys').prefix + ' ' + __import__('sys').base_prefix",
                                          "exec=try:\n    import tarvo_venv_marker as m\n    marker = m.__file__\n"
                                          "except ImportError:\n    marker = 'none'",
                                          "eval=marker",
                                          kLeadingPath,
                                          "eval=str(__import__('sys').flags.safe_path)",
                                          kLogHandlers,
                                          "eval=str(__import__('connectorTarvoNative')._reload)",
                                          "connect=tarvo_children",
                                          "call=Where",
                                          "call=SubprocessPrefix",
                                          "call=PoolSquares",
                                          "exec=import logging\nfor n in range(8): logging.error('%d %s', n, 'x' * 80)",
                                          "destroy"};
        // The step and its expected answer, removed further down, have to go together, or all
        // later lines would be compared one place off. Both searches rely on the exact text being
        // in the list, since erasing at end() is undefined.
        if (!pool) steps.erase(std::find(steps.begin(), steps.end(), "call=PoolSquares"));
        const ChildRun run = Run(steps, c.env);
        std::vector<std::string> expected = {
            "create: ok",
            Filled("eval: " + c.expect.at("executable")),
            Filled("eval: " + c.expect.at("prefix")),
            "exec: ok",
            Filled("eval: " + c.expect.at("marker")),
            Filled("eval: " + c.expect.at("path")),
            "eval: " + c.expect.at("safe"),
            Filled("eval: " + c.expect.at("log")),
            "eval: " + c.expect.at("reload"),
            "connect: I4 0",
            "call: " + c.expect.at("where"),
            Filled("call: " + c.expect.at("subprocess")),
            "call: I4 14",
            "exec: ok",
            "destroy: 0",
        };
        if (!pool) expected.erase(std::find(expected.begin(), expected.end(), "call: I4 14"));
        EXPECT_EQ(Answers(run), expected) << Describe(run);
        EXPECT_EQ(run.exitCode, 0) << Describe(run);
        // The eight errors logged by the run belong in the log file, so standard error has to stay
        // empty.
        EXPECT_EQ(run.err, "");
        // The log in use is the only one opened: no empty default beside it.
        const fs::path log = Filled(c.log);
        EXPECT_TRUE(fs::exists(log)) << log;
        // Checks both directions: the default log exists when it is the one in use, and does not
        // exist when the settings name another.
        EXPECT_EQ(fs::exists(home_ / "tarvonative.log"), log == home_ / "tarvonative.log");
        // The rotated file with the suffix .1 shows that the size limit took effect. With 100000
        // bytes allowed, the same eight records stay in one file.
        EXPECT_EQ(fs::exists(log.string() + ".1"), c.rotated);
        if (c.rotated) {
            // Python's rotating handler starts a new file before a record would take the current
            // one to the limit, so the file in use stays within 400 bytes.
            EXPECT_LE(fs::file_size(log), 400u);
        }
        // The folders are shared by all rows of this test, so a log left over would make the
        // checks for existence in the next row pass or fail wrongly.
        for (const fs::path& stale : {home_ / "tarvonative.log", root_.path() / "env.log", lib_ / "tarvo.log"})
            fs::remove(stale);
        // Three suffixes match the backup count of 3 in the expected handler line.
        for (const char* n : {".1", ".2", ".3"}) fs::remove(log.string() + n);
    }
}

TEST_F(Settings, ARefusedSettingIsOneLineOnEveryTryAndNoComponent) {
    // An empty file will do, since the version is read from the name: the expected message says so
    // in its words "the name python3.99".
    WriteFile(root_.path() / "other" / "bin" / "python3.99", "");
    fs::permissions(root_.path() / "other" / "bin" / "python3.99", fs::perms(0755));
    WriteFile(root_.path() / "other" / "lib" / "python3.99" / "os.py", "");
    // A script beside a standard library of the embedded version that CPython cannot start on.
    const fs::path script = root_.path() / "fake" / "bin" / ("python" + values_["v"]);
    WriteFile(script, "#!/bin/sh\nexec /usr/bin/python3 \"$@\"\n");
    fs::permissions(script, fs::perms(0755));
    WriteFile(root_.path() / "fake" / "lib" / ("python" + values_["v"]) / "os.py", "");
    const struct {
        const char* what;
        const char* file;
        Variables env;
        const char* line;
        const char* log;  // where the line is recorded
    } cases[] = {
        {"a malformed value in the file",
         "[TarvoNative]\nsafe_path = 1\nlog_max_bytes = ten\n",
         {},
         "TarvoNative: {lib}/TarvoNative.cfg:3: log_max_bytes: \"ten\" is not a positive whole number",
         "{home}/tarvonative.log"},
        {"a line that is no setting",
         "[TarvoNative]\nlog = mine.log\nreload\n",
         {},
         "TarvoNative: {lib}/TarvoNative.cfg:3: \"reload\": not a key = value line",
         "{home}/tarvonative.log"},
        {"a malformed variable",
         "",
         {{"TARVO_DEBUG_PORT", "70000"}},
         "TarvoNative: TARVO_DEBUG_PORT: \"70000\" is not a port number (1 to 65535)",
         "{home}/tarvonative.log"},
        {"a python that does not exist: said in the configured log",
         "[TarvoNative]\nlog = mine.log\npython = /nowhere/python\n",
         {},
         "TarvoNative: {lib}/TarvoNative.cfg:3: python: \"/nowhere/python\" does not exist",
         "{lib}/mine.log"},
        {"a python of another version",
         "",
         {{"TARVO_PYTHON", "{root}/other/bin/python3.99"}},
         "TarvoNative: TARVO_PYTHON: \"{root}/other/bin/python3.99\" is Python 3.99 (the name python3.99), the "
         "library embeds Python {v}",
         "{home}/tarvonative.log"},
        {"a python that is a shell script beside a standard library",
         "",
         {{"TARVO_PYTHON", "{root}/fake/bin/python{v}"}},
         "TarvoNative: TARVO_PYTHON: \"{root}/fake/bin/python{v}\" is a script (#!), not a Python executable: name the "
         "interpreter it runs",
         "{home}/tarvonative.log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteSettings(c.file);
        // Two creates in one process show that a refusal is not remembered silently: the second
        // try has to give the same answer and the same message again.
        const ChildRun run = Run({"create", "create"}, c.env);
        EXPECT_EQ(Answers(run), (std::vector<std::string>{"create: refused", "create: refused"})) << Describe(run);
        const std::string line = Filled(c.line);
        // The parentheses matter here: this is the constructor for two copies of line. Standard
        // error must hold those two lines and nothing more.
        EXPECT_EQ(Lines(run.err), std::vector<std::string>(2, line)) << Describe(run);
        EXPECT_EQ(Records(Filled(c.log)), std::vector<std::string>(2, "ERROR " + line));
        // Both possible logs go, whichever this row used, because the next row expects exactly two
        // records in its own.
        for (const char* log : {"{home}/tarvonative.log", "{lib}/mine.log"}) fs::remove(Filled(log));
    }
}

// A log that would block the start (a FIFO nobody reads) or whose writes fail (/dev/full) leaves
// its records on standard error, and no host call fails for it; a settings file that is no
// regular file stops the start in one line instead of hanging it or reading without end.
TEST_F(Settings, FilesThatAreNoFilesNeitherHangTheStartNorFailACall) {
    const fs::path fifo = root_.path() / "log.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<std::string> steps = {"create", "exec=import logging\nlogging.error('record_of_the_call_3e')",
                                            "eval=str(6 * 7)", "destroy"};
    const std::vector<std::string> worked = {"create: ok", "exec: ok", "eval: 42", "destroy: 0"};
    // The two rows differ in what comes first: the FIFO leads to no notice at all, while /dev/full
    // opens well and fails on the first write, which is announced once before the record follows.
    const struct {
        const char* what;
        Variables env;
        std::vector<std::string> notice;  // the lines before the records on standard error
    } logs[] = {
        {"a FIFO as the log", {{"TARVO_LOG", fifo.string()}}, {}},
        {"a log whose writes fail",
         {{"TARVO_LOG", "/dev/full"}},
         {"TarvoNative: the log /dev/full cannot be written (OSError: [Errno 28] No space left on device); its "
          "records go to standard error from now on"}},
    };
    for (const auto& c : logs) {
        SCOPED_TRACE(c.what);
        const ChildRun run = Run(steps, c.env);
        // The raw lines are compared, not Answers, so a message from the host would fail the test
        // too.
        EXPECT_EQ(Lines(run.out), worked) << Describe(run);
        std::vector<std::string> err = Lines(run.err);
        // Has to be fatal: the lines below take notice.size() elements from the front and use
        // back(), which needs at least one line.
        ASSERT_EQ(err.size(), c.notice.size() + 1) << Describe(run);
        EXPECT_EQ(std::vector<std::string>(err.begin(), err.begin() + c.notice.size()), c.notice);
        EXPECT_NE(err.back().find("] record_of_the_call_3e"), std::string::npos) << err.back();
        EXPECT_EQ(err.back().rfind("ERROR ", 0), 0u) << err.back();
    }

    const fs::path file = lib_ / "TarvoNative.cfg";
    // Each row makes its own kind of file when its turn comes, since all three use the same path.
    // An ASSERT inside such a function leaves only that function, and the loop goes on to the run.
    const struct {
        const char* what;
        std::function<void()> make;
        std::string line;
    } files[] = {
        {"a FIFO as the settings file", [&] { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); },
         "TarvoNative: {lib}/TarvoNative.cfg: is not a regular file (a FIFO, a device or a socket), not a settings "
         "file"},
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file); },
         "TarvoNative: {lib}/TarvoNative.cfg: is not a regular file (a FIFO, a device or a socket), not a settings "
         "file"},
        {"a dangling link", [&] { fs::create_symlink(root_.path() / "gone.cfg", file); },
         "TarvoNative: {lib}/TarvoNative.cfg: is a link to \"{root}/gone.cfg\", which does not exist"},
    };
    for (const auto& c : files) {
        SCOPED_TRACE(c.what);
        // Both mkfifo and create_symlink fail if the name is taken. The removal acts on the link
        // itself and not on its target, so /dev/zero is untouched.
        fs::remove(file);
        c.make();
        const ChildRun run = Run({"create"});
        EXPECT_EQ(Answers(run), std::vector<std::string>{"create: refused"}) << Describe(run);
        // One line and a finished run are the proof: a library that read /dev/zero or waited on
        // the FIFO would not come to this answer.
        EXPECT_EQ(Lines(run.err), std::vector<std::string>{Filled(c.line)}) << Describe(run);
    }
    fs::remove(file);
}

TEST_F(Settings, ReloadReimportsAnEditedModuleOnlyWhenItIsOn) {
    // Version answers 1 until kEdit turns it into 2. The edited text has the same length, so the
    // file's size gives nothing away. What tells the two apart is the time, moved on by 10 ** 10
    // nanoseconds, that is 10 seconds.
    const char kEdited[] =
        "from interfacing import *\n"
        "@Component\n"
        "class Edited:\n"
        "    @Function('Version')\n"
        "    def version(self):\n"
        "        return 1\n";
    // The second version, written with a time well after the first's, however fast the test runs.
    const char kEdit[] =
        "exec=import os\n"
        "text = open('tarvo_edited.py').read().replace('return 1', 'return 2')\n"
        "open('tarvo_edited.py', 'w').write(text)\n"
        "s = os.stat('tarvo_edited.py')\n"
        "os.utime('tarvo_edited.py', ns=(s.st_atime_ns, s.st_mtime_ns + 10 ** 10))";
    const struct {
        const char* what;
        Variables env;
        const char* second;
    } cases[] = {
        {"reload = 1", {{"TARVO_RELOAD", "1"}}, "call: I4 2"},
        {"no reload", {}, "call: I4 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The first row's run leaves the edited text on disk, so the module is written again to
        // make every row start from version 1.
        WriteFile(work_ / "tarvo_edited.py", kEdited);
        // Python's cached bytecode is matched by the source's time and size. Cached code from the
        // row before could pass for the file just rewritten, so the cache is dropped.
        fs::remove_all(work_ / "__pycache__");
        const ChildRun run = Run({"create", "connect=tarvo_edited", "call=Version", kEdit, "connect=tarvo_edited",
                                  "call=Version", "destroy"},
                                 c.env);
        // The second connect succeeds in both rows; what differs is the answer of the call after
        // it, 2 with the reload and still 1 without it.
        EXPECT_EQ(Answers(run), (std::vector<std::string>{"create: ok", "connect: I4 0", "call: I4 1", "exec: ok",
                                                          "connect: I4 0", c.second, "destroy: 0"}))
            << Describe(run);
    }
}

TEST_F(Settings, DebugPortListensAndBreakpointsInMembersAreHitOnHostThreads) {
    const int port = FreePort();
    ASSERT_NE(port, 0);
    const fs::path module = work_ / "tarvo_debugged.py";
    // The breakpoint is set by number, so the lines of this text count: the seventh is "return
    // answer + 1". Adding or removing a line here means changing the "7" passed below.
    WriteFile(module,
              "from interfacing import *\n"
              "@Component\n"
              "class Debugged:\n"
              "    @Function('Hit')\n"
              "    def hit(self):\n"
              "        answer = 41\n"
              "        return answer + 1\n");
    const std::string client = std::string(TARVO_FIXTURES_DIR) + "/debugger_client.py";
    // The program started is the interpreter with the client script, and the host's command line
    // follows after "--". Run cannot be used for this, so the working folder, HOME and the port
    // are passed by hand.
    const ChildRun run = RunProgram(values_["inst"],
                                    {client, std::to_string(port), module.string(), "7", "--",
                                     TARVO_CHILD_settings_host, (lib_ / "libTarvoNative.so").string(), "create",
                                     "connect=tarvo_debugged", "wait", "thread-call=Hit", "destroy"},
                                    work_, {{"HOME", home_.string()}, {"TARVO_DEBUG_PORT", std::to_string(port)}});
    // The first line belongs to no step of the host; the other five answer create, connect, wait,
    // thread-call and destroy. The 42 shows that the member ran to its end after the stop, as 41 +
    // 1.
    EXPECT_EQ(Answers(run), (std::vector<std::string>{"stopped: breakpoint " + module.string() + ":7", "create: ok",
                                                      "connect: I4 0", "wait: go", "thread-call: I4 42", "destroy: 0"}))
        << Describe(run);
    EXPECT_EQ(run.exitCode, 0) << Describe(run);
    EXPECT_EQ(Records(home_ / "tarvonative.log"),
              (std::vector<std::string>{"INFO debug_port " + std::to_string(port) + ": debugpy listens on 127.0.0.1:" +
                                        std::to_string(port) + " for an IDE to attach"}));
}

TEST_F(Settings, DebugWaitHoldsTheFirstCallUntilAnIdeAttachesSoAnImportBreakpointIsHit) {
    const int port = FreePort();
    ASSERT_NE(port, 0);
    const fs::path module = work_ / "tarvo_debugged_import.py";
    WriteFile(module,
              "from interfacing import *\n"
              "imported = 'at import'\n"
              "@Component\n"
              "class Debugged:\n"
              "    @Function('Hit')\n"
              "    def hit(self):\n"
              "        return 42\n");
    const std::string client = std::string(TARVO_FIXTURES_DIR) + "/debugger_client.py";
    // Unlike in the test above there is no wait step: TARVO_DEBUG_WAIT makes the library itself
    // hold the first call, and the client gets --early.
    const ChildRun run = RunProgram(
        values_["inst"],
        {client, std::to_string(port), module.string(), "2", "--early", "--", TARVO_CHILD_settings_host,
         (lib_ / "libTarvoNative.so").string(), "create", "connect=tarvo_debugged_import", "call=Hit", "destroy"},
        work_, {{"HOME", home_.string()}, {"TARVO_DEBUG_PORT", std::to_string(port)}, {"TARVO_DEBUG_WAIT", "1"}});
    EXPECT_EQ(Answers(run), (std::vector<std::string>{"stopped: breakpoint " + module.string() + ":2", "create: ok",
                                                      "connect: I4 0", "call: I4 42", "destroy: 0"}))
        << Describe(run);
    EXPECT_EQ(run.exitCode, 0) << Describe(run);
    const std::string p = std::to_string(port);
    // The order is part of the check: the port is announced before the wait begins, so someone
    // reading the log knows where to attach.
    EXPECT_EQ(Records(home_ / "tarvonative.log"),
              (std::vector<std::string>{
                  "INFO debug_port " + p + ": debugpy listens on 127.0.0.1:" + p + " for an IDE to attach",
                  "INFO debug_wait: the first call waits until an IDE attaches to 127.0.0.1:" + p}));
}

TEST_F(Settings, ADebuggerThatCannotStartIsOneLogLineAndTheComponentWorks) {
    // Declared before the loop so that the port stays occupied through both rows.
    TakenPort taken;
    ASSERT_NE(taken.port(), 0);
    const fs::path fake = root_.sub("fake");
    // A package that raises on import stands in for a missing debugpy. PYTHONPATH puts its folder
    // ahead of the installation's own, so it is found even where the real one is installed.
    WriteFile(fake / "debugpy" / "__init__.py", "raise ImportError('no debugpy here')\n");
    const std::string port = std::to_string(taken.port());
    // record holds only the start of the expected line. In the second row the port is taken too,
    // yet the import error is what must be reported, because the import comes before the attempt
    // to listen.
    const struct {
        const char* what;
        Variables env;
        std::string record;
    } cases[] = {
        {"the port is taken",
         {{"TARVO_DEBUG_PORT", port}},
         "WARNING debug_port " + port + ": debugpy cannot listen on 127.0.0.1:" + port},
        {"debugpy cannot be imported",
         {{"TARVO_DEBUG_PORT", port}, {"PYTHONPATH", fake.string()}},
         "WARNING debug_port " + port +
             ": debugpy cannot be imported (Debian's python3-debugpy, or pip's debugpy in the environment, provides "
             "it) "
             "(ImportError: no debugpy here); the component runs without a debugger"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ChildRun run = Run({"create", "eval=str(1 + 1)", "destroy"}, c.env);
        EXPECT_EQ(Answers(run), (std::vector<std::string>{"create: ok", "eval: 2", "destroy: 0"})) << Describe(run);
        const std::vector<std::string> records = Records(home_ / "tarvonative.log");
        // Fatal, since records[0] is read next. Records leaves out lines without a log header, so
        // a traceback would not be counted here.
        ASSERT_EQ(records.size(), 1u) << ReadFile(home_ / "tarvonative.log");
        // Only the start is compared because the reason that follows a failed listen comes from
        // elsewhere; the next check looks for the ending after it.
        EXPECT_EQ(records[0].substr(0, c.record.size()), c.record);
        EXPECT_NE(records[0].find("; the component runs without a debugger"), std::string::npos) << records[0];
        // The next row expects a single record as well, so the log must not carry this one over.
        fs::remove(home_ / "tarvonative.log");
    }
}

}  // namespace
