// The development reload through the host: a module edited between two ConnectMainModule
// calls, with the reload switched on from Python text and with it left off.
#include "test_bridge_support.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

namespace {

using namespace bridge_test;

const char kVersion1[] =
    "from interfacing import *\n"
    "@Component\n"
    "class Edited(object):\n"
    "    @Function('Version')\n"
    "    def version(self):\n"
    "        return 1\n"
    "    @Procedure('Old')\n"
    "    def old(self):\n"
    "        pass\n"
    "    @Readable('Level')\n"
    "    @property\n"
    "    def level(self):\n"
    "        return 'one'\n";

const char kVersion2[] =
    "from interfacing import *\n"
    "@Component\n"
    "class Edited(object):\n"
    "    @Function('Version')\n"
    "    def version(self):\n"
    "        return 2\n"
    "    @Function('New')\n"
    "    def new(self, a, b=40):\n"
    "        return a + b\n"
    "    @Readable('Level')\n"
    "    @property\n"
    "    def level(self):\n"
    "        return 'two'\n";

// A module in a folder of its own on sys.path, written with explicit whole-second times so
// that each version's time differs from the last, however fast the test runs.
class Reload : public ComponentTest {
protected:
    void SetUp() override {
        ComponentTest::SetUp();
        char pattern[] = "/tmp/tarvo-reload-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        module_ = "edited_" + std::to_string(getpid());
        ASSERT_TRUE(Prepare("import sys, connectorTarvoNative\nsys.path.insert(0, " + PyPath(folder_) + ")"));
    }

    void TearDown() override {
        Prepare("connectorTarvoNative.configure_reload(False)\nsys.path.remove(" + PyPath(folder_) +
                ")\nsys.modules.pop('" + module_ + "', None)");
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
        ComponentTest::TearDown();
    }

    void Write(const char* source) {
        const std::string path = folder_ + "/" + module_ + ".py";
        {
            std::ofstream out(path, std::ios::trunc);
            out << source;
        }
        ++second_;
        const timespec times[2] = {{1700000000 + second_, 0}, {1700000000 + second_, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }

    long Version() {
        CallResult r = comp_.callMethod("Version");
        EXPECT_TRUE(r.ok) << r.failure;
        return r.value.i4();
    }

    std::string folder_;
    std::string module_;
    long second_ = 0;
};

TEST_F(Reload, SwitchedOnTheEditedModuleConnectsWithItsNewMembers) {
    ASSERT_TRUE(Prepare("assert connectorTarvoNative.configure_reload(True) is False"));
    Write(kVersion1);
    ASSERT_EQ(Connect(module_), 0);
    EXPECT_EQ(Version(), 1);
    EXPECT_GE(comp_.findMethod("Old"), 0);

    Write(kVersion2);
    ASSERT_EQ(Connect(module_), 0);
    EXPECT_EQ(Version(), 2);
    EXPECT_EQ(comp_.findMethod("Old"), -1) << "a removed member is gone from the host's table";
    CallResult added = comp_.callMethod("New", {MakeI4(2)});
    ASSERT_TRUE(added.ok) << added.failure;
    EXPECT_EQ(added.value.i4(), 42);
    EXPECT_EQ(comp_.getProperty("Level").value.utf8(), "two");
    EXPECT_TRUE(services().messages().empty());

    // An edit that does not compile: the connection fails as any does, the last class stays.
    Write("def broken(:\n");
    EXPECT_EQ(Connect(module_), 1);
    EXPECT_TRUE(LogContains(module_ + ".py, line 1)")) << LogText();
    EXPECT_EQ(Version(), 2);
}

TEST_F(Reload, LeftOffTheEditedModuleIsNotReadAgain) {
    Write(kVersion1);
    ASSERT_EQ(Connect(module_), 0);
    Write(kVersion2);
    ASSERT_EQ(Connect(module_), 0);
    EXPECT_EQ(Version(), 1);
    EXPECT_GE(comp_.findMethod("Old"), 0);
}

}  // namespace
