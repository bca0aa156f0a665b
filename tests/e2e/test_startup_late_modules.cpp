// The standard modules the library imports late (traceback's ast, locale): never imported from
// the host's working folder, though the folder is first on the path by then.
#include <gtest/gtest.h>

#include "child_host.h"

namespace {

using child_host::ChildRun;
using child_host::Describe;
using child_host::RunProgram;
using child_host::TempFolder;
using child_host::WriteFile;

TEST(StartupLateModules, ComeFromTheStandardLibraryWhenFirstNeededAfterTheFolderIsOnThePath) {
    TempFolder root;
    const auto work = root.sub("work");
    for (const char* name : {"ast", "locale"})
        WriteFile(work / (std::string(name) + ".py"), std::string("with open('planted-ran', 'a') as f:\n") +
                                                          "    f.write('" + name + "\\n')\n" +
                                                          "raise RuntimeError('planted " + name + " ran')\n");
    // A failing part of a line with its source at hand: traceback imports ast to mark its operator.
    WriteFile(work / "beside_late.py",
              "import sys, traceback\n"
              "def fails(n):\n"
              "    return n + (n // 0) + n\n"
              "def run():\n"
              "    try:\n"
              "        fails(1)\n"
              "    except ZeroDivisionError:\n"
              "        text = traceback.format_exc()\n"
              "    import ast\n"
              "    folder = sys.modules['traceback'].__file__[:-12]\n"
              "    import locale\n"
              "    return repr(('~~^^~~' in text, ast.__file__ == folder + 'ast.py',\n"
              "                 locale.__file__ == folder + 'locale.py'))\n");
    const ChildRun run = RunProgram(TARVO_CHILD_HOST, {"first-component", "__import__('beside_late').run()"}, work,
                                    {{"HOME", root.sub("home").string()}});
    EXPECT_EQ(run.exitCode, 0) << Describe(run);
    EXPECT_EQ(run.out, "(True, True, True)\n") << Describe(run);
    EXPECT_FALSE(child_host::fs::exists(work / "planted-ran")) << Describe(run);
}

}  // namespace
