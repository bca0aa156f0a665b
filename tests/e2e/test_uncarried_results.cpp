// A result that no host value carries reaches the host empty, as documented, and the log names
// the member and the type in one WARNING record.
#include "test_bridge_support.h"

#include "HostText.h"
#include "Variants.h"
#include "child_host.h"

namespace {

using namespace bridge_test;

std::size_t Count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

class UncarriedResults : public ConnectedTest {
protected:
    UncarriedResults() : ConnectedTest("uncarried_results") {}
};

TEST_F(UncarriedResults, AreEmptyWithOneWarningNamingTheMemberAndTheType) {
    const struct {
        const char* member;
        bool property;
        const char* logged;  // empty: nothing is logged
    } cases[] = {
        {"Rows", false, "WARNING  [.] Function \"Rows\" gave a value of type list, which no host value carries"},
        {"Where", false,
         "WARNING  [.] Function \"Where\" gave a value of type uncarried_results.Point, which no host value carries"},
        {"Table", true, "WARNING  [.] Property \"Table\" gave a value of type dict, which no host value carries"},
        {"Nothing", false, ""},
        {"Text", false, ""},
    };
    for (const auto& c : cases) {
        const std::size_t before = LogText().size();
        const CallResult r = c.property ? comp_.getProperty(c.member) : comp_.callMethod(c.member);
        EXPECT_TRUE(r.ok) << c.member << ": " << r.failure;
        EXPECT_TRUE(services().messages().empty()) << c.member;  // no error reaches the host
        EXPECT_EQ(r.value.vt, std::string(c.member) == "Text" ? VTYPE_PWSTR : VTYPE_EMPTY) << c.member;
        // Other tests log into the same file meanwhile: only the lines that name this member count.
        const std::string all = LogText().substr(before);
        const std::string name = std::string("\"") + c.member + "\"";
        std::string gained;
        for (const std::string& line : child_host::Lines(all))
            if (line.find(name) != std::string::npos) gained += line + "\n";
        if (!*c.logged) {
            EXPECT_EQ(gained, "") << c.member;
            continue;
        }
        // The record's time is left out of the comparison.
        std::string record = gained;
        const std::size_t open = record.find('['), close = record.find(']');
        ASSERT_NE(close, std::string::npos) << gained;
        record.replace(open + 1, close - open - 1, ".");
        EXPECT_EQ(record.rfind(c.logged, 0), 0u) << gained;
        EXPECT_EQ(Count(gained, "\n"), 1u) << "one record, one line: " << gained;
    }
}

TEST_F(UncarriedResults, ADefaultNoHostValueCarriesIsNamedByItsParameter) {
    const std::size_t before = LogText().size();
    const long method = raw()->FindMethod(ToHostText("Pick").c_str());
    ASSERT_GE(method, 0);
    tVariant value = MakeEmpty();
    EXPECT_TRUE(raw()->GetParamDefValue(method, 1, &value));
    EXPECT_EQ(value.vt, VTYPE_EMPTY);
    const std::string logged = LogText().substr(before);
    EXPECT_NE(logged.find("The default of parameter 2 of \"Pick\" gave a value of type tuple"), std::string::npos)
        << logged;
}

}  // namespace
