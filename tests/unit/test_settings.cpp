// Settings: TarvoNative.cfg parsed, TARVO_* variables over it, each value checked, every fault
// reported in one line that names the file, line and key (or the variable).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "component/PlatformFiles.h"
#include "component/Settings.h"
#include "test_settings_support.h"

namespace {

using settings::Key;
using settings_test::TempFolder;
using settings_test::WriteFile;
namespace fs = std::filesystem;

// The Parse tests never open this path; the text is handed in beside it. It matters as the base
// for relative paths in the file, so "../venv/bin/python" becomes /opt/tarvo/venv/bin/python, and
// as the name that origins and errors carry.
const char kFile[] = "/opt/tarvo/lib/TarvoNative.cfg";
const char kHome[] = "/home/ann";
// Base for relative paths that come from variables, not from the file: "a:../b" in TARVO_PATH
// gives /work/here/a:/work/b.
const char kWorking[] = "/work/here";

using Variables = std::map<std::string, std::string>;

// Stands in for the process environment. The lambda holds its own copy of the map, so the result
// stays valid after a temporary such as Lookup({{"HOME", kHome}}) is gone.
settings::Environment Lookup(const Variables& variables) {
    return [variables](const std::string& name) -> std::optional<std::string> {
        const auto found = variables.find(name);
        // An unset variable gives nullopt, while one set to "" gives an empty string. The two must
        // stay apart: an empty TARVO_PYTHON overrides the file with the default, an unset one
        // leaves the file's value in force.
        if (found == variables.end()) return std::nullopt;
        return found->second;
    };
}

// Runs the parser on text in memory, with no disk or real environment involved. A nullopt text
// means that there is no file; "" means a file that is present and empty, which fileRead tells
// apart.
settings::Outcome<settings::Settings> ParseText(const std::optional<std::string>& text,
                                                const Variables& variables = {}) {
    settings::Inputs inputs;
    inputs.file = kFile;
    inputs.text = text;
    inputs.environment = Lookup(variables);
    // The home folder is passed directly here, so the variables need no HOME. The LoadFrom tests
    // have to supply it through Lookup instead.
    inputs.home = kHome;
    inputs.workingFolder = kWorking;
    return settings::Parse(inputs);
}

// A key's checked value and where it came from.
struct Expected {
    Key key;
    // In the form ValueText gives: switches as "1" or "0", path entries joined with ':', paths
    // already made absolute.
    std::string value;
    // One of three forms: "default", the name of a variable, or the file and line such as
    // "/opt/tarvo/lib/TarvoNative.cfg:2".
    std::string origin;
};

// What every key is when nothing sets it.
const std::map<Key, std::string> kDefaultValues = {
    {Key::Python, ""},
    {Key::Path, ""},
    {Key::SafePath, "0"},
    {Key::Log, "/home/ann/tarvonative.log"},
    {Key::LogMaxBytes, "10485760"},
    {Key::DebugPort, ""},
    {Key::DebugWait, "0"},
    {Key::Reload, "0"},
    {Key::CallTimeout, "0"},
};

// Checks all of settings::kKeys, not just the keys listed in expected, so a setting that changes a
// neighbour by mistake is caught too.
void ExpectValues(const settings::Settings& s, const std::vector<Expected>& expected, const std::string& what) {
    for (Key key : settings::kKeys) {
        // Starts from the default and lets a matching entry replace value and origin together.
        // at() throws for a key without an entry in kDefaultValues, so a key added to kKeys needs
        // one there.
        std::string value = kDefaultValues.at(key), origin = "default";
        for (const Expected& e : expected)
            if (e.key == key) value = e.value, origin = e.origin;
        // Value and origin are checked apart because they can differ independently: "safe_path ="
        // in the file gives the default "0", yet its origin is the file's line.
        EXPECT_EQ(s.ValueText(key), value) << what << ": " << settings::KeyName(key);
        EXPECT_EQ(s[key].origin.Text(), origin) << what << ": " << settings::KeyName(key);
    }
}

// One accepted input. The file text and the variables are combined in a single parse, so a row can
// show which of them wins.
struct GoodCase {
    const char* what;
    std::optional<std::string> text;
    Variables variables;
    std::vector<Expected> expected;  // keys not named keep their defaults
};

// Prefix of a file origin; a row appends the line number. Lines count from 1 and include the
// header, comments and blank lines, so the key right after "[TarvoNative]" is at + "2". It has to
// stay above kGoodCases, whose initialisation uses it.
const std::string at = std::string(kFile) + ":";

// Rows worth knowing before changing the parser: an empty value means the default but keeps the
// origin of the place that set it, numbers come back without leading zeros ("00001" gives "1"),
// and a file value hidden by a variable is not checked, so "debug_port = http" passes under
// TARVO_DEBUG_PORT=9000.
const GoodCase kGoodCases[] = {
    {"no file: every default", std::nullopt, {}, {}},
    {"an empty file", "", {}, {}},
    {"the section alone, no newline at the end", "[TarvoNative]", {}, {}},
    {"every key from the file",
     "[TarvoNative]\n"
     "python = /opt/venv/bin/python\n"
     "path = /srv/a:/srv/b\n"
     "safe_path = 1\n"
     "log = /var/log/tarvo.log\n"
     "log_max_bytes = 2048\n"
     "debug_port = 5678\n"
     "reload = 1\n"
     "call_timeout = 2.5\n",
     {},
     {{Key::Python, "/opt/venv/bin/python", at + "2"},
      {Key::Path, "/srv/a:/srv/b", at + "3"},
      {Key::SafePath, "1", at + "4"},
      {Key::Log, "/var/log/tarvo.log", at + "5"},
      {Key::LogMaxBytes, "2048", at + "6"},
      {Key::DebugPort, "5678", at + "7"},
      {Key::Reload, "1", at + "8"},
      {Key::CallTimeout, "2.5", at + "9"}}},
    {"a deadline in whole seconds", "[TarvoNative]\ncall_timeout = 30\n", {}, {{Key::CallTimeout, "30", at + "2"}}},
    {"comments, blank lines, whitespace and CRLF",
     "; a comment\r\n"
     "   # another, indented\r\n"
     "\r\n"
     "  [ TarvoNative ]  \r\n"
     "\t log_max_bytes\t=\t 4096 \r\n"
     "  ; safe_path = 1\r\n",
     {},
     {{Key::LogMaxBytes, "4096", at + "5"}}},
    {"a byte order mark before the section",
     "\xEF\xBB\xBF[TarvoNative]\nreload = 1\n",
     {},
     {{Key::Reload, "1", at + "2"}}},
    {"keys in any case",
     "[TarvoNative]\nSafe_Path = 1\nLOG = /l\n",
     {},
     {{Key::SafePath, "1", at + "2"}, {Key::Log, "/l", at + "3"}}},
    {"a value keeps its '=', ';' and '#'",
     "[TarvoNative]\nlog = /logs/a=b;c#d.log\n",
     {},
     {{Key::Log, "/logs/a=b;c#d.log", at + "2"}}},
    {"relative paths are taken from the file's folder",
     "[TarvoNative]\npython = ../venv/bin/python\npath = modules:/abs: ~/mine \nlog = logs/t.log\n",
     {},
     {{Key::Python, "/opt/tarvo/venv/bin/python", at + "2"},
      {Key::Path, "/opt/tarvo/lib/modules:/abs:/home/ann/mine", at + "3"},
      {Key::Log, "/opt/tarvo/lib/logs/t.log", at + "4"}}},
    {"~ alone is the home folder", "[TarvoNative]\nlog = ~\n", {}, {{Key::Log, "/home/ann", at + "2"}}},
    {"empty path entries are dropped", "[TarvoNative]\npath = :/a::/b:\n", {}, {{Key::Path, "/a:/b", at + "2"}}},
    {"an empty value is the default",
     "[TarvoNative]\npython =\nsafe_path =\nlog =\nlog_max_bytes =\ndebug_port =\n",
     {},
     {{Key::Python, "", at + "2"},
      {Key::SafePath, "0", at + "3"},
      {Key::Log, "/home/ann/tarvonative.log", at + "4"},
      {Key::LogMaxBytes, "10485760", at + "5"},
      {Key::DebugPort, "", at + "6"}}},
    {"the bounds of the numbers",
     "[TarvoNative]\nlog_max_bytes = 9223372036854775807\ndebug_port = 65535\n",
     {},
     {{Key::LogMaxBytes, "9223372036854775807", at + "2"}, {Key::DebugPort, "65535", at + "3"}}},
    {"leading zeros",
     "[TarvoNative]\ndebug_port = 00001\nlog_max_bytes = 010\n",
     {},
     {{Key::DebugPort, "1", at + "2"}, {Key::LogMaxBytes, "10", at + "3"}}},
    {"every key from the environment",
     std::nullopt,
     {{"TARVO_PYTHON", "/e/bin/python"},
      {"TARVO_PATH", "/e/m"},
      {"TARVO_SAFE_PATH", "1"},
      {"TARVO_LOG", "/e/log"},
      {"TARVO_LOG_MAX_BYTES", "99"},
      {"TARVO_DEBUG_PORT", "1"},
      {"TARVO_RELOAD", "1"}},
     {{Key::Python, "/e/bin/python", "TARVO_PYTHON"},
      {Key::Path, "/e/m", "TARVO_PATH"},
      {Key::SafePath, "1", "TARVO_SAFE_PATH"},
      {Key::Log, "/e/log", "TARVO_LOG"},
      {Key::LogMaxBytes, "99", "TARVO_LOG_MAX_BYTES"},
      {Key::DebugPort, "1", "TARVO_DEBUG_PORT"},
      {Key::Reload, "1", "TARVO_RELOAD"}}},
    {"the environment wins over the file",
     "[TarvoNative]\nlog_max_bytes = 100\nreload = 1\n",
     {{"TARVO_LOG_MAX_BYTES", " 200 "}},
     {{Key::LogMaxBytes, "200", "TARVO_LOG_MAX_BYTES"}, {Key::Reload, "1", at + "3"}}},
    {"an empty variable sets the default over the file",
     "[TarvoNative]\npython = /opt/venv/bin/python\n",
     {{"TARVO_PYTHON", ""}},
     {{Key::Python, "", "TARVO_PYTHON"}}},
    {"a bad file value under a variable is never used",
     "[TarvoNative]\ndebug_port = http\n",
     {{"TARVO_DEBUG_PORT", "9000"}},
     {{Key::DebugPort, "9000", "TARVO_DEBUG_PORT"}}},
    {"relative paths from the environment are taken from the working folder",
     std::nullopt,
     {{"TARVO_LOG", "logs/x.log"}, {"TARVO_PYTHON", "~/venv/bin/python"}, {"TARVO_PATH", "a:../b"}},
     {{Key::Log, "/work/here/logs/x.log", "TARVO_LOG"},
      {Key::Python, "/home/ann/venv/bin/python", "TARVO_PYTHON"},
      {Key::Path, "/work/here/a:/work/b", "TARVO_PATH"}}},
    {"other TARVO_ variables are not settings", std::nullopt, {{"TARVO_FIXTURES", "x"}, {"TARVO_", "y"}}, {}},
};

// Each row is parsed afresh, so the rows don't depend on one another or on their order.
TEST(SettingsParse, GoodFilesAndVariablesGiveTheirValuesAndOrigins) {
    for (const GoodCase& c : kGoodCases) {
        const auto out = ParseText(c.text, c.variables);
        // An ASSERT, since the checks below read the parsed value, which means little after an
        // error. It ends the whole test, so the rows after a failing one are not run.
        ASSERT_TRUE(out.ok()) << c.what << ": " << out.error;
        // The file's name is expected even when there was no text: the settings tell where a file
        // would have been looked for.
        EXPECT_EQ(out.value.file, kFile) << c.what;
        EXPECT_EQ(out.value.fileRead, c.text.has_value()) << c.what;
        ExpectValues(out.value, c.expected, c.what);
    }
}

// The table above compares text; this one checks the typed fields the program works with, so that
// a value can't read correctly as text and still be converted wrongly.
TEST(SettingsParse, TypedValuesFollowTheText) {
    const auto out = ParseText(
        "[TarvoNative]\npath = /a:/b\nsafe_path = 1\nlog_max_bytes = 77\ndebug_port = 5678\nreload = 1\n");
    ASSERT_TRUE(out.ok()) << out.error;
    // The list is split at ':' into its entries, while ValueText joins them again.
    EXPECT_EQ(out.value.path, (std::vector<std::string>{"/a", "/b"}));
    EXPECT_TRUE(out.value.safePath);
    EXPECT_EQ(out.value.logMaxBytes, 77);
    EXPECT_EQ(out.value.debugPort, 5678);
    EXPECT_TRUE(out.value.reload);
    // The text is kept beside the number it was converted to.
    EXPECT_EQ(out.value[Key::LogMaxBytes].text, "77");

    const auto defaults = ParseText(std::nullopt);
    ASSERT_TRUE(defaults.ok()) << defaults.error;
    EXPECT_TRUE(defaults.value.path.empty());
    EXPECT_FALSE(defaults.value.safePath);
    EXPECT_EQ(defaults.value.logMaxBytes, 10485760);
    // No port is 0 as a number but "" as text. The number can't be mistaken for a setting, because
    // "debug_port = 0" is refused as outside 1 to 65535.
    EXPECT_EQ(defaults.value.debugPort, 0);
    EXPECT_FALSE(defaults.value.reload);
}

// One refused input with the exact message expected for it.
struct BadCase {
    const char* what;
    // Not optional, unlike in GoodCase: a row about a variable uses "" for an empty file. Rows
    // with a NUL byte build the string with an explicit length, since a plain literal would end at
    // the NUL; the length must be recounted when such a text changes.
    std::string text;
    Variables variables;
    std::string error;  // "@" stands for "TarvoNative: <file>:"
};

const BadCase kBadCases[] = {
    {"an unknown key",
     "[TarvoNative]\npyhton = /usr/bin/python3\n",
     {},
     "@2: pyhton: unknown key (the keys are python, path, safe_path, log, log_max_bytes, debug_port, debug_wait, "
     "reload, call_timeout)"},
    {"a key before the section", "log = /l\n[TarvoNative]\n", {}, "@1: log: outside the [TarvoNative] section"},
    {"a line that is no key = value",
     "[TarvoNative]\njust some words\n",
     {},
     "@2: \"just some words\": not a key = value line"},
    {"a value with no key", "[TarvoNative]\n  = 1\n", {}, "@2: \"= 1\": not a key = value line"},
    {"an unclosed section header", "[TarvoNative\nlog = /l\n", {}, "@1: \"[TarvoNative\": not a key = value line"},
    {"a second section",
     "[TarvoNative]\nlog = /l\n\n[Other]\n",
     {},
     "@4: [Other]: a second section (the file has one, [TarvoNative])"},
    {"the section twice",
     "[TarvoNative]\n[TarvoNative]\n",
     {},
     "@2: [TarvoNative]: a second section (the file has one, [TarvoNative])"},
    {"another section first",
     "; settings\n[tarvonative]\n",
     {},
     "@2: [tarvonative]: unknown section (the file has one, [TarvoNative])"},
    {"a word for a size",
     "[TarvoNative]\n;\n;\n;\n;\n;\nlog_max_bytes = ten\n",
     {},
     "@7: log_max_bytes: \"ten\" is not a positive whole number"},
    {"a zero size",
     "[TarvoNative]\nlog_max_bytes = 0\n",
     {},
     "@2: log_max_bytes: \"0\" is not a positive whole number"},
    {"a negative size",
     "[TarvoNative]\nlog_max_bytes = -5\n",
     {},
     "@2: log_max_bytes: \"-5\" is not a positive whole number"},
    {"a size with a unit",
     "[TarvoNative]\nlog_max_bytes = 10MB\n",
     {},
     "@2: log_max_bytes: \"10MB\" is not a positive whole number"},
    {"a size in two words",
     "[TarvoNative]\nlog_max_bytes = 10 000\n",
     {},
     "@2: log_max_bytes: \"10 000\" is not a positive whole number"},
    {"a size too large",
     "[TarvoNative]\nlog_max_bytes = 9223372036854775808\n",
     {},
     "@2: log_max_bytes: \"9223372036854775808\" is too large (at most 9223372036854775807)"},
    {"port 0", "[TarvoNative]\ndebug_port = 0\n", {}, "@2: debug_port: \"0\" is not a port number (1 to 65535)"},
    {"a port too large",
     "[TarvoNative]\ndebug_port = 65536\n",
     {},
     "@2: debug_port: \"65536\" is not a port number (1 to 65535)"},
    {"a port that is a word",
     "[TarvoNative]\ndebug_port = http\n",
     {},
     "@2: debug_port: \"http\" is not a port number (1 to 65535)"},
    {"a port with a host",
     "[TarvoNative]\ndebug_port = 127.0.0.1:5678\n",
     {},
     "@2: debug_port: \"127.0.0.1:5678\" is not a port number (1 to 65535)"},
    {"yes for 1", "[TarvoNative]\nsafe_path = yes\n", {}, "@2: safe_path: \"yes\" is not 1 or 0"},
    {"true for 1", "[TarvoNative]\nreload = true\n", {}, "@2: reload: \"true\" is not 1 or 0"},
    {"2 for a switch", "[TarvoNative]\nreload = 2\n", {}, "@2: reload: \"2\" is not 1 or 0"},
    {"a deadline with a unit",
     "[TarvoNative]\ncall_timeout = 30s\n",
     {},
     "@2: call_timeout: \"30s\" is not a number of seconds (such as 30 or 0.5; 0: no deadline)"},
    {"a negative deadline",
     "[TarvoNative]\ncall_timeout = -1\n",
     {},
     "@2: call_timeout: \"-1\" is not a number of seconds (such as 30 or 0.5; 0: no deadline)"},
    {"a deadline with a decimal comma",
     "[TarvoNative]\ncall_timeout = 0,5\n",
     {},
     "@2: call_timeout: \"0,5\" is not a number of seconds (such as 30 or 0.5; 0: no deadline)"},
    {"a deadline of two points",
     "[TarvoNative]\ncall_timeout = 1.2.3\n",
     {},
     "@2: call_timeout: \"1.2.3\" is not a number of seconds (such as 30 or 0.5; 0: no deadline)"},
    {"a deadline longer than a day",
     "[TarvoNative]\ncall_timeout = 90000\n",
     {},
     "@2: call_timeout: \"90000\" is too long a deadline (at most 86400 seconds)"},
    {"a key given twice", "[TarvoNative]\nlog = /a\n\nlog = /b\n", {}, "@4: log: given twice (first on line 2)"},
    {"a key given twice in two cases",
     "[TarvoNative]\nreload = 1\nRELOAD = 0\n",
     {},
     "@3: RELOAD: given twice (first on line 2)"},
    {"the first fault of the file is told",
     "[TarvoNative]\nreload = maybe\nnonsense\n",
     {},
     "@3: \"nonsense\": not a key = value line"},
    {"a fault of the file before one of a variable",
     "[TarvoNative]\nsafe_path = on\n",
     {{"TARVO_RELOAD", "on"}},
     "@2: safe_path: \"on\" is not 1 or 0"},
    {"a bad size in a variable",
     "",
     {{"TARVO_LOG_MAX_BYTES", "ten"}},
     "TarvoNative: TARVO_LOG_MAX_BYTES: \"ten\" is not a positive whole number"},
    {"a bad port in a variable",
     "",
     {{"TARVO_DEBUG_PORT", "99999"}},
     "TarvoNative: TARVO_DEBUG_PORT: \"99999\" is not a port number (1 to 65535)"},
    {"a bad switch in a variable",
     "",
     {{"TARVO_SAFE_PATH", "no"}},
     "TarvoNative: TARVO_SAFE_PATH: \"no\" is not 1 or 0"},
    {"a NUL byte in a path",
     std::string("[TarvoNative]\nlog = /var/log/a\0b.log\n", 37),
     {},
     "@2: log: the value holds a NUL byte"},
    {"a NUL byte in a switch",
     std::string("[TarvoNative]\n\nreload = 1\0\n", 27),
     {},
     "@3: reload: the value holds a NUL byte"},
    {"a NUL byte in a key", std::string("[TarvoNative]\nlo\0g = /l\n", 24), {}, "@2: a NUL byte outside a value"},
    {"a NUL byte in a variable",
     "",
     {{"TARVO_PYTHON", std::string("/usr/bin/py\0thon", 16)}},
     "TarvoNative: TARVO_PYTHON: the value holds a NUL byte"},
    {"a variable over a good file value",
     "[TarvoNative]\nreload = 1\n",
     {{"TARVO_RELOAD", "yes"}},
     "TarvoNative: TARVO_RELOAD: \"yes\" is not 1 or 0"},
};

// Compares whole messages, so any change of wording in the parser has to be made in the table as
// well.
TEST(SettingsParse, EachFaultIsOneLineNamingFileLineAndKey) {
    const std::string prefix = std::string("TarvoNative: ") + kFile + ":";
    for (const BadCase& c : kBadCases) {
        const auto out = ParseText(c.text, c.variables);
        std::string expected = c.error;
        // "@2: reload: ..." becomes "TarvoNative: /opt/tarvo/lib/TarvoNative.cfg:2: reload: ...".
        // Rows about variables have no '@' and are compared as they stand. front() needs a row's
        // error to be non-empty.
        if (expected.front() == '@') expected = prefix + expected.substr(1);
        // EXPECT and not ASSERT, so one wrong message doesn't hide the rows after it.
        EXPECT_FALSE(out.ok()) << c.what;
        EXPECT_EQ(out.error, expected) << c.what;
        EXPECT_EQ(out.error.find('\n'), std::string::npos) << c.what;
    }
}

// The names are spelled out instead of being built from the keys, so that a renamed key, which
// would silently break users' environments, fails here.
TEST(SettingsParse, VariablesAreTheKeysInCapitalsWithThePrefix) {
    const std::map<Key, std::string> names = {
        {Key::Python, "TARVO_PYTHON"},
        {Key::Path, "TARVO_PATH"},
        {Key::SafePath, "TARVO_SAFE_PATH"},
        {Key::Log, "TARVO_LOG"},
        {Key::LogMaxBytes, "TARVO_LOG_MAX_BYTES"},
        {Key::DebugPort, "TARVO_DEBUG_PORT"},
        {Key::DebugWait, "TARVO_DEBUG_WAIT"},
        {Key::Reload, "TARVO_RELOAD"},
        {Key::CallTimeout, "TARVO_CALL_TIMEOUT"},
    };
    // Walks this map and not settings::kKeys, so a new key is checked only once it has a row
    // above.
    for (const auto& [key, name] : names) EXPECT_EQ(settings::VariableName(key), name);
}

// One setting from the file, one from a variable and the rest by default, so all three kinds of
// origin appear in one description.
TEST(SettingsParse, DescribeTellsEachValueAndWhereItCameFrom) {
    const auto out = ParseText("[TarvoNative]\ndebug_port = 5678\n", {{"TARVO_RELOAD", "1"}});
    ASSERT_TRUE(out.ok()) << out.error;
    // Two spaces separate value and origin. With an empty value they follow the space after '=',
    // which is why "python =" is followed by three.
    EXPECT_EQ(out.value.Describe(),
              "settings file: /opt/tarvo/lib/TarvoNative.cfg\n"
              "python =   (default)\n"
              "path =   (default)\n"
              "safe_path = 0  (default)\n"
              "log = /home/ann/tarvonative.log  (default)\n"
              "log_max_bytes = 10485760  (default)\n"
              "debug_port = 5678  (/opt/tarvo/lib/TarvoNative.cfg:2)\n"
              "debug_wait = 0  (default)\n"
              "reload = 1  (TARVO_RELOAD)\n"
              "call_timeout = 0  (default)\n");
    // 60 is the length of the first line with its newline: 15 for "settings file: ", 30 for the
    // path, 14 for " (not present)" and 1 for the newline. It has to change with kFile.
    EXPECT_EQ(ParseText(std::nullopt).value.Describe().substr(0, 60),
              "settings file: /opt/tarvo/lib/TarvoNative.cfg (not present)\n");
}

// The example that the installation ships: it parses, and sets nothing until a key is
// uncommented; uncommented as it stands, each line gives the default it documents.
TEST(SettingsFiles, TheShippedExampleParsesAndDocumentsTheDefaults) {
    const fs::path shared = fs::path(TARVO_FIXTURES_DIR) / ".." / ".." / "share";
    // HOME is set to kHome because the default log lies in the home folder and kDefaultValues
    // expects it under /home/ann.
    const auto plain = settings::LoadFrom(shared.string(), Lookup({{"HOME", kHome}}));
    ASSERT_TRUE(plain.ok()) << plain.error;
    EXPECT_TRUE(plain.value.fileRead);
    ExpectValues(plain.value, {}, "the example as shipped");

    std::ifstream in(shared / settings::kFileName);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // ";key = value" lines lose their ';'; prose comments ("; The log ...") keep theirs.
    std::string uncommented;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // For ";safe_path = 0" this is 10, the index of the space after the key.
        const std::size_t equals = line.find(" =");
        // A key line has only lowercase letters and '_' between the ';' and " =". For ";safe_path
        // = 0" both searches give 10. In "; The log" the second stops at the space at index 1. The
        // test against npos is needed: a line such as ";word" makes both searches return npos, and
        // they would compare equal.
        const bool keyLine = line.size() > 1 && line[0] == ';' && equals != std::string::npos &&
                             line.find_first_not_of("abcdefghijklmnopqrstuvwxyz_", 1) == equals;
        // Each line stays on its own line, so a line number in an error message still points to
        // the right place in the example.
        uncommented += (keyLine ? line.substr(1) : line) + "\n";
    }
    // Guards the search above: if no line were recognised as a key line, the checks below would
    // say nothing about the documented defaults.
    ASSERT_NE(uncommented, text);
    // Parsed as if it were kFile with kHome as the home folder, so paths in the example resolve to
    // the same values as in kDefaultValues.
    const auto set = ParseText(uncommented);
    ASSERT_TRUE(set.ok()) << set.error;
    for (Key key : settings::kKeys) {
        // A default value alone would not show that the example mentions the key, so the origin
        // must be the file. A new key therefore has to be added to the shipped example too.
        EXPECT_EQ(set.value[key].origin.kind, settings::Origin::Kind::File)
            << settings::KeyName(key) << " not in the example";
        EXPECT_EQ(set.value.ValueText(key), kDefaultValues.at(key)) << settings::KeyName(key);
    }
}

// Takes one folder through four states: no file, a good file, a bad value, and a folder in the
// file's place. Each LoadFrom must see the current state, so a result kept from an earlier call
// would fail here.
TEST(SettingsFiles, LoadFromAFolderReadsItsFileOrNone) {
    TempFolder folder;
    const std::string file = folder / settings::kFileName;
    const auto none = settings::LoadFrom(folder.path().string(), Lookup({{"HOME", kHome}}));
    ASSERT_TRUE(none.ok()) << none.error;
    // The path is filled in although nothing is there, so a description can tell where the file
    // would go.
    EXPECT_EQ(none.value.file, file);
    EXPECT_FALSE(none.value.fileRead);

    // The relative log path must resolve against the folder that was loaded, here the temporary
    // one.
    WriteFile(file, "[TarvoNative]\nlog = sub/t.log\nlog_max_bytes = 12\n");
    const auto read = settings::LoadFrom(folder.path().string(), Lookup({{"HOME", kHome}, {"TARVO_RELOAD", "1"}}));
    ASSERT_TRUE(read.ok()) << read.error;
    EXPECT_TRUE(read.value.fileRead);
    ExpectValues(read.value,
                 {{Key::Log, folder / "sub/t.log", file + ":2"},
                  {Key::LogMaxBytes, "12", file + ":3"},
                  {Key::Reload, "1", "TARVO_RELOAD"}},
                 "a file in the folder");

    WriteFile(file, "[TarvoNative]\nreload = on\n");
    EXPECT_EQ(settings::LoadFrom(folder.path().string(), {}).error,
              "TarvoNative: " + file + ":2: reload: \"on\" is not 1 or 0");

    // The file has to go first, because a folder can't be created under a name that a regular file
    // holds.
    fs::remove(file);
    fs::create_directory(file);
    EXPECT_EQ(settings::LoadFrom(folder.path().string(), {}).error,
              "TarvoNative: " + file + ": is a folder, not a settings file");
}

// A FIFO once hung the host's start and a link to /dev/zero read gigabytes; a dangling link was
// taken for no file at all. Each is refused in one line; a link to a settings file is read.
TEST(SettingsFiles, OnlyARegularFileOfBoundedSizeIsRead) {
    TempFolder folder;
    const std::string file = folder / settings::kFileName;
    const std::string prefix = "TarvoNative: " + file + ": ";
    const struct {
        const char* what;
        // Puts the object under test at the settings file's path. The lambdas refer to file and
        // folder by reference, so both must outlive the table. An ASSERT inside one returns only
        // from that lambda, not from the test.
        std::function<void()> make;
        // The whole expected message; empty means that loading succeeds, as out.error is then
        // empty too.
        std::string error;  // empty: read
    } cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); },
         prefix + "is not a regular file (a FIFO, a device or a socket), not a settings file"},
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file); },
         prefix + "is not a regular file (a FIFO, a device or a socket), not a settings file"},
        {"a dangling link", [&] { fs::create_symlink(folder / "gone.cfg", file); },
         prefix + "is a link to \"" + (folder / "gone.cfg") + "\", which does not exist"},
        {"a file over the size limit",
         [&] { WriteFile(file, "[TarvoNative]\n" + std::string(1024 * 1024, ';') + "\n"); },
         prefix + "is larger than 1048576 bytes, too large for a settings file"},
        {"a file at the size limit",
         [&] { WriteFile(file, "[TarvoNative]\n" + std::string(1024 * 1024 - 16, ';') + "\n"); }, ""},
        {"a link to a settings file",
         [&] {
             WriteFile(folder / "real.cfg", "[TarvoNative]\nreload = 1\n");
             fs::create_symlink(folder / "real.cfg", file);
         },
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the previous row made, since mkfifo and create_symlink fail on an existing
        // name. Removing a link removes the link and not its target, so /dev/zero is not touched.
        // On the first round there is nothing to remove, which is no error.
        fs::remove(file);
        c.make();
        const auto out = settings::LoadFrom(folder.path().string(), Lookup({{"HOME", kHome}}));
        EXPECT_EQ(out.error, c.error);
        if (c.error.empty()) {
            EXPECT_TRUE(out.value.fileRead);
        }
    }
}

// The default log lies directly in the home folder, so its path shows which home was chosen.
TEST(SettingsFiles, TildeIsHomeOrElseTheAccountsHomeFolder) {
    const auto withHome = settings::LoadFrom("", Lookup({{"HOME", "/somewhere/else"}}));
    ASSERT_TRUE(withHome.ok()) << withHome.error;
    EXPECT_EQ(withHome.value.log, "/somewhere/else/tarvonative.log");

    // The account's own home folder, used when HOME gives none. The test needs an account that has
    // one.
    const std::string account = platform::AccountHomeFolder();
    ASSERT_FALSE(account.empty());
    // HOME unset and HOME set to "" must give the same result.
    for (const Variables& v : {Variables{}, Variables{{"HOME", ""}}}) {
        const auto noHome = settings::LoadFrom("", Lookup(v));
        ASSERT_TRUE(noHome.ok()) << noHome.error;
        // Normalised so that the spelling of the account's folder, such as a doubled or trailing
        // slash, doesn't make equal paths differ.
        EXPECT_EQ(noHome.value.log, (fs::path(account) / "tarvonative.log").lexically_normal().string());
    }
}

// SettingsFolder picks one folder and the files are not merged: a file beside the library hides
// the system's entirely.
TEST(SettingsFiles, TheFileBesideTheLibraryWinsOverTheSystemsWhichServesWithoutOne) {
    TempFolder root;
    const std::string library = root / "lib", system = root / "etc";
    fs::create_directories(library);
    fs::create_directories(system);
    const struct {
        const char* what;
        bool beside, inSystem, danglingBeside;
        // Refers to library or system above, which live longer than the table.
        const std::string& chosen;
    } cases[] = {
        {"neither: the library's folder, with no file", false, false, false, library},
        {"only the system's", false, true, false, system},
        {"both: the one beside the library", true, true, false, library},
        {"a link to nowhere beside the library: that one, to be reported", false, true, true, library},
    };
    for (const auto& c : cases) {
        // Both places are emptied before each row, including a dangling link left by the row
        // before, so a row sees only what it makes itself.
        fs::remove(fs::path(library) / settings::kFileName);
        fs::remove(fs::path(system) / settings::kFileName);
        if (c.beside) WriteFile(fs::path(library) / settings::kFileName, "[TarvoNative]\n");
        if (c.inSystem) WriteFile(fs::path(system) / settings::kFileName, "[TarvoNative]\n");
        // A check that follows links finds nothing here and would choose the system's folder,
        // leaving the broken link unnoticed. The link itself has to count as present, so that
        // loading then refuses it by name.
        if (c.danglingBeside) fs::create_symlink(root / "nowhere.cfg", fs::path(library) / settings::kFileName);
        EXPECT_EQ(settings::SettingsFolder(library, system), c.chosen) << c.what;
    }
    // The rows above use temporary folders, so the real path is fixed separately here.
    EXPECT_STREQ(settings::kSystemFolder, "/etc/tarvonative");
}

// Load is given neither a folder nor an environment, so unlike the tests above this one depends on
// the machine and the folder it runs in.
TEST(SettingsFiles, LoadLooksBesideTheCodeThatHoldsIt) {
    // In this test program the settings code is linked into the program itself.
    const fs::path program = fs::read_symlink("/proc/self/exe");
    // equivalent compares the folders themselves and not their spelling, so a path through a link
    // or with ".." still matches.
    EXPECT_TRUE(fs::equivalent(settings::LibraryFolder(), program.parent_path())) << settings::LibraryFolder();
    const auto loaded = settings::Load();
    ASSERT_TRUE(loaded.ok()) << loaded.error;
    // The folder of the reported file is compared, which works whether or not a settings file lies
    // there.
    EXPECT_TRUE(fs::equivalent(fs::path(loaded.value.file).parent_path(), program.parent_path())) << loaded.value.file;
}

}  // namespace
