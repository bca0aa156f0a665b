// Python's standard output and error streams arrive at the host as messages from "Python".
#include "test_bridge_support.h"

namespace {

using namespace bridge_test;

struct OutputCase {
    const char* name;
    const char* code;
    unsigned short code_;  // the message code every write carries
    std::vector<std::string> texts;
};

const OutputCase kOutputCases[] = {
    {"PrintOfOneValueIsTwoMessages", "print('one')", 1001, {"one", ""}},
    {"PrintOfTwoValuesIsFourMessages", "print('a', 2)", 1001, {"a", " ", "2", ""}},
    {"LineBreaksAroundATextAreStrippedInnerOnesKept", "import sys\nsys.stdout.write('\\n\\r in\\nner \\r\\n')",
     1001, {" in\nner "}},
    {"FlushingIsAccepted", "print('f', flush=True)", 1001, {"f", ""}},
    {"StandardErrorIsCode1006", "import sys\nprint('oops', file=sys.stderr)", 1006, {"oops", ""}},
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

class PythonOutput : public ComponentTest, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(PythonOutput, BecomesOneHostMessagePerWrite) {
    const OutputCase& c = GetParam();
    ASSERT_TRUE(Exec(c.code).ok);
    std::vector<std::string> texts;
    for (const HostMessage& m : services().messages()) {
        EXPECT_EQ(m.code, c.code_);
        EXPECT_EQ(m.source, "Python");
        EXPECT_EQ(m.scode, 0);
        texts.push_back(m.description);
    }
    EXPECT_EQ(texts, c.texts);
}

INSTANTIATE_TEST_SUITE_P(Output, PythonOutput, ::testing::ValuesIn(kOutputCases),
                         [](const ::testing::TestParamInfo<OutputCase>& info) { return info.param.name; });

TEST_F(ComponentTest, UnraisableReportsArriveAsPythonErrors) {
    // A finaliser that raises is reported by the interpreter itself, through sys.stderr.
    ASSERT_TRUE(Exec("class Dying:\n"
                     "    def __del__(self):\n"
                     "        raise RuntimeError('finaliser_marker_0b')\n"
                     "Dying()")
                    .ok);
    const std::string report = PythonErrorText(services());
    EXPECT_NE(report.find("finaliser_marker_0b"), std::string::npos) << report;
    EXPECT_TRUE(RelayedErrors(services()).empty());
}

}  // namespace
