// tarvo-host: runs a host script against the TarvoNative library without the host application.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Doctor.h"
#include "HostSession.h"
#include "Interpreter.h"
#include "LineReader.h"
#include "Parser.h"

#ifndef TARVO_INSTALL_LIBRARY_DIR
#define TARVO_INSTALL_LIBRARY_DIR "lib/tarvonative"
#endif
#ifndef TARVO_INSTALL_PREFIX
#define TARVO_INSTALL_PREFIX "/usr/local"
#endif
#ifndef TARVO_VERSION
#define TARVO_VERSION "unknown"
#endif

namespace {

using namespace tarvohost;

constexpr int kExitOk = 0;
constexpr int kExitScriptError = 1;
constexpr int kExitUsage = 2;

const char kUsage[] =
    "usage: tarvo-host [options] [SCRIPT]\n"
    "Runs a host script against the TarvoNative library, as the host application would.\n"
    "With no SCRIPT (or '-') the script is read from standard input; on a terminal,\n"
    "statements are read and run line by line.\n"
    "\n"
    "options:\n"
    "  --lib PATH      the library to load (default: libTarvoNative.so beside tarvo-host,\n"
    "                  else the one of its installed tree, else the installed one)\n"
    "  --trace         print every call of the component, and of the host by the component\n"
    "  --keep-going    report a failed statement and go on with the next one\n"
    "  --store FILE    keep the settings store of Read/Write in FILE\n"
    "  --path DIR      put DIR on Python's module path (the script's folder is put there too)\n"
    "  --locale NAME   the locale given to SetLocale (default: from LC_ALL or LANG)\n"
    "  --doctor        report what the library finds when it starts Python, and what to fix\n"
    "                  (exit status 0: Python starts, 1: it does not)\n"
    "  --version       the version of tarvo-host\n"
    "  --help          this text\n"
    "\n"
    "exit status: 0 the script ran to its end without errors, 1 an error in the script or\n"
    "of the component, 2 bad usage\n";

struct Options {
    std::string script;  // "" or "-": standard input
    SessionOptions session;
    bool keepGoing = false;
    bool doctor = false;
    std::vector<std::string> paths;
    std::string libraryFound;  // how the library was chosen
};

// Gives "." for a bare file name and "/" for a file in the root, so the result is never empty:
// "run.txt" gives ".", "/run.txt" gives "/", "a/run.txt" gives "a".
std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The library beside this executable (a build folder), else the one of the installed tree it
// belongs to (PREFIX/bin/tarvo-host, PREFIX/lib/<multiarch>/tarvonative/libTarvoNative.so), else
// the installed folder of the prefix it was built for, else the package's: never a path of the
// tree it was built in, so that a copy elsewhere cannot load a build folder's library. `how`
// says which, for --doctor.
std::string DefaultLibrary(std::string* how) {
    const std::string name = "libTarvoNative.so";
    const std::string relative = std::string(TARVO_INSTALL_LIBRARY_DIR) + "/" + name;
    std::vector<std::pair<std::string, std::string>> candidates;
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        const std::string bin = DirectoryOf(self);
        const std::string prefix = DirectoryOf(bin);
        candidates.emplace_back(bin + "/" + name, "beside tarvo-host");
        candidates.emplace_back((prefix == "/" ? "" : prefix) + "/" + relative,
                                "in the installed tree of tarvo-host, " + prefix);
    }
    candidates.emplace_back(std::string(TARVO_INSTALL_PREFIX) + "/" + relative, "in the installed folder");
    candidates.emplace_back("/usr/" + relative, "in the package's folder");
    for (const auto& [path, why] : candidates) {
        if (access(path.c_str(), R_OK) == 0) {
            *how = why;
            return path;
        }
    }
    *how = "found in none of " + candidates.front().first;
    for (std::size_t i = 1; i < candidates.size(); ++i) *how += ", " + candidates[i].first;
    *how += ": the loader's search";
    return name;
}

// LC_ALL is asked before LANG because it overrides it, and a variable that is set but empty counts
// as unset.
std::string DefaultLocale() {
    for (const char* name : {"LC_ALL", "LANG"}) {
        const char* v = std::getenv(name);
        if (v && *v) return v;
    }
    return "C";
}

// 0 to go on, else the exit status.
int ParseArguments(int argc, char** argv, Options& o) {
    o.session.locale = DefaultLocale();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) {
                std::cerr << "tarvo-host: " << a << " needs a value\n" << kUsage;
                return false;
            }
            into = argv[++i];
            return true;
        };
        if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            return -1;
        } else if (a == "--version") {
            std::cout << "tarvo-host " TARVO_VERSION "\n";
            return -1;
        } else if (a == "--trace") {
            o.session.trace = true;
        } else if (a == "--keep-going") {
            o.keepGoing = true;
        } else if (a == "--doctor") {
            o.doctor = true;
        } else if (a == "--lib") {
            if (!value(o.session.libraryPath)) return kExitUsage;
        } else if (a == "--store") {
            if (!value(o.session.storeFile)) return kExitUsage;
        } else if (a == "--locale") {
            if (!value(o.session.locale)) return kExitUsage;
        } else if (a == "--path") {
            std::string dir;
            if (!value(dir)) return kExitUsage;
            o.paths.push_back(dir);
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            std::cerr << "tarvo-host: unknown option " << a << "\n" << kUsage;
            return kExitUsage;
        } else if (!o.script.empty()) {
            std::cerr << "tarvo-host: one script at a time\n" << kUsage;
            return kExitUsage;
        } else {
            o.script = a;
        }
    }
    if (o.session.libraryPath.empty())
        o.session.libraryPath = DefaultLibrary(&o.libraryFound);
    else
        o.libraryFound = "given with --lib";
    return 0;
}

std::string AbsoluteFolder(const std::string& folder) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(folder, error);
    if (error) return folder;
    absolute = absolute.lexically_normal();
    if (!absolute.has_filename() && absolute.has_relative_path()) absolute = absolute.parent_path();  // "/a/b/"
    return absolute.string();
}

// Python reads PYTHONPATH when the library starts the interpreter, so this must come first.
void ExtendModulePath(const std::vector<std::string>& dirs) {
    if (dirs.empty()) return;
    std::string value;
    // New folders go ahead of the old value and so are searched first: {"a", "b"} with an old
    // value of "c" gives "a:b:c". An empty old value is left out, as it would add an empty entry
    // at the end.
    for (const std::string& d : dirs) value += (value.empty() ? "" : ":") + d;
    if (const char* old = std::getenv("PYTHONPATH"); old && *old) value += std::string(":") + old;
    setenv("PYTHONPATH", value.c_str(), 1);
}

int RunInteractive(Interpreter& interpreter, Console& console) {
    std::cout << "tarvo-host: statements are run as you enter them; an expression alone shows its value.\n"
                 "End with Ctrl-D.\n";
    ParseOptions parse;
    parse.allowBareExpressions = true;
    LineReader reader(DefaultHistoryFile());
    std::string pending;
    while (true) {
        const std::optional<std::string> line = reader.read(pending.empty() ? "> " : "| ");
        if (!line) break;
        pending += *line + "\n";
        try {
            interpreter.run(ParseScript(pending, parse));
        } catch (const SyntaxError& e) {
            if (e.incomplete) continue;  // an open string or Try: read on
            interpreter.reportSyntaxError(e);
        }
        pending.clear();
    }
    console.line("");
    return interpreter.errorCount() == 0 ? kExitOk : kExitScriptError;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (const int r = ParseArguments(argc, argv, options); r != 0) return r < 0 ? kExitOk : r;
    if (options.doctor) {
        ExtendModulePath(options.paths);
        return RunDoctor(options.session.libraryPath, options.libraryFound, std::cout);
    }

    const bool fromStdin = options.script.empty() || options.script == "-";
    const bool interactive = options.script.empty() && isatty(STDIN_FILENO);
    std::string source;
    if (!interactive) {
        std::stringstream text;
        if (fromStdin) {
            text << std::cin.rdbuf();
        } else {
            std::ifstream in(options.script, std::ios::binary);
            if (!in) {
                std::cerr << "tarvo-host: cannot read " << options.script << "\n";
                return kExitUsage;
            }
            text << in.rdbuf();
        }
        source = text.str();
    }

    Console console(std::cout, std::cerr);
    RunOptions run;
    run.fileName = fromStdin ? "<stdin>" : options.script;
    run.keepGoing = options.keepGoing || interactive;

    // The whole script is parsed before the component exists: a script with a syntax error
    // never reaches it.
    Script script;
    if (!interactive) {
        try {
            script = ParseScript(source);
        } catch (const SyntaxError& e) {
            console.error(ErrorLine(run.fileName, e.pos, e.what()));
            return kExitScriptError;
        }
    }

    ExtendModulePath(options.paths);
    // The script's folder goes after the standard library: on PYTHONPATH, a warnings.py beside
    // the script would be imported by the interpreter's own start.
    if (!fromStdin) options.session.modulePathAfter.push_back(AbsoluteFolder(DirectoryOf(options.script)));

    HostSession session(console, options.session);
    if (!session.start()) return kExitScriptError;
    Interpreter interpreter(session.driver(), session.services(), console, run);
    int status = kExitOk;
    if (interactive)
        status = RunInteractive(interpreter, console);
    else
        status = interpreter.run(script) ? kExitOk : kExitScriptError;
    session.stop();
    return status;
}
