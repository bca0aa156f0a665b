// The development reload through the host: a module edited between two ConnectMainModule
// calls, with the reload switched on from Python text and with it left off.
#include "test_bridge_support.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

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

// A module whose table a connection must give whole: five functions, each answering its own.
const char kMany[] =
    "from interfacing import *\n"
    "@Component\n"
    "class Many(object):\n"
    "    @Function('Add')\n"
    "    def add(self, a, b):\n"
    "        return a + b\n"
    "    @Function('Ver')\n"
    "    def ver(self):\n"
    "        return -1\n"
    "    @Function('Three')\n"
    "    def three(self):\n"
    "        return 3\n"
    "    @Function('Four')\n"
    "    def four(self):\n"
    "        return 4\n"
    "    @Function('Five')\n"
    "    def five(self):\n"
    "        return 5\n";

// Host threads connecting one module on two components while its file keeps changing (so that
// connections import it again): each connection answers 0 with its whole table, and a member
// number found after it runs that member.
TEST_F(Reload, ConnectionsFromManyThreadsEachAnswerWithTheirWholeTable) {
    ASSERT_TRUE(
        Prepare("connectorTarvoNative.configure_reload(True)\n"
                "_usual_interval = sys.getswitchinterval()\n"
                "sys.setswitchinterval(1e-5)"));
    Write(kMany);
    HostComponent second(lib_);
    ASSERT_TRUE(second.create());
    ASSERT_TRUE(second.callMethod("SwitchScope", {MakeString(second.memory(), "ReloadThreads")}).ok);
    const long builtins = comp_.raw()->GetNMethods();
    HostComponent* components[] = {&comp_, &second};

    constexpr int kThreadsPerComponent = 2, kConnections = 60;
    std::atomic<bool> writing{true};
    std::atomic<int> wrong{0};
    std::mutex firstMutex;
    std::string first;
    auto failed = [&](const std::string& what) {
        ++wrong;
        std::lock_guard<std::mutex> lock(firstMutex);
        if (first.size() < 2000) first += "\n  " + what;
    };
    // Rewrites the module with a later time now and then, as an editor saving it would.
    std::thread editor([&] {
        const std::string path = folder_ + "/" + module_ + ".py";
        for (long second = 100; writing.load(); ++second) {
            const timespec times[2] = {{1700000000 + second, 0}, {1700000000 + second, 0}};
            utimensat(AT_FDCWD, path.c_str(), times, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::vector<std::thread> threads;
    for (HostComponent* c : components) {
        for (int t = 0; t < kThreadsPerComponent; ++t) {
            threads.emplace_back([&, c] {
                for (int i = 0; i < kConnections; ++i) {
                    CallResult connected = c->callMethod("ConnectMainModule", {MakeString(c->memory(), module_)});
                    if (!connected.ok || connected.value.vt != VTYPE_I4 || connected.value.i4() != 0) {
                        failed("a connection answered " + connected.value.describe() + " " + connected.failure);
                        continue;
                    }
                    const long methods = c->raw()->GetNMethods();
                    if (methods != builtins + 5) failed("a table of " + std::to_string(methods) + " methods");
                    CallResult added = c->callMethod("Add", {MakeI4(40), MakeI4(2)});
                    if (!added.ok || added.value.vt != VTYPE_I4 || added.value.i4() != 42)
                        failed("Add answered " + added.value.describe() + " " + added.failure);
                }
            });
        }
    }
    for (std::thread& th : threads) th.join();
    writing = false;
    editor.join();
    EXPECT_EQ(wrong.load(), 0) << "of " << 2 * kThreadsPerComponent * kConnections << " connections" << first;
    EXPECT_EQ(RelayedErrors(services()), std::vector<std::string>{});
    EXPECT_EQ(RelayedErrors(second.services()), std::vector<std::string>{});
    EXPECT_TRUE(Prepare("sys.setswitchinterval(_usual_interval)"));
    EXPECT_EQ(second.destroy(), 0);
    EXPECT_EQ(second.memory().liveBlocks(), 0u);
}

}  // namespace
