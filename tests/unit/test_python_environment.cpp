// The python setting: a virtual environment or an installation told from its files, its version
// checked against the embedded one, and a started interpreter that takes its environment.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "component/PythonEnvironment.h"
#include "component/Settings.h"
#include "support/PyRef.h"
#include "test_settings_support.h"

namespace {

using settings::Interpreter;
using settings_test::Fill;
using settings_test::TempFolder;
using settings_test::WriteFile;
namespace fs = std::filesystem;

// These come from the Python headers the test is compiled with, and the paths and messages below
// are built from them, so the cases follow the Python version in use.
constexpr int kMajor = PY_MAJOR_VERSION;
constexpr int kMinor = PY_MINOR_VERSION;

// Quotes a text as one shell word. Inside single quotes the shell takes everything literally
// except the quote itself, so each one closes the word, adds an escaped quote and opens it again:
// it's becomes 'it'\''s'.
std::string Quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A text attribute of the sys module of the interpreter this test program runs.
std::string SysText(const char* name) {
    // A missing attribute gives null without an exception, while a value that is not a text makes
    // PyUnicode_AsUTF8 set one. That is cleared so it does not surface in a later Python call, and
    // both cases return an empty string. The returned string is a copy, so the borrowed object
    // need not outlive this call.
    PyObject* value = PySys_GetObject(name);  // borrowed
    const char* text = value ? PyUnicode_AsUTF8(value) : nullptr;
    if (!text) PyErr_Clear();
    return text ? text : "";
}

// Fake installations and virtual environments (no real interpreter in them), and one real
// virtual environment made by the installation that the embedded library belongs to.
class PythonEnvironment : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite, and the tests share the tree it builds. A
    // test that adds a file or a placeholder others could trip over has to take it away again.
    static void SetUpTestSuite() {
        root_ = std::make_unique<TempFolder>();
        const std::string v = std::to_string(kMajor) + "." + std::to_string(kMinor);
        const std::string other = std::to_string(kMajor) + "." + std::to_string(kMinor + 1);
        // The placeholders of the tables below. With an embedded 3.11, {v} is 3.11 and {other} is
        // 3.12, so {other} is always one minor version ahead and never matches.
        values_ = {{"root", root_->path().string()}, {"v", v}, {"other", other}};
        struct Entry {
            const char* path;
            const char* text;  // null: a folder
            bool executable;
        };
        // Most folders differ from a complete installation or environment in one respect, which
        // their case below relies on. inst is the complete installation that most pyvenv.cfg files
        // name as home. The empty executables suffice because the cases judge a path by its name,
        // its links and the files around it. An entry added to a folder can change what its
        // version is told from: a second lib/pythonX.Y in noname would turn it into twolibs.
        const Entry tree[] = {
            {"inst/bin/python{v}", "", true},
            {"inst/lib/python{v}/os.py", "", false},
            {"inst/lib/libpython{v}.so", "", false},
            {"inst/lib/x86_64-linux-gnu/libpython{v}.so.1.0", "", false},
            {"other/bin/python{other}", "", true},
            {"other/lib/python{other}/os.py", "", false},
            {"noname/bin/python", "", true},
            {"noname/lib/python{v}/os.py", "", false},
            {"twolibs/bin/python", "", true},
            {"twolibs/lib/python{v}/os.py", "", false},
            {"twolibs/lib/python{other}/os.py", "", false},
            {"nostdlib/bin/python2.99", "", true},
            {"nostdlib/lib/libpython{v}.so", "", false},
            {"script/bin/python{v}", "#!/bin/sh\nexec /usr/bin/python3 \"$@\"\n", true},
            {"script/lib/python{v}/os.py", "", false},
            {"notexec/bin/python{v}", "", false},
            {"notexec/lib/python{v}/os.py", "", false},
            {"venv/pyvenv.cfg", "home = {root}/inst/bin\ninclude-system-site-packages = false\nversion = {v}.4\n",
             false},
            {"venvinfo/pyvenv.cfg", "home = {root}/inst/bin\nversion_info = {v}.2.final.0\n", false},
            {"venvinfo/bin/python", "", true},
            {"venvlib/pyvenv.cfg", "home = {root}/inst/bin\n", false},
            {"venvlib/lib/python{v}/site-packages", nullptr, false},
            {"venvlib/bin/python", "", true},
            {"venvname/pyvenv.cfg", "home = {root}/inst/bin\n", false},
            {"venvname/bin/python{v}", "", true},
            {"venvunknown/pyvenv.cfg", "home = {root}/inst/bin\n", false},
            {"venvunknown/bin/python", "", true},
            {"venvother/pyvenv.cfg", "home = {root}/other/bin\nversion = {other}.1\n", false},
            {"venvother/bin/python", "", true},
            {"venvnohome/pyvenv.cfg", "version = {v}.1\n", false},
            {"venvnohome/bin/python", "", true},
            {"venvgone/pyvenv.cfg", "home = {root}/removed/bin\nversion = {v}.1\n", false},
            {"venvgone/bin/python", "", true},
            {"venvbare/pyvenv.cfg", "home = {root}/nostdlib/bin\nversion = 2.99.1\n", false},
            {"venvbare/bin/python", "", true},
            {"venvflat/pyvenv.cfg", " Home = {root}/inst/bin \r\nVERSION = {v}.0\r\n", false},
            {"venvflat/python", "", true},
            {"venvcopy/pyvenv.cfg", "home = {root}/inst/bin\nversion = {v}.4\n", false},
            {"venvcopy/bin/python", "", true},
            {"venvelse/pyvenv.cfg", "home = {root}/noname/bin\nversion = {v}.4\n", false},
            {"venvelse/bin/python", "", true},
            {"venvlink/pyvenv.cfg", "home = {root}/inst/bin\nversion = {v}.4\n", false},
            {"venv/bin/pip", "", true},
            {"tools/bin/ls", "", true},
            {"tools/lib/python{v}/os.py", "", false},
        };
        for (const Entry& e : tree) {
            // Path and text are both filled, so the home lines hold absolute paths into this
            // temporary folder.
            const fs::path path = Fill(std::string("{root}/") + e.path, values_);
            if (e.text)
                WriteFile(path, Fill(e.text, values_), e.executable);
            else
                fs::create_directories(path);
        }
        const fs::path root = root_->path();
        // The link's target is relative, so it is resolved from inst/bin, as python3 links usually
        // are. The links made below have absolute targets.
        fs::create_symlink("python" + v, root / "inst/bin/python3");
        fs::create_directories(root / "venv/bin");
        fs::create_symlink(root / "inst/bin" / ("python" + v), root / "venv/bin/python");
        fs::create_directories(root / "venvlink/bin");
        // The pyvenv.cfg of venvlink names inst as home while its python leads to noname. The two
        // disagree on purpose, for the case that follows the link.
        fs::create_symlink(root / "noname/bin/python", root / "venvlink/bin/python");
        fs::create_directories(root / "links");
        fs::create_symlink(root / "inst/lib" / ("libpython" + v + ".so"), root / "links/libpython.so");
        fs::create_directories(root / "broken/bin");
        // A link can be created although its target does not exist, which gives a path that is
        // present as a link but leads to no file.
        fs::create_symlink(root / "nowhere", root / "broken/bin/python");

        // The real one: made by the installation's interpreter as the running interpreter sees it.
        installationPython_ = SysText("base_exec_prefix") + "/bin/python" + v;
        // The base_ values name the installation even when the running interpreter has itself
        // taken a virtual environment, where sys.prefix would name the environment instead.
        installationPrefix_ = SysText("base_prefix");
        // The environment lies inside cfg so that a settings file in that folder can name it by
        // the relative path venv/bin/python.
        realVenv_ = (root / "cfg/venv").string();
        // PYTHONHOME and PYTHONPATH are taken out of the child's environment, as they would point
        // its interpreter at another standard library or other modules. Without pip the
        // environment is made from local files alone.
        const std::string make = "env -u PYTHONHOME -u PYTHONPATH " + Quoted(installationPython_) +
                                 " -m venv --without-pip --system-site-packages " + Quoted(realVenv_);
        // A failure is only recorded here. The tests on the fake folders can run without the real
        // environment, and those that need it check venvMade_ themselves.
        venvMade_ = std::system(make.c_str()) == 0;
        // The marker is importable only where this environment's site-packages is on sys.path,
        // which shows that a started interpreter really took the environment and not just its
        // name.
        if (venvMade_)
            WriteFile(realVenv_ + "/lib/python" + v + "/site-packages/tarvo_venv_marker.py", "marked = True\n");
    }

    static void TearDownTestSuite() { root_.reset(); }

    // Fills from values_ as it stands at the time of the call, so a test can add a placeholder of
    // its own for a while.
    static std::string Filled(const std::string& text) { return Fill(text, values_); }

    // Static because SetUpTestSuite runs without a fixture object, while a new object is made for
    // each test.
    static std::unique_ptr<TempFolder> root_;
    static std::map<std::string, std::string> values_;
    static std::string installationPython_;
    static std::string installationPrefix_;
    static std::string realVenv_;
    static bool venvMade_;
};

std::unique_ptr<TempFolder> PythonEnvironment::root_;
std::map<std::string, std::string> PythonEnvironment::values_;
std::string PythonEnvironment::installationPython_;
std::string PythonEnvironment::installationPrefix_;
std::string PythonEnvironment::realVenv_;
bool PythonEnvironment::venvMade_ = false;

// One path to examine and what must come out. With a non-empty error that text is compared alone,
// and kind, executable, prefix, home and versionFrom are not looked at.
struct ExamineCase {
    const char* what;
    const char* path;
    Interpreter::Kind kind;
    const char* executable;
    const char* prefix;
    const char* home;
    const char* versionFrom;
    const char* error;  // non-empty: the reason expected instead
    // The embedded version to judge against: one that no folder up to / has a standard library
    // of, where the case needs none to be found (CPython searches up to / as well).
    int major = kMajor;
    int minor = kMinor;
};

// Short names for the tables. Unknown fills the kind of refused cases, and it is what a search
// that finds no interpreter must return.
constexpr auto kInstallation = Interpreter::Kind::Installation;
constexpr auto kVenv = Interpreter::Kind::VirtualEnvironment;
constexpr auto kNone = Interpreter::Kind::Unknown;

// The executable is expected as it was given, with .. and // tidied but links not followed:
// inst/bin/python3 stays python3, though its version is told from the file it leads to. Following
// the link of a virtual environment's python would lose the environment, whose pyvenv.cfg is found
// from the unresolved path. For venv both the version line and the link's target tell the version,
// and the line is the source to be reported.
const ExamineCase kExamineCases[] = {
    {"an installation's interpreter, told by its name", "{root}/inst/bin/python{v}", kInstallation,
     "{root}/inst/bin/python{v}", "{root}/inst", "", "the name python{v}", ""},
    {"an installation's python3 link, told by the file it names, kept as given", "{root}/inst/bin/python3",
     kInstallation, "{root}/inst/bin/python3", "{root}/inst", "", "the name python{v} of \"{root}/inst/bin/python{v}\"",
     ""},
    {"a path with .. and //", "{root}/inst/bin/..//bin/python{v}", kInstallation, "{root}/inst/bin/python{v}",
     "{root}/inst", "", "the name python{v}", ""},
    {"an installation with no versioned name, told by its standard library", "{root}/noname/bin/python", kInstallation,
     "{root}/noname/bin/python", "{root}/noname", "", "the standard library above \"{root}/noname/bin\"", ""},
    {"an installation with two standard libraries", "{root}/twolibs/bin/python", kNone, "", "", "", "",
     "cannot tell the Python version of \"{root}/twolibs/bin/python\" (no pythonX.Y name, several lib/pythonX.Y "
     "folders above it)"},
    {"an installation of another version", "{root}/other/bin/python{other}", kNone, "", "", "", "",
     "\"{root}/other/bin/python{other}\" is Python {other} (the name python{other}), the library embeds Python {v}"},
    {"an interpreter with no standard library", "{root}/nostdlib/bin/python2.99", kNone, "", "", "", "",
     "\"{root}/nostdlib/bin/python2.99\" has no lib/python2.99/os.py above it: not a Python installation", 2, 99},
    {"a file that is not executable", "{root}/notexec/bin/python{v}", kNone, "", "", "", "",
     "\"{root}/notexec/bin/python{v}\" is not executable"},
    {"a shell script beside a standard library", "{root}/script/bin/python{v}", kNone, "", "", "", "",
     "\"{root}/script/bin/python{v}\" is a script (#!), not a Python executable: name the interpreter it runs"},
    {"a missing file", "{root}/missing/bin/python", kNone, "", "", "", "",
     "\"{root}/missing/bin/python\" does not exist"},
    {"a link to nowhere", "{root}/broken/bin/python", kNone, "", "", "", "",
     "\"{root}/broken/bin/python\" does not exist"},
    {"a folder", "{root}/inst/bin", kNone, "", "", "", "", "\"{root}/inst/bin\" is a folder, not a Python executable"},
    {"a virtual environment, its python a link kept as given", "{root}/venv/bin/python", kVenv,
     "{root}/venv/bin/python", "{root}/venv", "{root}/inst/bin", "{root}/venv/pyvenv.cfg: version = {v}.4", ""},
    {"a virtual environment with version_info", "{root}/venvinfo/bin/python", kVenv, "{root}/venvinfo/bin/python",
     "{root}/venvinfo", "{root}/inst/bin", "{root}/venvinfo/pyvenv.cfg: version_info = {v}.2.final.0", ""},
    {"a virtual environment told by its site-packages", "{root}/venvlib/bin/python", kVenv, "{root}/venvlib/bin/python",
     "{root}/venvlib", "{root}/inst/bin", "its folder lib/python{v}/site-packages", ""},
    {"a virtual environment told by the executable's name", "{root}/venvname/bin/python{v}", kVenv,
     "{root}/venvname/bin/python{v}", "{root}/venvname", "{root}/inst/bin", "the name python{v}", ""},
    // sys.prefix is the folder above the executable's all the same, as site.py has it.
    {"a virtual environment beside its executable, keys in capitals", "{root}/venvflat/python", kVenv,
     "{root}/venvflat/python", "{root}", "{root}/inst/bin", "{root}/venvflat/pyvenv.cfg: version = {v}.0", ""},
    {"a virtual environment of no known version", "{root}/venvunknown/bin/python", kNone, "", "", "", "",
     "cannot tell the Python version of the virtual environment \"{root}/venvunknown\" (no version = line in its "
     "pyvenv.cfg, no single lib/pythonX.Y/site-packages)"},
    {"a virtual environment of another version", "{root}/venvother/bin/python", kNone, "", "", "", "",
     "\"{root}/venvother/bin/python\" is a virtual environment of Python {other} ({root}/venvother/pyvenv.cfg: "
     "version = {other}.1), the library embeds Python {v}"},
    {"a pyvenv.cfg with no home", "{root}/venvnohome/bin/python", kNone, "", "", "", "",
     "\"{root}/venvnohome/pyvenv.cfg\" has no home = line"},
    {"a virtual environment whose installation is gone", "{root}/venvgone/bin/python", kNone, "", "", "", "",
     "\"{root}/venvgone/pyvenv.cfg\" names home = {root}/removed/bin, which does not exist"},
    {"a virtual environment whose installation has no standard library", "{root}/venvbare/bin/python", kNone, "", "",
     "", "",
     "\"{root}/venvbare/pyvenv.cfg\" names home = {root}/nostdlib/bin, above which there is no lib/python2.99/os.py", 2,
     99},
};

TEST_F(PythonEnvironment, AnExecutableIsToldByItsFilesAndCheckedAgainstTheEmbeddedVersion) {
    for (const ExamineCase& c : kExamineCases) {
        const auto out = settings::ExamineInterpreter(Filled(c.path), c.major, c.minor);
        // An error text is compared whole, so a change of wording in the settings code has to be
        // made in the table as well.
        if (*c.error) {
            EXPECT_EQ(out.error, Filled(c.error)) << c.what;
            continue;
        }
        // The value is read only after this check. One unexpected refusal therefore ends the test
        // and leaves the remaining cases unchecked.
        ASSERT_TRUE(out.ok()) << c.what << ": " << out.error;
        const Interpreter& it = out.value;
        EXPECT_EQ(it.kind, c.kind) << c.what;
        EXPECT_EQ(it.executable, Filled(c.executable)) << c.what;
        EXPECT_EQ(it.prefix, Filled(c.prefix)) << c.what;
        EXPECT_EQ(it.home, Filled(c.home)) << c.what;
        EXPECT_EQ(it.versionFrom, Filled(c.versionFrom)) << c.what;
        EXPECT_EQ(it.major, c.major) << c.what;
        EXPECT_EQ(it.minor, c.minor) << c.what;
    }
}

TEST_F(PythonEnvironment, OnlyTheInstallationsInterpreterOrAVirtualEnvironmentOfItServes) {
    const auto installation = settings::ExamineInterpreter(Filled("{root}/inst/bin/python{v}"), kMajor, kMinor);
    ASSERT_TRUE(installation.ok()) << installation.error;
    // Release 4 is the one written in the pyvenv.cfg of venv, venvcopy, venvelse and venvlink, so
    // these pass the version check and are judged by home and by link.
    const std::string embedded = Filled("{v}.4");
    // The ending shared by two of the refusals. It is filled before it goes into values_, so no
    // placeholder is left inside it when {needed} is put into a message.
    const std::string needed = Filled(
        "needed: {root}/inst/bin/python{v} (Python {v}.4 of {root}/inst, which the "
        "library embeds) or a virtual environment made with {root}/inst/bin/python{v} "
        "-m venv");
    // The cases go from those that serve to the ways of not belonging to the installation: another
    // prefix, a program that is not Python, another home, a link leading elsewhere and another
    // release. The last uses the same venv as the third case. Its pyvenv.cfg says {v}.4, so it
    // serves an embedded {v}.4 and is refused for {v}.9, although major and minor agree.
    const struct {
        const char* what;
        const char* path;
        const char* error;              // empty: it serves
        const char* version = nullptr;  // the embedded version, when not {v}.4
    } cases[] = {
        {"the installation's interpreter", "{root}/inst/bin/python{v}", ""},
        {"a link to it", "{root}/inst/bin/python3", ""},
        {"a virtual environment of it, its python a link", "{root}/venv/bin/python", ""},
        {"a virtual environment of it, its python a copy", "{root}/venvcopy/bin/python", ""},
        {"another installation of the same version", "{root}/noname/bin/python",
         "\"{root}/noname/bin/python\" is an interpreter of the installation \"{root}/noname\"; {needed}"},
        {"a program that is no Python", "{root}/tools/bin/ls",
         "\"{root}/tools/bin/ls\" is no Python interpreter; {needed}"},
        {"a virtual environment's other program", "{root}/venv/bin/pip",
         "\"{root}/venv/bin/pip\" is a program of the virtual environment \"{root}/venv\", not its interpreter; "
         "needed: {root}/venv/bin/python"},
        {"a virtual environment whose home is another installation", "{root}/venvelse/bin/python",
         "\"{root}/venvelse/bin/python\" is a virtual environment of the installation in {root}/noname/bin (its "
         "pyvenv.cfg home), not of {root}/inst/bin (Python {v}.4 of {root}/inst, which the library embeds): make it "
         "again with {root}/inst/bin/python{v} -m venv {root}/venvelse"},
        {"a virtual environment whose python leads elsewhere", "{root}/venvlink/bin/python",
         "\"{root}/venvlink/bin/python\" leads to \"{root}/noname/bin/python\", not to {root}/inst/bin/python{v} "
         "(Python {v}.4 of {root}/inst, which the library embeds): make it again with {root}/inst/bin/python{v} -m "
         "venv {root}/venvlink"},
        {"a virtual environment of another release", "{root}/venv/bin/python",
         "\"{root}/venv/bin/python\" is a virtual environment of Python {v}.4 ({root}/venv/pyvenv.cfg: version = "
         "{v}.4), the library embeds Python {v}.9 of {root}/inst: make it again with {root}/inst/bin/python{v} -m "
         "venv {root}/venv",
         "{v}.9"},
    };
    values_["needed"] = needed;
    for (const auto& c : cases) {
        // The examination has to accept every path of this table, even tools/bin/ls, which has a
        // single standard library above it that gives its version. The refusals tested here come
        // from MatchInstallation alone.
        const auto given = settings::ExamineInterpreter(Filled(c.path), kMajor, kMinor);
        ASSERT_TRUE(given.ok()) << c.what << ": " << given.error;
        const auto out = settings::MatchInstallation(given.value, installation.value,
                                                     c.version ? Filled(c.version) : embedded);
        EXPECT_EQ(out.error, Filled(c.error)) << c.what;
        // The path that serves is handed on as given. Replacing it by the installation's
        // interpreter would drop the virtual environment.
        if (out.ok()) {
            EXPECT_EQ(out.value.executable, given.value.executable) << c.what;
        }
    }
    // values_ is shared by the suite, so the extra placeholder is taken out again.
    values_.erase("needed");

    // A default Interpreter stands for a search that found nothing. Even the installation's own
    // interpreter is then refused, because there is nothing to compare it with. rfind with
    // position 0 matches at the start only, so the rest of the message may vary.
    const auto unknown = settings::MatchInstallation(installation.value, Interpreter{}, embedded);
    EXPECT_EQ(unknown.error.rfind(Filled("\"{root}/inst/bin/python{v}\" cannot be checked: the installation of the "
                                         "embedded Python library was not found"),
                                  0),
              0u)
        << unknown.error;
}

TEST_F(PythonEnvironment, TheInstallationsInterpreterIsFoundAboveItsLibrary) {
    // The search goes upwards from the library's folder to one that has both bin/pythonX.Y and
    // lib/pythonX.Y/os.py. From lib/x86_64-linux-gnu that is two levels up, at inst. The links
    // folder has neither above it within the tree, so the third case works only when the link to
    // the library is followed first.
    const struct {
        const char* what;
        const char* library;
        int major, minor;
        Interpreter::Kind kind;
        const char* executable;
        const char* prefix;
        const char* note;
    } cases[] = {
        {"beside lib/", "{root}/inst/lib/libpython{v}.so", kMajor, kMinor, kInstallation, "{root}/inst/bin/python{v}",
         "{root}/inst", ""},
        {"in a multiarch folder", "{root}/inst/lib/x86_64-linux-gnu/libpython{v}.so.1.0", kMajor, kMinor, kInstallation,
         "{root}/inst/bin/python{v}", "{root}/inst", ""},
        {"through a link to the library", "{root}/links/libpython.so", kMajor, kMinor, kInstallation,
         "{root}/inst/bin/python{v}", "{root}/inst", ""},
        // No folder up to / has an interpreter of a version that does not exist.
        {"none", "{root}/nostdlib/lib/libpython{v}.so", 2, 99, kNone, "", "",
         "no bin/python2.99 beside a lib/python2.99/os.py above \"{root}/nostdlib/lib/libpython{v}.so\""},
    };
    for (const auto& c : cases) {
        // The search returns a plain Interpreter and no error. Not finding one shows as kind
        // Unknown, with empty paths and the reason in note, so all four fields are compared in
        // each case.
        const Interpreter it = settings::FindInstallationInterpreter(Filled(c.library), c.major, c.minor);
        EXPECT_EQ(it.kind, c.kind) << c.what;
        EXPECT_EQ(it.executable, Filled(c.executable)) << c.what;
        EXPECT_EQ(it.prefix, Filled(c.prefix)) << c.what;
        EXPECT_EQ(it.note, Filled(c.note)) << c.what;
    }
}

TEST_F(PythonEnvironment, WithoutPythonTheEmbeddedLibrarysOwnInterpreterIsChosen) {
    // This uses the library loaded into the test program itself, so it must agree with what the
    // running interpreter says of its base installation in sys.
    const Interpreter found = settings::FindInstallationInterpreter(settings::EmbeddedPythonLibrary(), kMajor, kMinor);
    EXPECT_EQ(found.kind, kInstallation) << found.note;
    EXPECT_EQ(found.executable, installationPython_);
    EXPECT_EQ(found.prefix, installationPrefix_);

    // Only the name of the settings file is filled in and no python is given, so the choice has to
    // fall back on the installation's interpreter found above.
    settings::Inputs inputs;
    inputs.file = "/opt/tarvo/lib/TarvoNative.cfg";
    const auto defaults = settings::Parse(inputs);
    ASSERT_TRUE(defaults.ok()) << defaults.error;
    const auto chosen = settings::ChooseInterpreter(defaults.value);
    ASSERT_TRUE(chosen.ok()) << chosen.error;
    EXPECT_EQ(chosen.value.executable, installationPython_);
}

TEST_F(PythonEnvironment, AVirtualEnvironmentMadeByTheInstallationIsOne) {
    ASSERT_TRUE(venvMade_) << "python -m venv failed with " << installationPython_;
    // The fake environments imitate what the venv module writes; this one was really written by
    // it, so a difference between the two would show here.
    const auto out = settings::ExamineInterpreter(realVenv_ + "/bin/python", kMajor, kMinor);
    ASSERT_TRUE(out.ok()) << out.error;
    EXPECT_EQ(out.value.kind, kVenv);
    EXPECT_EQ(out.value.executable, realVenv_ + "/bin/python");
    EXPECT_EQ(out.value.prefix, realVenv_);
    // home is the folder that holds the installation's interpreter, not the interpreter's own
    // path.
    EXPECT_EQ(out.value.home, fs::path(installationPython_).parent_path().string());
    // Only the start is compared, as the release number depends on the machine. The dot at the end
    // matters: without it 3.1 would also match a line that says 3.11.
    EXPECT_EQ(out.value.versionFrom.rfind(realVenv_ + "/pyvenv.cfg: version = " + values_["v"] + ".", 0), 0u)
        << out.value.versionFrom;
}

TEST_F(PythonEnvironment, ARefusedPythonIsOneLineNamingWhereItWasSet) {
    const struct {
        const char* what;
        const char* file;      // the settings file's text
        const char* variable;  // TARVO_PYTHON; empty: not set
        const char* error;
    } cases[] = {
        {"from the file", "[TarvoNative]\npython = {root}/missing/python\n", "",
         "TarvoNative: {root}/TarvoNative.cfg:2: python: \"{root}/missing/python\" does not exist"},
        {"relative, from the file's folder", "[TarvoNative]\n\npython = venvother/bin/python\n", "",
         "TarvoNative: {root}/TarvoNative.cfg:3: python: \"{root}/venvother/bin/python\" is a virtual environment of "
         "Python {other} ({root}/venvother/pyvenv.cfg: version = {other}.1), the library embeds Python {v}"},
        {"from the environment", "[TarvoNative]\npython = {root}/inst/bin/python{v}\n",
         "{root}/other/bin/python{other}",
         "TarvoNative: TARVO_PYTHON: \"{root}/other/bin/python{other}\" is Python {other} (the name python{other}), "
         "the "
         "library embeds Python {v}"},
    };
    for (const auto& c : cases) {
        // Each case overwrites the same settings file, so it has to be written before LoadFrom
        // reads it.
        WriteFile(root_->path() / settings::kFileName, Filled(c.file));
        const std::string variable = Filled(c.variable);
        // The lookup function stands in for the process environment, so a TARVO_PYTHON set for the
        // test program has no influence and none has to be set or restored.
        const auto loaded = settings::LoadFrom(root_->path().string(),
                                               [&](const std::string& name) -> std::optional<std::string> {
                                                   if (name == "TARVO_PYTHON" && !variable.empty()) return variable;
                                                   return std::nullopt;
                                               });
        // Loading must succeed even with an unusable python, since the path is examined only when
        // the interpreter is chosen.
        ASSERT_TRUE(loaded.ok()) << c.what << ": " << loaded.error;
        EXPECT_EQ(settings::ChooseInterpreter(loaded.value).error, Filled(c.error)) << c.what;
    }
    fs::remove(root_->path() / settings::kFileName);
}

// --- a started interpreter: one child process per start ---------------------------------------

struct Started {
    int status = -1;                            // exit code; -1: no normal exit
    std::map<std::string, std::string> values;  // the "name: value" lines
    std::string output, errors;                 // standard output, standard error
};

// Runs start_with_settings on `folder` with a cleared environment plus `variables`.
Started StartWithSettings(const fs::path& folder, const std::vector<std::string>& variables, const fs::path& scratch) {
    // env -i starts the child with an empty environment, so PYTHONHOME, PYTHONPATH or TARVO_PYTHON
    // of the caller cannot change the result. timeout ends a child that hangs after 120 seconds
    // with exit code 124, which matches neither of the codes the tests expect.
    std::string command = "timeout 120 env -i PATH=/usr/bin:/bin";
    for (const char* keep : {"HOME", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char* value = std::getenv(keep)) command += " " + Quoted(std::string(keep) + "=" + value);
    for (const std::string& v : variables) command += " " + Quoted(v);
    const fs::path errors = scratch / "child-stderr.txt";
    // popen reads standard output only, so standard error goes to a file and the two stay apart.
    // Each start overwrites that file in the scratch folder, so starts that share a folder must
    // not run at the same time.
    command += " " + Quoted(TARVO_UNIT_CHILD_start_with_settings) + " " + Quoted(folder.string()) + " 2>" +
               Quoted(errors.string());
    Started out;
    // If the pipe cannot be opened, status stays at -1 and the maps and texts stay empty, which
    // the callers see as a failed start.
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.output.append(buffer, n);
    // The output has been read to its end by now, so the child cannot be stuck on a full pipe
    // while pclose waits for it. WEXITSTATUS has a meaning only after a normal exit, hence the
    // test before it.
    const int raw = pclose(pipe);
    if (raw != -1 && WIFEXITED(raw)) out.status = WEXITSTATUS(raw);
    // Read after pclose, when the child has ended and its error text is complete.
    std::ifstream in(errors);
    out.errors.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // For "prefix: /usr" and a line feed, end is 12, the line is the 12 characters before it, and
    // the next start is 13. A last line without a line feed ends at the size of the output, and
    // the step past it ends the loop.
    for (std::size_t start = 0, end; start < out.output.size(); start = end + 1) {
        end = out.output.find('\n', start);
        if (end == std::string::npos) end = out.output.size();
        const std::string line = out.output.substr(start, end - start);
        // The line is cut at the first ": " only, so "refused: TarvoNative: ..." gives the name
        // refused and keeps the later colons in the value. A line without one stays in output
        // alone, and a name that comes twice keeps its last value.
        const std::size_t colon = line.find(": ");
        if (colon != std::string::npos) out.values[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return out;
}

TEST_F(PythonEnvironment, AStartedInterpreterTakesTheChosenEnvironment) {
    ASSERT_TRUE(venvMade_) << "python -m venv failed with " << installationPython_;
    const fs::path root = root_->path();
    // The path is relative on purpose: it must lead to cfg/venv, counted from the settings file's
    // folder and not from the child's working directory.
    WriteFile(root / "cfg" / settings::kFileName, "[TarvoNative]\npython = venv/bin/python\n");
    WriteFile(root / "bad" / settings::kFileName, "[TarvoNative]\npython = /nowhere/python\n");
    // A folder without a settings file, for starts that are to depend on the variables alone.
    fs::create_directories(root / "none");
    const std::string v = values_["v"];
    const std::string marker = realVenv_ + "/lib/python" + v + "/site-packages/tarvo_venv_marker.py";

    // In the virtual environment prefix changes while base_prefix stays with the installation. The
    // subprocess prefix shows that a Python started from the child lands in the same environment.
    // The bad folder is used twice: with the variable its unusable path must not matter, without
    // it the start is refused.
    const struct {
        const char* what;
        fs::path folder;
        std::vector<std::string> variables;
        std::map<std::string, std::string> values;
    } cases[] = {
        {"no settings: the installation's interpreter",
         root / "none",
         {},
         {{"executable", installationPython_},
          {"prefix", installationPrefix_},
          {"base_prefix", installationPrefix_},
          {"marker", "none"},
          {"subprocess prefix", installationPrefix_}}},
        {"the file's python, relative to its folder: the virtual environment",
         root / "cfg",
         {},
         {{"executable", realVenv_ + "/bin/python"},
          {"prefix", realVenv_},
          {"base_prefix", installationPrefix_},
          {"marker", marker},
          {"subprocess prefix", realVenv_}}},
        {"TARVO_PYTHON over the file's python",
         root / "bad",
         {"TARVO_PYTHON=" + realVenv_ + "/bin/python"},
         {{"executable", realVenv_ + "/bin/python"},
          {"prefix", realVenv_},
          {"base_prefix", installationPrefix_},
          {"marker", marker},
          {"subprocess prefix", realVenv_}}},
        {"a missing python: no start",
         root / "bad",
         {},
         {{"refused", "TarvoNative: " + (root / "bad").string() +
                          "/TarvoNative.cfg:2: python: \"/nowhere/python\" does not exist"}}},
        {"a Python of another version: no start",
         root / "none",
         {Filled("TARVO_PYTHON={root}/other/bin/python{other}")},
         {{"refused",
           Filled("TarvoNative: TARVO_PYTHON: \"{root}/other/bin/python{other}\" is Python {other} (the name "
                  "python{other}), the library embeds Python {v}")}}},
    };
    for (const auto& c : cases) {
        const Started started = StartWithSettings(c.folder, c.variables, root);
        // The child ends with 2 when the settings are refused and 0 when it started, so the
        // expected code follows from whether the case has a refused line.
        EXPECT_EQ(started.status, c.values.count("refused") ? 2 : 0) << c.what << "\n"
                                                                     << started.output << started.errors;
        // The whole map is compared, so a missing line fails the case and so does an additional
        // "name: value" line.
        EXPECT_EQ(started.values, c.values) << c.what << "\n" << started.output;
        EXPECT_EQ(started.errors, "") << c.what;
    }
}

// Another build of the embedded version on this machine (pyenv's, /usr/local's, /opt's): empty
// when there is none.
std::string AnotherBuild(const std::string& installationPython, const std::string& v) {
    // The order decides which build is used when there are several, as the first that fits is
    // returned. The same folder may be listed twice, for example when HOME is /root, and that does
    // no harm.
    std::vector<fs::path> candidates = {"/usr/local/bin/python" + v};
    std::error_code code;
    for (const char* root : {"/root/.pyenv/versions", "/opt"}) {
        // With an error code a folder that is missing or cannot be read ends the loop instead of
        // throwing.
        for (fs::directory_iterator it(root, code), end; !code && it != end; it.increment(code))
            candidates.push_back(it->path() / "bin" / ("python" + v));
    }
    if (const char* home = std::getenv("HOME")) {
        for (fs::directory_iterator it(fs::path(home) / ".pyenv/versions", code), end; !code && it != end;
             it.increment(code))
            candidates.push_back(it->path() / "bin" / ("python" + v));
    }
    // Both sides are compared with their links resolved, so a /usr/local/bin link to our own
    // interpreter does not count as another build.
    const fs::path ours = fs::weakly_canonical(installationPython, code);
    for (const fs::path& c : candidates) {
        std::error_code e;
        if (fs::is_regular_file(c, e) && fs::weakly_canonical(c, e) != ours) return c.string();
    }
    return {};
}

TEST_F(PythonEnvironment, AVirtualEnvironmentOfAnotherBuildOrAnotherProgramIsRefusedAtTheStart) {
    const fs::path root = root_->path();
    const std::string v = values_["v"];
    const std::string other = AnotherBuild(installationPython_, v);
    struct Case {
        std::string what, python, refused;  // refused: the start of the one line
    };
    // The list depends on the machine: /bin/sh can be tried anywhere, while the other two cases
    // need the real environment or a second build. For /bin/sh only the source of the setting is
    // compared.
    std::vector<Case> cases = {
        // What is said of it depends on the Pythons installed beside the installation.
        {"a program that is no Python", "/bin/sh", "TarvoNative: TARVO_PYTHON: "},
    };
    if (venvMade_) {
        // The environment was made without pip, so an executable of that name is put there. A
        // script is enough, as it has to be refused and not run.
        WriteFile(realVenv_ + "/bin/pip", "#!/bin/sh\n", true);
        cases.push_back({"a virtual environment's pip", realVenv_ + "/bin/pip",
                         "TarvoNative: TARVO_PYTHON: \"" + realVenv_ +
                             "/bin/pip\" is a program of the virtual "
                             "environment"});
    }
    // The reason is kept until the end, so the cases that are possible here are still checked
    // before the test reports itself as skipped.
    std::string skipped;
    if (other.empty()) {
        skipped = "no other build of Python " + v + " on this machine (pyenv's, /usr/local's or /opt's)";
    } else {
        // This environment has the right major and minor version and a working python. What gives
        // it away is its home, the folder of the other build, and the expected text goes as far as
        // that.
        const std::string venv = (root / "otherbuild").string();
        const std::string make = "env -u PYTHONHOME -u PYTHONPATH " + Quoted(other) +
                                 " -m venv --without-pip --system-site-packages " + Quoted(venv);
        ASSERT_EQ(std::system(make.c_str()), 0) << make;
        cases.push_back({"a virtual environment made by " + other, venv + "/bin/python",
                         "TarvoNative: TARVO_PYTHON: \"" + venv +
                             "/bin/python\" is a virtual environment of the "
                             "installation in " +
                             fs::path(other).parent_path().string() + " (its pyvenv.cfg home), not of "});
    }
    for (const Case& c : cases) {
        const Started started = StartWithSettings(root / "none", {"TARVO_PYTHON=" + c.python}, root);
        EXPECT_EQ(started.status, 2) << c.what << "\n" << started.output << started.errors;
        // Has to be fatal, because the lines below use at(), which throws when the name is absent.
        ASSERT_EQ(started.values.count("refused"), 1u) << c.what << "\n" << started.output;
        EXPECT_EQ(started.values.at("refused").rfind(c.refused, 0), 0u) << c.what << "\n"
                                                                        << started.values.at("refused");
        EXPECT_EQ(started.values.at("refused").find('\n'), std::string::npos);
        // The path must appear exactly as it was set, in quotes, so that the user can find it in
        // the setting again.
        EXPECT_NE(started.values.at("refused").find("\"" + c.python + "\""), std::string::npos)
            << started.values.at("refused");
    }
    if (!skipped.empty()) GTEST_SKIP() << skipped;
}

}  // namespace
