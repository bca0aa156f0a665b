// Telling a virtual environment from an installation, and its Python version, by its files alone:
// running the executable at start-up would cost a process and could hang the host's start.
#include "component/PythonEnvironment.h"

#include "component/PlatformFiles.h"
#include "component/SettingsText.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string_view>

namespace settings {

namespace {

namespace fs = std::filesystem;

// Looked for in two places by ExamineInterpreter; finding it is what makes an executable be judged
// as a virtual environment's instead of an installation's.
constexpr char kVenvFile[] = "pyvenv.cfg";

// Takes a path so that messages quote file names the same way as other settings text; inside this
// namespace block it hides the string version, hence the qualified call.
std::string Quote(const fs::path& p) { return settings::Quote(p.string()); }

std::string Version(int major, int minor) { return std::to_string(major) + "." + std::to_string(minor); }

std::string StdlibFolder(int major, int minor) { return "python" + Version(major, minor); }

// Reads a leading "X.Y" (digits, a dot, digits; anything may follow after a further dot).
bool ParseVersion(std::string_view s, int* major, int* minor) {
    // Collected here and copied out only on success, so a failed parse leaves the caller's numbers
    // as they were. Callers rely on that when they try one source after another on the same
    // fields.
    int parts[2] = {0, 0};
    std::size_t i = 0;
    for (int part = 0; part < 2; ++part) {
        const std::size_t start = i;
        // At most four digits per number, which keeps the int from overflowing on absurd input. A
        // fifth digit is then met where a dot or the end must stand, so "3.12345" is refused, not
        // cut to 3.1234.
        while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 4)
            parts[part] = parts[part] * 10 + (s[i++] - '0');
        if (i == start) return false;
        if (part == 0) {
            if (i >= s.size() || s[i] != '.') return false;
            ++i;
        }
    }
    // "3.11" and "3.11.2.final.0" pass, while "3.11-config" and "3.11rc1" do not: directly after
    // the minor number only a dot or the end is accepted.
    if (i < s.size() && s[i] != '.') return false;
    *major = parts[0];
    *minor = parts[1];
    return true;
}

// "3.11.2" of "3.11.2", "3.11.2.final.0" or "3.11.2+ (main, ...)": the leading numbers and dots,
// at most three numbers.
std::string WholeVersion(std::string_view s) {
    std::size_t end = 0;
    int dots = 0;
    // The third dot ends the scan: "3.11.2.final.0" stops after "3.11.2", and "3.12.0rc1" stops at
    // the r. Text cut behind a dot, such as "3.11.", loses that dot in the loop below. Text
    // without a leading number gives an empty string.
    while (end < s.size() && ((s[end] >= '0' && s[end] <= '9') || (s[end] == '.' && dots < 2))) {
        if (s[end] == '.') ++dots;
        ++end;
    }
    while (end > 0 && s[end - 1] == '.') --end;
    return std::string(s.substr(0, end));
}

// "python3.11" (an executable or a standard library folder) names version 3.11.
bool VersionOfName(const std::string& name, int* major, int* minor) {
    constexpr std::string_view kPython = "python";
    if (name.compare(0, kPython.size(), kPython) != 0) return false;
    const std::string_view rest = std::string_view(name).substr(kPython.size());
    // At most one dot may follow "python", so "python3.11.2" is no version name although
    // ParseVersion would take it. "python3" has none: the two searches agree, and ParseVersion
    // then refuses it for lack of a minor number.
    return rest.find('.') == rest.rfind('.') && ParseVersion(rest, major, minor);
}

bool IsFile(const fs::path& p) {
    // The error_code overload reports a missing or unreachable path as false instead of throwing;
    // the searches below probe many paths that do not exist.
    std::error_code code;
    return fs::is_regular_file(p, code);
}

bool IsFolder(const fs::path& p) {
    std::error_code code;
    return fs::is_directory(p, code);
}

bool IsExecutableFile(const fs::path& p) {
    std::error_code code;
    const fs::file_status status = fs::status(p, code);
    constexpr fs::perms kExec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    // Links are followed, so a linked python3 is judged by its target. One execute bit of any
    // class is enough: this does not ask whether this process's own account may run the file.
    return !code && fs::is_regular_file(status) && (status.permissions() & kExec) != fs::perms::none;
}

// Whether the file begins with "#!", as a script does; a Python executable is machine code.
bool StartsAsScript(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    char start[2] = {};
    // A file that cannot be opened or is shorter than two bytes fails the read and counts as no
    // script.
    return in.read(start, sizeof start) && start[0] == '#' && start[1] == '!';
}

// The nearest folder at or above `start` that holds `relative`, as CPython's landmark search.
std::optional<fs::path> SearchUp(fs::path start, const fs::path& relative) {
    // From /usr/bin with lib/python3.11/os.py this tries /usr/bin/lib/python3.11/os.py, then
    // /usr/lib/python3.11/os.py, and returns /usr. The root is its own parent, so it is still
    // tried once before the loop gives up.
    for (fs::path folder = start;; folder = folder.parent_path()) {
        if (IsFile(folder / relative)) return folder;
        if (folder == folder.parent_path() || folder.empty()) return std::nullopt;
    }
}

// The versions of the standard libraries (lib/pythonX.Y/os.py) in the first folder at or
// above `start` that has any.
std::set<std::pair<int, int>> StdlibVersionsAbove(const fs::path& start) {
    for (fs::path folder = start;; folder = folder.parent_path()) {
        std::set<std::pair<int, int>> found;
        std::error_code code;
        // A missing or unreadable lib folder sets the code and so counts as one without versions.
        // The increment takes the code too, since a plain ++ would throw on a read error halfway.
        for (fs::directory_iterator it(folder / "lib", code), end; !code && it != end; it.increment(code)) {
            int major = 0, minor = 0;
            if (VersionOfName(it->path().filename().string(), &major, &minor) && IsFile(it->path() / "os.py"))
                found.insert({major, minor});
        }
        // Folders further up are not added once one has a match: the nearest installation counts,
        // and its set has several entries only when several standard libraries share that one lib
        // folder.
        if (!found.empty() || folder == folder.parent_path() || folder.empty()) return found;
    }
}

// The versions of a virtual environment's lib/pythonX.Y/site-packages folders.
std::set<std::pair<int, int>> SitePackagesVersions(const fs::path& prefix) {
    // Unlike StdlibVersionsAbove this stays in the environment's own folder; walking up could pick
    // up the packages of an installation that the environment lies in.
    std::set<std::pair<int, int>> found;
    std::error_code code;
    for (fs::directory_iterator it(prefix / "lib", code), end; !code && it != end; it.increment(code)) {
        int major = 0, minor = 0;
        if (VersionOfName(it->path().filename().string(), &major, &minor) && IsFolder(it->path() / "site-packages"))
            found.insert({major, minor});
    }
    return found;
}

// The key = value lines of a pyvenv.cfg, as CPython and site.py read them: keys trimmed and in
// lower case, the first of each kept.
std::optional<std::map<std::string, std::string>> ReadVenvFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // No result means the file could not be read; an empty map means it was read but has no key =
    // value line. The caller words these two cases differently.
    if (!in) return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    std::map<std::string, std::string> keys;
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        // A last line without a newline is taken whole and leaves nothing, which ends the loop.
        // `line` stays valid because it views `text`, not `rest`.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        const std::size_t equals = line.find('=');
        // Lines without an equals sign are skipped, not refused. Only the first sign splits, so a
        // value may contain further ones.
        if (equals == std::string_view::npos) continue;
        std::string key(Trim(line.substr(0, equals)));
        for (char& c : key)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        // emplace does nothing when the key is already there, which is how the first of several
        // equal keys wins.
        keys.emplace(std::move(key), std::string(Trim(line.substr(equals + 1))));
    }
    return keys;
}

// The value stays a default Interpreter of Kind::Unknown; only the reason travels, without saying
// where the path was set. ChooseInterpreter adds that once at the end.
Outcome<Interpreter> Fail(std::string reason) {
    Outcome<Interpreter> out;
    out.error = std::move(reason);
    return out;
}

// `major` and `minor` are the embedded library's. The environment's own version is told from the
// strongest source to the weakest, and the home is checked only once that version fits, so a wrong
// version is reported ahead of a missing home.
Outcome<Interpreter> ExamineVirtualEnvironment(const fs::path& executable, const fs::path& venvFile, int major,
                                               int minor) {
    const std::optional<std::map<std::string, std::string>> keys = ReadVenvFile(venvFile);
    if (!keys) return Fail(Quote(venvFile) + " cannot be read");
    const auto home = keys->find("home");
    // CPython takes the folder for a virtual environment only when its pyvenv.cfg names the home.
    if (home == keys->end()) return Fail(Quote(venvFile) + " has no home = line");

    Outcome<Interpreter> out;
    Interpreter& it = out.value;
    it.kind = Interpreter::Kind::VirtualEnvironment;
    it.executable = executable.string();
    // site.py makes sys.prefix the folder above the executable's, wherever pyvenv.cfg was found.
    it.prefix = executable.parent_path().parent_path().string();
    it.home = home->second;

    // A `version` that is missing or does not parse gives way to `version_info`. With
    // "version_info = 3.11.2.final.0" the numbers become 3 and 11 and the whole version "3.11.2",
    // which MatchInstallation later compares in full.
    for (const char* key : {"version", "version_info"}) {
        const auto found = keys->find(key);
        if (found != keys->end() && ParseVersion(found->second, &it.major, &it.minor)) {
            it.versionFrom = venvFile.string() + ": " + key + " = " + found->second;
            it.version = WholeVersion(found->second);
            break;
        }
    }
    // An empty versionFrom is the sign that neither key told a version. `version` then stays empty
    // in the branches below, so MatchInstallation has no third number to compare.
    if (it.versionFrom.empty()) {
        const std::set<std::pair<int, int>> versions = SitePackagesVersions(it.prefix);
        // Two or more site-packages folders do not say which one is in use, so they count like
        // none and the executable's name is asked instead.
        if (versions.size() == 1) {
            it.major = versions.begin()->first;
            it.minor = versions.begin()->second;
            it.versionFrom = "its folder lib/" + StdlibFolder(it.major, it.minor) + "/site-packages";
        } else if (VersionOfName(executable.filename().string(), &it.major, &it.minor)) {
            it.versionFrom = "the name " + executable.filename().string();
        } else {
            return Fail("cannot tell the Python version of the virtual environment " + Quote(it.prefix) +
                        " (no version = line in its pyvenv.cfg, no single lib/pythonX.Y/site-packages)");
        }
    }
    // Only major and minor are compared here, the part that names lib/pythonX.Y; a differing third
    // number is left to MatchInstallation.
    if (it.major != major || it.minor != minor)
        return Fail(Quote(executable) + " is a virtual environment of Python " + Version(it.major, it.minor) + " (" +
                    it.versionFrom + "), the library embeds Python " + Version(major, minor));
    if (!IsFolder(it.home)) return Fail(Quote(venvFile) + " names home = " + it.home + ", which does not exist");
    // Without its standard library the interpreter cannot start; say so before CPython does.
    const fs::path stdlib = fs::path("lib") / StdlibFolder(major, minor) / "os.py";
    // With home = /usr/bin the search finds /usr/lib/python3.11/os.py one level up. Only its
    // existence matters here; the folder found is not kept.
    if (!SearchUp(it.home, stdlib))
        return Fail(Quote(venvFile) + " names home = " + it.home + ", above which there is no " + stdlib.string());
    return out;
}

// The version comes from the real file's name, then the given name, then the standard library
// above. Whatever told it, a lib/pythonX.Y/os.py of the embedded version must lie above the real
// file. `home` and `version` stay empty for an installation.
Outcome<Interpreter> ExamineInstallation(const fs::path& executable, int major, int minor) {
    Outcome<Interpreter> out;
    Interpreter& it = out.value;
    it.kind = Interpreter::Kind::Installation;
    it.executable = executable.string();
    // The prefix is searched from the real file's folder, as CPython does for a linked python3.
    std::error_code code;
    // /usr/bin/python3 linked to python3.11 becomes /usr/bin/python3.11, whose name tells the
    // version that "python3" does not. When links cannot be resolved, the given path stands in.
    fs::path real = fs::canonical(executable, code);
    if (code) real = executable;

    if (VersionOfName(real.filename().string(), &it.major, &it.minor)) {
        it.versionFrom = "the name " + real.filename().string() + (real == executable ? "" : " of " + Quote(real));
    } else if (VersionOfName(executable.filename().string(), &it.major, &it.minor)) {
        it.versionFrom = "the name " + executable.filename().string();
    } else {
        const std::set<std::pair<int, int>> versions = StdlibVersionsAbove(real.parent_path());
        // None and several are both refused, with different words: guessing among several could
        // pair the executable with another version's library.
        if (versions.size() != 1)
            return Fail("cannot tell the Python version of " + Quote(executable) +
                        (versions.empty() ? " (no pythonX.Y name, no lib/pythonX.Y/os.py above it)"
                                          : " (no pythonX.Y name, several lib/pythonX.Y folders above it)"));
        it.major = versions.begin()->first;
        it.minor = versions.begin()->second;
        it.versionFrom = "the standard library above " + Quote(real.parent_path());
    }
    if (it.major != major || it.minor != minor)
        return Fail(Quote(executable) + " is Python " + Version(it.major, it.minor) + " (" + it.versionFrom +
                    "), the library embeds Python " + Version(major, minor));
    const fs::path stdlib = fs::path("lib") / StdlibFolder(major, minor) / "os.py";
    // Starts at the real file's folder, so a link in an unrelated place such as a user's own bin
    // folder still leads to the installation's prefix.
    const std::optional<fs::path> prefix = SearchUp(real.parent_path(), stdlib);
    if (!prefix) return Fail(Quote(executable) + " has no " + stdlib.string() + " above it: not a Python installation");
    it.prefix = prefix->string();
    return out;
}

// The file a path names, links followed; the path itself when that cannot be told.
fs::path RealFile(const fs::path& p) {
    // Both sides of a comparison in MatchInstallation go through here, so two spellings or links
    // of one file compare equal.
    std::error_code code;
    fs::path real = fs::canonical(p, code);
    return code ? p.lexically_normal() : real;
}

bool IsPythonName(const std::string& name) {
    int major = 0, minor = 0;
    // Accepts "python", "python3" and "python3.11"; "pip", "python2" and "python3.11-config" are
    // refused.
    return name == "python" || name == "python3" || VersionOfName(name, &major, &minor);
}

}  // namespace

Outcome<Interpreter> MatchInstallation(const Interpreter& given, const Interpreter& installation,
                                       const std::string& embeddedVersion) noexcept {
    try {
        const fs::path given_(given.executable);
        // Without a known installation there is nothing to compare with, so a python set by the
        // user is refused, not accepted unchecked. The note says where the search looked.
        if (installation.kind != Interpreter::Kind::Installation)
            return Fail(Quote(given_) + " cannot be checked: the installation of the embedded Python library was not " +
                        "found (" + installation.note + ")");
        const fs::path interpreter(installation.executable);
        const fs::path real = RealFile(given_);
        const std::string needed = "Python " + embeddedVersion + " of " + installation.prefix;
        const std::string makeOne = installation.executable + " -m venv";
        if (given.kind == Interpreter::Kind::Installation) {
            // Compared as real files: /usr/bin/python3 and /usr/bin/python3.11 pass as one
            // interpreter. The given path is what is returned, so sys.executable shows what the
            // user set.
            if (real == RealFile(interpreter)) {
                Outcome<Interpreter> out;
                out.value = given;
                return out;
            }
            // Three wordings: another installation's interpreter, a file that is no Python by
            // name, and a link whose target is none. In the last case the target is named, because
            // the given name alone would look right.
            const std::string found = IsPythonName(real.filename().string())
                                          ? "an interpreter of the installation " + Quote(fs::path(given.prefix))
                                          : (real == given_.lexically_normal()
                                                 ? "no Python interpreter"
                                                 : Quote(real) + ", no Python interpreter");
            return Fail(Quote(given_) + " is " + found + "; needed: " + interpreter.string() + " (" + needed +
                        ", which the library embeds) or a virtual environment made with " + makeOne);
        }
        if (given.kind != Interpreter::Kind::VirtualEnvironment)
            return Fail(Quote(given_) + " is neither an installation's interpreter nor a virtual environment's");
        const fs::path venvBin = given_.parent_path();
        // Tested before the home and the link: a path such as /venv/bin/pip lies beside a good
        // pyvenv.cfg and would pass the home test, and the useful answer is to name
        // /venv/bin/python.
        if (!IsPythonName(given_.filename().string()))
            return Fail(Quote(given_) + " is a program of the virtual environment " + Quote(fs::path(given.prefix)) +
                        ", not its interpreter; needed: " + (venvBin / "python").string());
        // A link must lead to the installation's interpreter; a copy (venv --copies) is told by its
        // folder's pyvenv.cfg alone.
        std::error_code code;
        // symlink_status looks at the link itself; the plain status would follow it and never
        // report a link.
        const bool link = fs::is_symlink(fs::symlink_status(given_, code));
        // Both folders are resolved before they are compared, so home = /bin matches an
        // installation in /usr/bin where /bin is a link to it.
        const fs::path home = RealFile(given.home);
        const fs::path installationBin = RealFile(interpreter.parent_path());
        const std::string remake = "make it again with " + makeOne + " " + given.prefix;
        if (home != installationBin)
            return Fail(Quote(given_) + " is a virtual environment of the installation in " + given.home +
                        " (its pyvenv.cfg home), not of " + installationBin.string() + " (" + needed +
                        ", which the library embeds): " + remake);
        // Catches an environment whose pyvenv.cfg names the right home while its python link leads
        // to another build.
        if (link && real != RealFile(interpreter))
            return Fail(Quote(given_) + " leads to " + Quote(real) + ", not to " + interpreter.string() + " (" +
                        needed + ", which the library embeds): " + remake);
        // The two dot searches differ only when there is a third number: "3.11.1" is compared with
        // "3.11.2" and refused, while "3.11" has one dot and is let through, since major and minor
        // were already compared.
        if (!given.version.empty() && given.version.find('.') != given.version.rfind('.') &&
            given.version != embeddedVersion)
            return Fail(Quote(given_) + " is a virtual environment of Python " + given.version + " (" +
                        given.versionFrom + "), the library embeds " + needed + ": " + remake);
        Outcome<Interpreter> out;
        out.value = given;
        return out;
    } catch (...) {
        return OutOfMemory<Interpreter>();
    }
}

std::string EmbeddedVersion() {
    // Safe before the interpreter starts: the text is made from constants of the library.
    return WholeVersion(Py_GetVersion());
}

Outcome<Interpreter> ExamineInterpreter(const std::string& executable, int major, int minor) noexcept {
    try {
        std::error_code code;
        // Made absolute and freed of "." and ".." by text alone. Resolving links here would turn a
        // virtual environment's python into the installation's and lose the pyvenv.cfg beside it.
        const fs::path given = fs::absolute(executable, code).lexically_normal();
        const fs::file_status status = fs::status(given, code);
        // Asked before `code`, which may be set for a missing file as well; this way the message
        // is the plain one. The status follows links, so a dangling link is also said not to
        // exist.
        if (status.type() == fs::file_type::not_found) return Fail(Quote(given) + " does not exist");
        if (code) return Fail(Quote(given) + " cannot be examined (" + code.message() + ")");
        if (fs::is_directory(status)) return Fail(Quote(given) + " is a folder, not a Python executable");
        if (!fs::is_regular_file(status)) return Fail(Quote(given) + " is not a file");
        if (!IsExecutableFile(given)) return Fail(Quote(given) + " is not executable");
        // A script beside a standard library would pass for an installation, and CPython, started
        // on that library, would fill standard error before the start fails. In a virtual
        // environment its other programs (pip) are told apart by name first.
        const auto script = [&given]() {
            return Fail(Quote(given) + " is a script (#!), not a Python executable: name the interpreter it runs");
        };
        // One level above the executable's folder first, then beside it, as CPython looks.
        for (const fs::path& folder : {given.parent_path().parent_path(), given.parent_path()}) {
            // For /venv/bin/python this looks at /venv/pyvenv.cfg, then /venv/bin/pyvenv.cfg. The
            // first one found decides: when it is faulty its error is returned, without trying the
            // second or treating the file as an installation's.
            if (!IsFile(folder / kVenvFile)) continue;
            Outcome<Interpreter> venv = ExamineVirtualEnvironment(given, folder / kVenvFile, major, minor);
            // Only a success under a Python name is turned into the script error. pip, itself a
            // script, is returned as found, so that MatchInstallation can refuse it by name and
            // point to the interpreter beside it.
            return venv.ok() && IsPythonName(given.filename().string()) && StartsAsScript(given) ? script() : venv;
        }
        if (StartsAsScript(given)) return script();
        return ExamineInstallation(given, major, minor);
    } catch (...) {
        return OutOfMemory<Interpreter>();
    }
}

Interpreter FindInstallationInterpreter(const std::string& pythonLibrary, int major, int minor) noexcept {
    Interpreter it;
    try {
        std::error_code code;
        // Links are resolved first because the folders above the library's real place are
        // searched. If that fails the path is used as given; an empty one has no parent folder, so
        // the loop does not run and the result stays Unknown.
        fs::path library = fs::canonical(pythonLibrary, code);
        if (code) library = fs::path(pythonLibrary);
        const std::string name = StdlibFolder(major, minor);
        for (fs::path folder = library.parent_path(); !folder.empty(); folder = folder.parent_path()) {
            const fs::path executable = folder / "bin" / name;
            // Both must lie under the same folder. For
            // /usr/lib/x86_64-linux-gnu/libpython3.11.so.1.0 the two folders below /usr fail and
            // /usr matches, with /usr/bin/python3.11 and /usr/lib/python3.11/os.py.
            if (IsExecutableFile(executable) && IsFile(folder / "lib" / name / "os.py")) {
                it.kind = Interpreter::Kind::Installation;
                it.executable = executable.string();
                it.prefix = folder.string();
                it.major = major;
                it.minor = minor;
                it.versionFrom = "the embedded library";
                return it;
            }
            // The root's parent is the root again, so the loop's own test for an empty folder
            // would not end it.
            if (folder == folder.parent_path()) break;
        }
        it.note = "no bin/" + name + " beside a lib/" + name + "/os.py above " + Quote(library);
    } catch (...) {
        // Drops fields that may be half filled when memory ran out, so the result is a clean
        // Unknown, here with an empty note.
        it = Interpreter{};
    }
    return it;
}

std::string EmbeddedPythonLibrary() {
    // The address of a function of the Python library leads the loader to the file that holds it,
    // which is the program itself when Python is linked into it.
    return platform::FileOfLoadedCode(reinterpret_cast<const void*>(&Py_Initialize));
}

Outcome<Interpreter> ChooseInterpreter(const Settings& settings) noexcept {
    try {
        // Needed in both cases: as the choice itself when no python is set, and as the measure for
        // the one that is set.
        const Interpreter installation = FindInstallationInterpreter(EmbeddedPythonLibrary(), PY_MAJOR_VERSION,
                                                                     PY_MINOR_VERSION);
        // Succeeds even when the installation is Unknown: without a set python that is no error,
        // and ApplyInterpreter then leaves the path search to CPython.
        if (settings.python.empty()) {
            Outcome<Interpreter> out;
            out.value = installation;
            return out;
        }
        Outcome<Interpreter> out = ExamineInterpreter(settings.python, PY_MAJOR_VERSION, PY_MINOR_VERSION);
        // Runs only after a successful examination, so the first reason found is the one reported.
        // Either step's error gets the place of the setting added below, exactly once.
        if (out.ok()) out = MatchInstallation(out.value, installation, EmbeddedVersion());
        if (!out.ok()) out.error = settings.ErrorAbout(Key::Python, out.error);
        return out;
    } catch (...) {
        return OutOfMemory<Interpreter>();
    }
}

PyStatus ApplyInterpreter(const Interpreter& interpreter, PyConfig* config) {
    // An empty executable goes with Kind::Unknown; the config keeps its own value. Otherwise the
    // caller has to check the returned status, since decoding the path or allocating memory can
    // fail.
    if (interpreter.executable.empty()) return PyStatus_Ok();
    // CPython's path search takes a virtual environment from here: sys.prefix the environment,
    // sys.base_prefix its installation, its site-packages on sys.path.
    return PyConfig_SetBytesString(config, &config->executable, interpreter.executable.c_str());
}

}  // namespace settings
