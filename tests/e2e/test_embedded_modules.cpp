// The two embedded modules, built in as code compiled at build time: the code is the source
// file's, at the interpreter's own optimisation level, and tracebacks show the source lines.
#include <cstdio>

#include "child_host.h"
#include "test_bridge_support.h"

namespace {

using namespace bridge_test;

const std::string kModulesDir = std::string(TARVO_FIXTURES_DIR) + "/../../python";

// Sets `embedded` to the repr of what is checked: for each module its __file__, whether the
// lines linecache holds for it are the .py file's, whether the code of every function and class
// member it defines is the one the .py file compiles to in this interpreter (so at its
// optimisation level, docstrings and all), then the level, then whether a traceback through
// the module shows the line of the file it was raised at.
std::string CheckProgram() {
    return "import linecache, sys, traceback, interfacing, connectorTarvoNative\n"
           "MODULES = " +
           PyPath(kModulesDir) +
           "\n"
           "def _compiled(code):\n"
           "    out, todo = {}, [code]\n"
           "    while todo:\n"
           "        c = todo.pop()\n"
           "        out.setdefault(c.co_qualname, []).append(c)\n"
           "        todo.extend(k for k in c.co_consts if isinstance(k, type(code)))\n"
           "    return out\n"
           "def _defined(m):\n"
           "    for v in list(vars(m).values()):\n"
           "        for x in (list(vars(v).values()) if isinstance(v, type) else [v]):\n"
           "            x = getattr(x, '__func__', x)\n"
           "            for f in ((x.fget, x.fset, x.fdel) if isinstance(x, property) else (x,)):\n"
           "                c = getattr(f, '__code__', None)\n"
           "                if c is not None and c.co_filename == m.__file__:\n"
           "                    yield c\n"
           "def _check(m):\n"
           "    with open(MODULES + '/' + m.__name__ + '.py', 'rb') as f:\n"
           "        source = f.read()\n"
           "    compiled = _compiled(compile(source, m.__file__, 'exec', dont_inherit=True))\n"
           "    codes = list(_defined(m))\n"
           "    lines = linecache.cache.get(m.__file__, (0, 0, None))[2] == source.decode().splitlines(True)\n"
           "    return m.__file__, lines, len(codes) > 5 and all(c in compiled.get(c.co_qualname, ()) for c in codes)\n"
           "def _shown():\n"
           "    try:\n"
           "        interfacing.Readable('x')(None)\n"
           "    except Exception:\n"
           "        text = traceback.format_exc()\n"
           "        last = [s for s in traceback.extract_tb(sys.exc_info()[2]) if s.filename == "
           "interfacing.__file__][-1]\n"
           "    with open(MODULES + '/interfacing.py', encoding='utf-8') as f:\n"
           "        line = f.read().splitlines()[last.lineno - 1].strip()\n"
           "    return bool(line) and '\", line %d, in ' % last.lineno in text and '\\n    ' + line + '\\n' in text\n"
           "embedded = repr((_check(interfacing), _check(connectorTarvoNative), sys.flags.optimize, _shown()))\n";
}

std::string Expected(int optimize) {
    return "(('<TarvoNative>/interfacing.py', True, True), ('<TarvoNative>/connectorTarvoNative.py', True, True), " +
           std::to_string(optimize) + ", True)";
}

// An expression that runs the program and gives `embedded` (the program travels as hex).
std::string EvaluatedProgram(const std::string& program) {
    std::string hex;
    for (unsigned char c : program) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", c);
        hex += two;
    }
    return "(lambda g: (exec(bytes.fromhex('" + hex + "').decode(), g), g['embedded'])[1])({})";
}

class EmbeddedModules : public ComponentTest {};

TEST_F(EmbeddedModules, AreTheSourceFilesCompiledWithTheirLinesForTracebacks) {
    ASSERT_TRUE(Prepare(CheckProgram()));
    EXPECT_EQ(Repr("embedded"), "\"" + Expected(0) + "\"");
    EXPECT_EQ(Repr("'interfacing' in sys.builtin_module_names and "
                   "'connectorTarvoNative' in sys.builtin_module_names"),
              "True");
    EXPECT_TRUE(services().messages().empty());
}

// Code compiled at build time has the default level's docstrings: an interpreter told to
// optimise gets the modules as it would compile them.
TEST(EmbeddedModulesOptimised, AreCompiledAtTheInterpretersLevel) {
    for (const char* level : {"1", "2"}) {
        child_host::TempFolder root;
        const child_host::ChildRun run = child_host::RunProgram(
            TARVO_CHILD_HOST, {"first-component", EvaluatedProgram(CheckProgram())}, root.sub("work"),
            {{"HOME", root.sub("home").string()}, {"PYTHONOPTIMIZE", level}});
        EXPECT_EQ(run.exitCode, 0) << "PYTHONOPTIMIZE=" << level << ": " << child_host::Describe(run);
        EXPECT_EQ(run.out, Expected(std::atoi(level)) + "\n")
            << "PYTHONOPTIMIZE=" << level << ": " << child_host::Describe(run);
    }
}

}  // namespace
