// Tests of the settings store file: every kept type survives a save and a load.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <limits>

#include "SettingsFile.h"
#include "TraceText.h"
#include "TrackingMemoryManager.h"

using namespace tarvohost;

namespace {

// Saves stores of typed values with SaveSettings, loads the files into other stores with
// LoadSettings and compares the two; hand-written bad files check the refusals. Both functions
// return false on failure and put the reason in why. Files go to the temporary folder of the test
// framework, whose path already ends with a separator, and the tests that write one remove it
// again.
std::string TempPath(const char* name) { return testing::TempDir() + name; }

TEST(SettingsFile, EveryKeptTypeSurvivesSaveAndLoad) {
    // Declared before the two stores, so it is destroyed after them.
    TrackingMemoryManager memory;
    RecordingAddInDefBase first(&memory);
    // The texts hold the characters that could break a line of tab-separated fields: tab, line
    // break and backslash, in a name as well. The blob is split into two literals because ab would
    // otherwise be read as part of the hex escape, and its length is given because it starts with
    // a zero byte.
    const std::pair<std::string, tVariant> values[] = {
        {"int", MakeI4(-42)},
        {"real", MakeR8(0.1)},
        {"text", MakeString(memory, "tab\there\nnew line \\ back, Привет")},
        {"empty text", MakeString(memory, "")},
        {"bool", MakeBool(true)},
        {"date", MakeTm(2013, 5, 17, 10, 20, 30)},
        {"blob", MakeBlob(memory, std::string("\x00\xff"
                                              "ab",
                                              4))},
        {"guid", MakeGuid("00112233-4455-6677-8899-aabbccddeeff")},
        {"nothing", MakeEmpty()},
        {"name\twith\ttabs", MakeI4(1)},
    };
    for (const auto& [name, v] : values) first.putSetting(name, v);
    // The originals are freed before the save, so the store has to hold copies of its own. The
    // loop copies each pair because the array is const.
    for (auto [name, v] : values) FreeVariant(memory, v);

    const std::string path = TempPath("settings-roundtrip.txt");
    std::string why;
    ASSERT_TRUE(SaveSettings(path, first, why)) << why;
    RecordingAddInDefBase second(&memory);
    ASSERT_TRUE(LoadSettings(path, second, why)) << why;
    EXPECT_EQ(second.settingNames(), first.settingNames());
    for (const std::string& name : first.settingNames()) {
        SCOPED_TRACE(name);
        // Comparing trace text covers variants of every type with one check.
        EXPECT_EQ(TraceValue(*second.setting(name)), TraceValue(*first.setting(name)));
    }
    std::remove(path.c_str());
    // Both stores are still alive here, so zero also means that neither keeps a block from this
    // manager.
    EXPECT_EQ(memory.liveBlocks(), 0u);
}

TEST(SettingsFile, CalendarFieldsOfEveryIntSurviveSaveAndLoad) {
    // A component may write any int into a field; the file gives back that int, not a wrapped one.
    const int lowest = std::numeric_limits<int>::min(), highest = std::numeric_limits<int>::max();
    struct tm far {};
    // tm_year counts from 1900, so this calendar year is 2147485547, which no longer fits an int.
    // The arithmetic has to be wider on the way out and on the way back.
    far.tm_year = highest;
    far.tm_mon = lowest;
    far.tm_mday = -5;
    far.tm_hour = highest;
    far.tm_min = lowest;
    far.tm_sec = 61;
    // Takes the opposite ends: the lowest year with the highest month.
    struct tm early {};
    early.tm_year = lowest;
    early.tm_mon = highest;
    RecordingAddInDefBase first;
    first.putSetting("far", MakeTm(far));
    first.putSetting("early", MakeTm(early));

    const std::string path = TempPath("settings-calendar.txt");
    std::string why;
    ASSERT_TRUE(SaveSettings(path, first, why)) << why;
    RecordingAddInDefBase second;
    ASSERT_TRUE(LoadSettings(path, second, why)) << why;
    // Removed before the loop, whose assertions may leave the test early.
    std::remove(path.c_str());
    for (const auto& [name, t] : {std::pair<const char*, struct tm>{"far", far}, {"early", early}}) {
        SCOPED_TRACE(name);
        const auto loaded = second.setting(name);
        ASSERT_TRUE(loaded);
        ASSERT_EQ(loaded->vt, VTYPE_TM);
        const struct tm& got = loaded->scalar.tmVal;
        EXPECT_EQ(got.tm_year, t.tm_year);
        EXPECT_EQ(got.tm_mon, t.tm_mon);
        EXPECT_EQ(got.tm_mday, t.tm_mday);
        EXPECT_EQ(got.tm_hour, t.tm_hour);
        EXPECT_EQ(got.tm_min, t.tm_min);
        EXPECT_EQ(got.tm_sec, t.tm_sec);
    }
}

TEST(SettingsFile, MissingFileIsAnEmptyStore) {
    RecordingAddInDefBase store;
    std::string why;
    // Absence counts as success, so a first start needs no file.
    EXPECT_TRUE(LoadSettings(TempPath("no-such-settings.txt"), store, why));
    EXPECT_TRUE(store.settingNames().empty());
}

TEST(SettingsFile, MalformedLineIsReportedWithItsNumber) {
    // Each row breaks one rule, such as a missing field, an unknown type or escape, or an odd
    // number of hex digits. The day 2147483648 is one past the highest int, so it has to be
    // refused rather than wrapped.
    const char* const lines[] = {"x\tI4\tforty",
                                 "x\tI4",
                                 "x\tNOPE\t1",
                                 "x\tPWSTR\tbad\\q",
                                 "x\tBLOB\tabc",
                                 "x\tTM\t2013-05-17",
                                 "x\tTM\t99999999999-05-17 10:20:30",
                                 "x\tTM\t2013-05-2147483648 10:20:30",
                                 "x\tCLSID\tnot-a-guid"};
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        const std::string path = TempPath("settings-bad.txt");
        // The temporary stream closes at the end of this statement, so the file is complete before
        // it is loaded. The comment, the blank line and the good setting come first, which makes
        // the bad line number 4.
        std::ofstream(path) << "# comment\n\nok\tI4\t1\n" << line << "\n";
        RecordingAddInDefBase store;
        std::string why;
        EXPECT_FALSE(LoadSettings(path, store, why));
        EXPECT_NE(why.find("settings-bad.txt:4:"), std::string::npos) << why;
        std::remove(path.c_str());
    }
}

}  // namespace
