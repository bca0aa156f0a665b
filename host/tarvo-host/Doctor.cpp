// tarvo-host --doctor: one component created as a host creates it, and what its Python says of
// itself, as plain text with a fix for each problem found.
#include "Doctor.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "TestHost.h"
#include "component/Settings.h"

// Creates one component in a loaded library, has a Python script run inside it, and prints what
// comes back as a plain text report. RunDoctor leads: it loads the library, works out the settings
// file and Python version, and creates the component with standard error captured. If creation
// fails, the captured text is the reason, and FixFor picks advice by searching it for known
// phrases. If it succeeds, the script's answer is one string of tab-separated lines, which
// ParseFacts splits and All and First look up by name. The script's fact names and the names
// looked up in RunDoctor must therefore stay the same.
extern char** environ;

namespace tarvohost {

namespace {

namespace fs = std::filesystem;

// Run inside the component: every fact as a "name<TAB>value" line, problems as a "problem" line
// followed by its "fix" line. What the library's settings module says is what it started with.
const char kGather[] = R"PY(
def _tarvo_doctor():
    import importlib, logging, os, sys
    import settingsTarvoNative as s
    import connectorTarvoNative as c
    lines = []
    def fact(name, value):
        lines.append(name + '\t' + str(value).replace('\r', ' ').replace('\n', ' ').replace('\t', ' '))
    def problem(text, fix):
        fact('problem', text)
        fact('fix', fix)
    version = '%d.%d' % sys.version_info[:2]
    shown = {
        'python': s.python or "(none: the installation's)",
        'path': ':'.join(s.path) or '(none)',
        'safe_path': '1' if s.safe_path else '0',
        'log': s.log or '(standard error)',
        'log_max_bytes': s.log_max_bytes,
        'debug_port': s.debug_port or '(none)',
        'debug_wait': '1' if s.debug_wait else '0',
        'reload': '1' if s.reload else '0',
    }
    for key, value in shown.items():
        fact('setting', '%s = %s  (%s)' % (key, value, s.origins[key]))
    it = s.interpreter
    fact('version', sys.version)
    fact('python_library', s.python_library or 'unknown')
    if it['kind'] == 'unknown':
        fact('interpreter', 'none found (%s)' % it['note'])
    elif s.python:
        fact('interpreter', 'an %s, from the python setting (its version from %s)' % (it['kind'], it['version_from'])
             if it['kind'] == 'installation' else
             'a %s, from the python setting (its version from %s)' % (it['kind'], it['version_from']))
    else:
        fact('interpreter', "the installation's, beside the embedded library")
    fact('executable', sys.executable or '(empty)')
    fact('prefix', sys.prefix)
    venv = sys.prefix != sys.base_prefix
    fact('base_prefix', '%s (%s)' % (sys.base_prefix, 'a virtual environment' if venv else 'no virtual environment'))
    for entry in sys.path:
        fact('path', entry or "'' (the working folder)")
    handler = next((h for h in logging.getLogger().handlers if getattr(h, 'tarvonative_log', False)), None)
    log_file = getattr(handler, 'baseFilename', None)
    fact('log', log_file or 'standard error')
    imported = {}
    for name in ('numpy', 'debugpy'):
        try:
            module = importlib.import_module(name)
            imported[name] = None
            fact(name, 'imports (version %s)' % getattr(module, '__version__', 'unknown'))
        except BaseException as e:
            imported[name] = e
            fact(name, 'does not import (%s)' % ' '.join(('%s: %s' % (type(e).__name__, e)).split()))
    fact('debugger', getattr(c, 'debugger_status', 'unknown'))
    home = os.environ.get('PYTHONHOME')
    for name in ('PYTHONHOME', 'PYTHONPATH'):
        fact('environment', '%s=%s' % (name, os.environ[name]) if name in os.environ else name + ' not set')

    if not sys.executable:
        problem('sys.executable is empty (%s): subprocesses of sys.executable, the spawn start method '
                'of multiprocessing and debuggers cannot start' % (it['note'] or 'no interpreter was found'),
                'set python to the Python %s executable whose environment the component should use '
                "(a virtual environment's bin/python, or an installation's bin/python%s)" % (version, version))
    if it['kind'] == 'virtual environment' and os.path.realpath(sys.prefix) != os.path.realpath(it['prefix']):
        problem('the python setting names the virtual environment %s, but sys.prefix is %s' % (it['prefix'], sys.prefix),
                'unset PYTHONHOME in the host\'s environment' if home else 'check %s/pyvenv.cfg' % it['prefix'])
    if home and it['kind'] != 'unknown':
        base = it['prefix'] if it['kind'] == 'installation' else os.path.dirname(it['home'] or '')
        if os.path.realpath(home.split(os.pathsep)[0]) != os.path.realpath(base):
            problem('PYTHONHOME is set to %s: the standard library comes from there, not from %s, the '
                    'installation of %s' % (home, base, it['executable']),
                    "unset PYTHONHOME in the host's environment: the python setting chooses the environment")
    for folder in s.path:
        if not os.path.isdir(folder):
            problem('the path folder %s (%s) does not exist' % (folder, s.origins['path']),
                    'create it, or take it out of the path setting')
    if s.log is None:
        problem('the log goes to standard error: the home folder (HOME=%r) is no absolute folder' % os.environ.get('HOME'),
                'set HOME to the account\'s home folder, or set log to a file that can be written')
    elif log_file != s.log:
        problem('the log %s (%s) cannot be opened: the records go to standard error' % (s.log, s.origins['log']),
                'make its folder exist and writable, or set log to a file that can be written')
    if s.debug_port and imported['debugpy'] is not None:
        problem('debug_port is %d (%s) but debugpy does not import' % (s.debug_port, s.origins['debug_port']),
                "install Debian's python3-debugpy (apt-get install python3-debugpy), or pip install debugpy "
                'into the virtual environment')
    elif s.debug_port and c.debugger_status.startswith('not started'):
        problem('debug_port %d: the debugger %s' % (s.debug_port, c.debugger_status),
                'set debug_port to a free port, or end the program that listens on it')
    if s.debug_wait and not s.debug_port:
        problem('debug_wait is 1 (%s) but no debug_port is set: nothing waits' % s.origins['debug_wait'],
                'set debug_port to the port the IDE attaches to, or debug_wait to 0')
    numpy = imported['numpy']
    if numpy is not None and not (isinstance(numpy, ModuleNotFoundError) and numpy.name == 'numpy'):
        problem('numpy is there but does not import',
                'install a numpy built for Python %s into %s' % (version, sys.prefix))
    return '\n'.join(lines)
)PY";

using Facts = std::vector<std::pair<std::string, std::string>>;

Facts ParseFacts(const std::string& text) {
    Facts facts;
    std::size_t start = 0;
    while (start < text.size()) {
        // The last line has no newline, so find gives npos, the largest size_t, and min turns that
        // into the end of the text.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        const std::size_t tab = line.find('\t');
        // Splits at the first tab. The script replaces tabs and line breaks inside values with
        // blanks, so a line is one whole fact; a line without a tab is dropped.
        if (tab != std::string::npos) facts.emplace_back(line.substr(0, tab), line.substr(tab + 1));
        start = end + 1;
    }
    return facts;
}

// Values come in the order of the facts. RunDoctor depends on this when it matches the problems
// with their fixes by position.
std::vector<std::string> All(const Facts& facts, const std::string& name) {
    std::vector<std::string> values;
    for (const auto& [n, v] : facts)
        if (n == name) values.push_back(v);
    return values;
}

// For facts written once. A missing name gives "unknown", so the report still has its line.
std::string First(const Facts& facts, const std::string& name) {
    const std::vector<std::string> values = All(facts, name);
    return values.empty() ? std::string("unknown") : values.front();
}

// The file that holds the code at `address`, made absolute.
std::string FileOf(const void* address) {
    Dl_info info{};
    // dladdr answers 0 when the address lies in no loaded object. The null test also covers a
    // symbol that was not found, as when RunDoctor passes a null versionOf.
    if (!address || dladdr(address, &info) == 0 || !info.dli_fname) return "unknown";
    std::error_code error;
    // The loader may know the file by a relative path, so it is completed from the working folder.
    // lexically_normal then removes "." and ".." by text alone and leaves symbolic links
    // unresolved.
    const fs::path file = fs::absolute(info.dli_fname, error);
    return error ? std::string(info.dli_fname) : file.lexically_normal().string();
}

// Runs `step` with standard error going to a file, and gives back what was written there.
template <class Step>
std::string CapturingStandardError(Step step) {
    // The switch is made on the file descriptor, so it catches whatever the process writes to
    // descriptor 2, not just output through stderr. Text still buffered in stderr has to go out
    // first, or it would land in the capture.
    std::fflush(stderr);
    FILE* capture = std::tmpfile();
    // Keeps a second descriptor for the real standard error, the only way back to it after dup2.
    // Without a temporary file it stays -1, so the test below fails before fileno can see a null
    // pointer.
    const int saved = capture ? dup(STDERR_FILENO) : -1;
    if (saved < 0 || dup2(fileno(capture), STDERR_FILENO) < 0) {
        if (capture) std::fclose(capture);
        if (saved >= 0) close(saved);
        // When the capture cannot be set up, the step still runs, exactly once, with standard
        // error as it was. The caller gets the same empty string as from a step that wrote
        // nothing.
        step();
        return {};
    }
    step();
    // Flushed while descriptor 2 still points at the capture; after the dup2 below, buffered text
    // would go to the real standard error and be missing from the result.
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string text;
    // Descriptor 2 shared its file position with the capture, so the position stands after the
    // last text written. Reading without going back would find nothing.
    std::rewind(capture);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, capture)) > 0;) text.append(buffer, n);
    std::fclose(capture);
    return text;
}

void Line(std::ostream& out, const std::string& name, const std::string& value) {
    std::string label = name + ":";
    // Pads the label so values start in column 19, with at least one blank after a longer name.
    // "log:" has 4 characters and grows to 18; a label of 21 characters becomes 22.
    label.resize(std::max<std::size_t>(label.size() + 1, 18), ' ');
    out << label << value << "\n";
}

// The variables that choose what the library does, as this process has them.
std::vector<std::string> EnvironmentLines() {
    std::vector<std::string> lines;
    // The list ends with a null pointer. It is read after RunDoctor may have called setenv, so it
    // includes that change.
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // rfind with position 0 tests whether the entry begins with the text. TARVO_DEBUG_WAIT=0
        // is left out because RunDoctor may have set it itself; the same value set by the user is
        // left out too, while TARVO_DEBUG_WAIT=1 is listed.
        if (entry.rfind("TARVO_", 0) == 0 && entry.rfind("TARVO_FIXTURES=", 0) != 0 && entry != "TARVO_DEBUG_WAIT=0")
            lines.push_back(entry);
    }
    // These two are listed even when unset.
    for (const char* name : {"PYTHONHOME", "PYTHONPATH"}) {
        const char* value = std::getenv(name);
        lines.push_back(value ? std::string(name) + "=" + value : std::string(name) + " not set");
    }
    return lines;
}

// What to do about the one line of a refused start.
std::string FixFor(const std::string& reason, const std::string& version) {
    // The tests run from the most specific to the most general and the first match answers, so
    // their order matters. This flag guards the first three answers, which are about the python
    // setting or TARVO_PYTHON.
    const bool python = reason.find(" python: ") != std::string::npos ||
                        reason.find("TARVO_PYTHON: ") != std::string::npos;
    // A python of another build: the reason says what is needed, the fix how to get there.
    constexpr std::string_view kRemake = "make it again with ", kNeeded = "; needed: ";
    // The command is whatever follows the last occurrence of the phrase, up to the end of the
    // reason.
    if (const std::size_t at = reason.rfind(kRemake); python && at != std::string::npos) {
        std::string command = reason.substr(at + kRemake.size());
        const std::size_t venv = command.find(" -m venv ");
        // The text " -m venv " is 9 characters long, so the options go right before the folder.
        // With "/usr/bin/python3 -m venv /srv/env" the phrase is found at 16 and the insertion is
        // at 25, giving "/usr/bin/python3 -m venv --clear --system-site-packages /srv/env". The
        // --clear option empties the existing folder first.
        if (venv != std::string::npos) command.insert(venv + 9, "--clear --system-site-packages ");
        return "make the virtual environment again with the installation's interpreter: " + command +
               " (--system-site-packages keeps Debian's packages; install the others again with its bin/pip), "
               "or leave python unset for the installation's own";
    }
    if (const std::size_t at = reason.rfind(kNeeded); python && at != std::string::npos)
        return "set python to " + reason.substr(at + kNeeded.size()) + ", or leave it unset for the installation's own";
    if (python)
        return "set python to a Python " + version +
               " executable (a virtual environment's bin/python made with "
               "python" +
               version + " -m venv, or an installation's bin/python" + version +
               "), or leave it unset for the installation's own";
    // Must come after the python tests: a reason with ": TARVO_PYTHON: " in it would match here
    // too and get the vaguer advice.
    if (reason.find(": TARVO_") != std::string::npos) return "correct the variable the line names, or unset it";
    if (reason.find("TarvoNative.cfg") != std::string::npos)
        return "correct the line of the settings file the reason names (share/tarvonative/TarvoNative.cfg "
               "shows every key)";
    // Reached only when the reason names neither the python setting, a TARVO_ variable nor the
    // settings file, so a PYTHONHOME that is set is the next thing to suggest.
    if (std::getenv("PYTHONHOME")) return "unset PYTHONHOME, or point it at a Python " + version + " installation";
    return "see the reason; the log has the same line";
}

}  // namespace

// The answer tells only whether the interpreter started: problems in the report, or a component
// that cannot run the script, still give 0. A library that does not load gives 1, like a refused
// start.
int RunDoctor(const std::string& libraryPath, const std::string& howFound, std::ostream& out) {
    out << "TarvoNative doctor\n";
    // The doctor's calls must not wait for an IDE that nobody attaches: a debug_wait of the file
    // is overridden for this process, and its line says so.
    const bool waitOverridden = std::getenv("TARVO_DEBUG_WAIT") == nullptr;
    // Done before the library is loaded and the component created, so both see the value. A
    // variable the user has set, even to an empty text, is left alone. The change stays in the
    // process environment after the return.
    if (waitOverridden) setenv("TARVO_DEBUG_WAIT", "0", 1);
    AddInLibrary lib(libraryPath);
    if (!lib.loaded()) {
        Line(out, "library", libraryPath + " (" + howFound + ")");
        out << "\nthe library cannot be loaded: " << lib.error() << "\n"
            << "  fix: give its path with --lib; `ldd` on it shows a missing Python library\n";
        return 1;
    }
    // Python keeps pointers into the library: it stays loaded, as a host leaves it.
    lib.keepLoaded();
    // Asks where the code of GetClassObject really lies instead of using libraryPath, so the
    // report names the file that was loaded, with its full path.
    const std::string library = FileOf(lib.symbol("GetClassObject"));
    // The file the library reads, chosen as the library chooses.
    const std::string libraryFolder = fs::path(library).parent_path().string();
    const bool fromSystem = settings::SettingsFolder(libraryFolder, settings::kSystemFolder) != libraryFolder;
    const fs::path beside = fs::path(libraryFolder) / settings::kFileName;
    const fs::path system = fs::path(settings::kSystemFolder) / settings::kFileName;
    std::error_code error;
    // symlink_status does not follow links, so a link beside the library counts as present even if
    // its target is gone. With the error code, a failed look counts as not present instead of
    // throwing.
    const std::string settingsLine = fromSystem ? system.string() + " (none beside the library)"
                                     : fs::exists(fs::symlink_status(beside, error))
                                         ? beside.string() + " (beside the library)"
                                         : beside.string() + " (not present, nor " + system.string() + ")";
    // Py_GetVersion may be called before Python is initialized, so the version is known even when
    // the start is refused.
    auto versionOf = reinterpret_cast<const char* (*)()>(lib.symbol("Py_GetVersion"));
    std::string version = versionOf ? versionOf() : "unknown";
    // Python's version text can contain a line break before the compiler's name; the report wants
    // one line.
    for (char& c : version)
        if (c == '\n') c = ' ';
    // Cuts at the second dot: in "3.11.2 (main)" the dots are at 1 and 4, which leaves "3.11". For
    // "unknown" the first find gives npos, adding 1 wraps to 0, the second find gives npos again,
    // and the whole word stays.
    const std::string shortVersion = version.substr(0, version.find('.', version.find('.') + 1));

    Line(out, "library", library + " (" + howFound + ")");
    Line(out, "settings file", settingsLine);

    HostComponent component(lib);
    bool created = false;
    // What the library writes while it refuses to start is the only reason available, so creation
    // runs inside the capture.
    const std::string said = CapturingStandardError([&] { created = component.create(); });
    if (!created) {
        out << "environment:\n";
        for (const std::string& line : EnvironmentLines()) out << "  " << line << "\n";
        Line(out, "embedded Python", version);
        Line(out, "Python library", FileOf(reinterpret_cast<const void*>(versionOf)));
        std::string reason = said;
        while (!reason.empty() && reason.back() == '\n') reason.pop_back();
        // Keeps the reason from being empty, so there is always a line to show and a text for
        // FixFor.
        if (reason.empty()) reason = "GetClassObject answered 0 and said nothing";
        out << "\nthe interpreter did not start:\n";
        std::size_t start = 0;
        // Indents each line of the reason. For "a\nb", of size 3, the ends are 1 and 3; start then
        // becomes 4 and the loop stops.
        while (start <= reason.size()) {
            const std::size_t end = std::min(reason.find('\n', start), reason.size());
            out << "  " << reason.substr(start, end - start) << "\n";
            start = end + 1;
        }
        out << "  fix: " << FixFor(reason, shortVersion) << "\n";
        return 1;
    }
    if (!said.empty()) out << "the start said:\n  " << said;

    // Two calls in this order: an expression cannot contain a def, so the first call defines the
    // function and the second evaluates a call of it, whose string is the answer.
    const CallResult defined = component.callMethod("PythonExecute", {MakeString(component.memory(), kGather)});
    const CallResult gathered = component.callMethod("PythonEvaluate",
                                                     {MakeString(component.memory(), "_tarvo_doctor()")});
    // ParseFacts needs text, so an answer of another type is handled like a failed call, and the
    // messages the component sent are shown instead.
    if (!defined.ok || !gathered.ok || gathered.value.vt != VTYPE_PWSTR) {
        out << "\nthe interpreter started, but the component cannot tell of itself";
        for (const HostMessage& m : component.services().messages()) out << "\n  " << m.description;
        out << "\n  fix: see the log\n";
        component.destroy();
        return 0;
    }
    const Facts facts = ParseFacts(gathered.value.utf8());
    out << "settings:\n";
    for (const std::string& line : All(facts, "setting")) {
        // The value reported here would be the 0 this function put in the environment, not the
        // user's choice, so the line is replaced.
        if (waitOverridden && line.rfind("debug_wait = ", 0) == 0)
            out << "  debug_wait = (not applied: the doctor does not wait for an IDE)\n";
        else
            out << "  " << line << "\n";
    }
    Line(out, "embedded Python", First(facts, "version"));
    Line(out, "Python library", First(facts, "python_library"));
    Line(out, "interpreter", First(facts, "interpreter"));
    Line(out, "sys.executable", First(facts, "executable"));
    Line(out, "sys.prefix", First(facts, "prefix"));
    Line(out, "sys.base_prefix", First(facts, "base_prefix"));
    out << "sys.path:\n";
    for (const std::string& entry : All(facts, "path")) out << "  " << entry << "\n";
    Line(out, "log", First(facts, "log"));
    Line(out, "numpy", First(facts, "numpy"));
    Line(out, "debugpy", First(facts, "debugpy"));
    Line(out, "debugger", First(facts, "debugger"));
    out << "environment:\n";
    // These come from os.environ inside Python and cover PYTHONHOME and PYTHONPATH only; the
    // origin of each setting is already in the settings lines above.
    for (const std::string& line : All(facts, "environment")) out << "  " << line << "\n";

    // The script's problem function writes a problem and its fix together, so entry i of one list
    // belongs to entry i of the other.
    const std::vector<std::string> problems = All(facts, "problem"), fixes = All(facts, "fix");
    if (problems.empty()) {
        out << "\nproblems: none found\n";
    } else {
        out << "\nproblems:\n";
        for (std::size_t i = 0; i < problems.size(); ++i) {
            out << "  " << (i + 1) << ". " << problems[i] << "\n";
            if (i < fixes.size()) out << "     fix: " << fixes[i] << "\n";
        }
    }
    out << "\nthe interpreter starts\n";
    component.destroy();
    return 0;
}

}  // namespace tarvohost
