// The component object as a host drives it: extension name, pointers, readiness, hand-over,
// error relay and locale.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "test_component_support.h"

namespace {

using component_test::CountMessages;
using component_test::Evaluate;
using component_test::Execute;
using component_test::ExpectHostClean;
using component_test::HasConnector;

// Drives the component interface by hand, call by call where the order of host calls matters and
// through create() where a fully connected component is enough. What the component did is read
// from the host's side: return values, the blocks counted by host.memory() and the messages
// recorded by host.services(). The fixture loads the library for each test, and the tests build
// their own hosts from it. They end a host with destroy() before looking for leftover blocks, so
// the check also covers what destruction has to give back.
class Component : public ::testing::Test {
protected:
    // As a fixture member it outlives the hosts local to the test bodies, whose components run
    // code from this library until they are destroyed.
    AddInLibrary lib{TARVO_LIBRARY_PATH};
    // A fatal failure here makes GoogleTest skip the test body, so no test tries to create a
    // component from a library that did not load.
    void SetUp() override { ASSERT_TRUE(lib.loaded()) << lib.error(); }
};

// The return value tells whether an allocator is set, not whether a name was delivered: a refused
// block and a null out pointer both still answer true. A host therefore has to look at the pointer
// as well.
TEST_F(Component, RegisterExtensionAsNeedsAnAllocatorAndAnswersTrueWithIt) {
    enum class Setup { NoAllocator, Allocator, AllocatorRefusing, AllocatorWithdrawn, NullOutPointer };
    const struct {
        const char* what;
        Setup setup;
        bool result;
        const char* text;  // nullptr: the host's pointer stays as it was
    } cases[] = {
        {"no allocator", Setup::NoAllocator, false, nullptr},
        {"allocator", Setup::Allocator, true, "TarvoNative"},
        {"allocator refusing the block", Setup::AllocatorRefusing, true, nullptr},
        {"allocator withdrawn", Setup::AllocatorWithdrawn, false, nullptr},
        {"no place for the name", Setup::NullOutPointer, true, nullptr},
    };
    for (const auto& c : cases) {
        HostComponent host(lib);
        ASSERT_TRUE(host.createBare()) << c.what;
        IComponentBase* comp = host.raw();
        if (c.setup != Setup::NoAllocator) {
            EXPECT_TRUE(comp->setMemManager(static_cast<IMemoryManager*>(&host.memory())));
        }
        // Passing null answers false and also takes away the allocator accepted just before, so
        // this case must end like the one that never had any.
        if (c.setup == Setup::AllocatorWithdrawn) {
            EXPECT_FALSE(comp->setMemManager(nullptr));
        }
        // Armed after the allocator has been accepted, so the refusal meets the request for the
        // name's block.
        if (c.setup == Setup::AllocatorRefusing) host.memory().refuseNth(1);
        const std::size_t before = host.memory().allocationCount();

        // Pointing at a local text instead of null lets the test tell an untouched pointer from
        // one reset to null, and shows a write through the old pointer too.
        WCHAR_T sentinel[] = u"host";
        WCHAR_T* name = sentinel;
        const bool result = comp->RegisterExtensionAs(c.setup == Setup::NullOutPointer ? nullptr : &name);
        EXPECT_EQ(result, c.result) << c.what;
        if (c.text) {
            // These two checks are fatal because the lines below read the block and hand it to
            // FreeMemory, which is only right for a block of this host.
            ASSERT_NE(name, sentinel) << c.what;
            ASSERT_TRUE(host.memory().owns(name)) << c.what;
            // 11 units and the terminator fill the block exactly.
            EXPECT_EQ(host.memory().blockSize(name), 24u) << c.what;
            EXPECT_EQ(name[11], 0) << c.what;
            EXPECT_EQ(FromHostText(name), c.text) << c.what;
            // The name belongs to the caller. FreeMemory takes the address of a void pointer, and
            // a WCHAR_T** does not convert to that, hence the copy.
            void* p = name;
            host.memory().FreeMemory(&p);
        } else {
            EXPECT_EQ(name, sentinel) << c.what << ": something was written";
            EXPECT_EQ(FromHostText(sentinel), "host") << c.what;
        }
        // Without an allocator the component must not even ask this host for memory, although the
        // host has a memory manager ready.
        if (c.setup == Setup::NoAllocator || c.setup == Setup::AllocatorWithdrawn) {
            EXPECT_EQ(host.memory().allocationCount(), before) << c.what;
        }
        EXPECT_EQ(host.destroy(), 0) << c.what;
        ExpectHostClean(host, c.what);
    }
}

// The null calls come first to show that they do not spoil the later connection with real
// pointers.
TEST_F(Component, InitAndSetMemManagerAnswerWhetherAPointerWasGiven) {
    HostComponent host(lib);
    ASSERT_TRUE(host.createBare());
    IComponentBase* comp = host.raw();
    EXPECT_FALSE(comp->Init(nullptr));
    EXPECT_FALSE(comp->setMemManager(nullptr));
    EXPECT_TRUE(comp->setMemManager(static_cast<IMemoryManager*>(&host.memory())));
    EXPECT_TRUE(comp->Init(static_cast<IAddInDefBase*>(&host.services())));
    EXPECT_EQ(comp->GetInfo(), 2000);
    EXPECT_FALSE(comp->Init(nullptr));
    EXPECT_TRUE(host.services().messages().empty());  // nothing waiting to be relayed
    EXPECT_EQ(host.destroy(), 0);
    ExpectHostClean(host);
}

// After Done the component must still name itself, allocate from the host and evaluate Python, so
// only destroy() ends its service.
TEST_F(Component, DoneChangesNothing) {
    HostComponent host(lib);
    ASSERT_TRUE(host.create());
    host.raw()->Done();
    EXPECT_EQ(host.raw()->GetInfo(), 2000);
    WCHAR_T* name = nullptr;
    EXPECT_TRUE(host.raw()->RegisterExtensionAs(&name));
    EXPECT_EQ(FromHostText(name), "TarvoNative");
    void* p = name;
    host.memory().FreeMemory(&p);
    EXPECT_EQ(Evaluate(host, "4+4").value.i4(), 8);
    EXPECT_EQ(host.destroy(), 0);
    ExpectHostClean(host);
}

// Without an allocator a component is not ready: fixed answers, records untouched, no host
// service called, connector or not.
TEST_F(Component, ComponentWithoutAllocatorAnswersNotReadyValuesAndTouchesNothing) {
    const enum { Bare, ConnectionOnly } setups[] = {Bare, ConnectionOnly};
    for (auto setup : setups) {
        const char* what = setup == Bare ? "bare" : "connection only";
        HostComponent host(lib);
        ASSERT_TRUE(host.createBare());
        IComponentBase* c = host.raw();
        // Init alone gives the component a services object but no allocator, which must not be
        // enough to make it ready.
        if (setup == ConnectionOnly) {
            EXPECT_TRUE(c->Init(static_cast<IAddInDefBase*>(&host.services())));
        }

        // This is the name of a real command, so the -1 answers below come from the missing
        // allocator and not from an unknown name.
        const std::u16string name = u"PythonEvaluate";
        // Recognisable values: 99, 1 and 2 must still be there after the calls, which shows that
        // neither the result nor the parameters were written.
        tVariant value = MakeI4(99);
        tVariant params[2] = {MakeI4(1), MakeI4(2)};
        EXPECT_EQ(c->GetNProps(), 0) << what;
        EXPECT_EQ(c->FindProp(name.c_str()), -1) << what;
        EXPECT_EQ(c->GetPropName(0, 0), nullptr) << what;
        EXPECT_FALSE(c->GetPropVal(0, &value)) << what;
        EXPECT_FALSE(c->SetPropVal(0, &value)) << what;
        EXPECT_FALSE(c->IsPropReadable(0)) << what;
        EXPECT_FALSE(c->IsPropWritable(0)) << what;
        EXPECT_EQ(c->GetNMethods(), 0) << what;
        EXPECT_EQ(c->FindMethod(name.c_str()), -1) << what;
        // Number 5 is a real method once a connector exists; the last test reads its second name.
        EXPECT_EQ(c->GetMethodName(5, 0), nullptr) << what;
        EXPECT_EQ(c->GetNParams(5), 0) << what;
        EXPECT_FALSE(c->GetParamDefValue(5, 1, &value)) << what;
        EXPECT_FALSE(c->HasRetVal(5)) << what;
        EXPECT_FALSE(c->CallAsProc(6, params, 2)) << what;
        EXPECT_FALSE(c->CallAsFunc(5, &value, params, 2)) << what;

        EXPECT_EQ(Describe(value), "I4 99") << what;
        EXPECT_EQ(Describe(params[0]), "I4 1") << what;
        EXPECT_EQ(Describe(params[1]), "I4 2") << what;
        EXPECT_EQ(host.memory().allocationCount(), 0u) << what;
        EXPECT_TRUE(host.services().messages().empty()) << what;
        EXPECT_EQ(host.destroy(), 0) << what;
        ExpectHostClean(host, what);
    }
}

TEST_F(Component, SetLocaleLeavesTheRuntimeLocaleAsItWas) {
    // Copied into a string because a later setlocale call may overwrite the text behind the
    // returned pointer.
    const std::string original = std::setlocale(LC_ALL, nullptr);
    HostComponent host(lib);
    ASSERT_TRUE(host.create());
    const struct {
        const char* what;
        const WCHAR_T* name;
    } cases[] = {
        {"utf-8", u"C.UTF-8"}, {"plain", u"C"},   {"unknown name", u"xx_NOWHERE.none"},
        {"empty name", u""},   {"null", nullptr},
    };
    for (const auto& c : cases) {
        // Each case starts from the same locale, so a change made by one cannot hide in the next.
        // The name is read back because the runtime may report POSIX differently, for example as
        // C.
        std::setlocale(LC_ALL, "POSIX");
        const std::string before = std::setlocale(LC_ALL, nullptr);
        host.raw()->SetLocale(c.name);
        EXPECT_EQ(std::setlocale(LC_ALL, nullptr), before) << c.what;
    }
    // The locale belongs to the whole process, so tests that run later in it would otherwise
    // inherit POSIX.
    std::setlocale(LC_ALL, original.c_str());
    EXPECT_EQ(host.destroy(), 0);
    ExpectHostClean(host);
}

// --- the hand-over, seen through where Python's output goes once the bridge exists ---------

// Prints a marker and says whether it arrived at this component's services object.
bool ProbeHandedOver(HostComponent& host, const std::string& marker) {
    // The marker goes between single quotes unescaped, so it must not contain a quote or a
    // backslash. For "probe 1" the code is print('probe 1'), and exactly one message with that
    // text counts as arrival.
    const CallResult r = Execute(host, "print(" + std::string("'") + marker + "')");
    EXPECT_TRUE(r.called) << r.failure;
    return CountMessages(host.services(), 1001, marker) == 1;
}

// In "allocator first", SetMem already gives a working connector, but probe 1 does not reach the
// services object; after Init probe 2 does. A null Init does not count as the first of the two
// calls.
TEST_F(Component, HandOverRunsInWhicheverOfInitAndSetMemManagerComesSecond) {
    enum Step { SetMem, Init, InitNull, Register, ProbeNo, ProbeYes };
    const struct {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"allocator first", {SetMem, ProbeNo, Init, ProbeYes}},
        {"connection first", {Init, SetMem, ProbeYes}},
        {"null connection", {InitNull, SetMem, Register, ProbeNo, Init, ProbeYes}},
        {"extension name between", {SetMem, Register, ProbeNo, Init, ProbeYes}},
    };
    for (const auto& c : cases) {
        HostComponent host(lib);
        ASSERT_TRUE(host.createBare()) << c.what;
        IComponentBase* comp = host.raw();
        // Numbering makes every marker in a case unique, so a message from one probe cannot
        // satisfy the count of another.
        int probes = 0;
        for (Step s : c.steps) {
            switch (s) {
            case SetMem: comp->setMemManager(static_cast<IMemoryManager*>(&host.memory())); break;
            case Init: comp->Init(static_cast<IAddInDefBase*>(&host.services())); break;
            case InitNull: EXPECT_FALSE(comp->Init(nullptr)) << c.what; break;
            case Register: {
                WCHAR_T* name = nullptr;
                EXPECT_TRUE(comp->RegisterExtensionAs(&name)) << c.what;
                void* p = name;
                host.memory().FreeMemory(&p);
                break;
            }
            case ProbeNo:
            case ProbeYes:
                // Both probes need a connector; without this check ProbeNo would pass simply
                // because nothing could be printed.
                ASSERT_TRUE(HasConnector(host)) << c.what;
                EXPECT_EQ(ProbeHandedOver(host, "probe " + std::to_string(++probes)), s == ProbeYes)
                    << c.what << ", probe " << probes;
                break;
            }
        }
        EXPECT_EQ(host.destroy(), 0) << c.what;
        ExpectHostClean(host, c.what);
    }
}

TEST_F(Component, HandOverHappensOnceAndLaterConnectionsOnlyReceiveTheRelay) {
    HostComponent host(lib);
    ASSERT_TRUE(host.create());
    ASSERT_TRUE(HasConnector(host));
    ASSERT_TRUE(Execute(host, "kept = 41").ok);

    // A second hand-over would empty every scope and move the output elsewhere.
    TrackingMemoryManager& mm = host.memory();
    // Declared after the host, this object goes out of scope first. The explicit destroy() at the
    // end therefore has to stay, so the component is gone while its latest connection still
    // exists.
    RecordingAddInDefBase later(&mm);
    IComponentBase* comp = host.raw();
    EXPECT_TRUE(comp->setMemManager(static_cast<IMemoryManager*>(&mm)));
    EXPECT_TRUE(comp->Init(static_cast<IAddInDefBase*>(&later)));
    WCHAR_T* name = nullptr;
    EXPECT_TRUE(comp->RegisterExtensionAs(&name));
    void* p = name;
    mm.FreeMemory(&p);

    // 41 + 1 gives 42 only if the scope that held the variable was not emptied by the second round
    // of calls.
    EXPECT_EQ(Evaluate(host, "kept + 1").value.i4(), 42);
    EXPECT_TRUE(ProbeHandedOver(host, "still the first"));
    EXPECT_EQ(CountMessages(later, 1001, "still the first"), 0u);

    // The relay of exception texts follows the latest connection.
    Evaluate(host, "1/0");
    EXPECT_EQ(CountMessages(later, 1006, "ZeroDivisionError: division by zero"), 1u);
    EXPECT_EQ(CountMessages(host.services(), 1006, "ZeroDivisionError: division by zero"), 0u);
    // The source name separates relayed exceptions from reports of code 1006 that arrive under
    // "Python".
    for (const auto& m : later.messages())
        if (m.code == 1006) {
            EXPECT_EQ(m.source, "TarvoNative");
        }

    EXPECT_EQ(host.destroy(), 0);
    ExpectHostClean(host);
}

// Before Init the connector has no services object: an exception is not shown, then or later.
TEST_F(Component, ExceptionBeforeTheConnectionIsNotRelayedLater) {
    HostComponent host(lib);
    ASSERT_TRUE(host.createBare());
    IComponentBase* comp = host.raw();
    ASSERT_TRUE(comp->setMemManager(static_cast<IMemoryManager*>(&host.memory())));
    ASSERT_TRUE(HasConnector(host));
    const CallResult early = Evaluate(host, "1/0");
    EXPECT_TRUE(early.called);
    ASSERT_TRUE(comp->Init(static_cast<IAddInDefBase*>(&host.services())));
    // The streamed operand is evaluated only when the check fails, so element 0 exists whenever it
    // is read.
    EXPECT_TRUE(host.services().messages().empty()) << host.services().messages()[0].description;

    Evaluate(host, "1/0");
    EXPECT_EQ(CountMessages(host.services(), 1006, "ZeroDivisionError: division by zero"), 1u);
    // One message in all: the second exception is relayed, and the early one, which has the same
    // text, does not come along with it.
    EXPECT_EQ(host.services().messages().size(), 1u);
    EXPECT_EQ(host.destroy(), 0);
    ExpectHostClean(host);
}

// Every host block on the road of a request refused in turn, and every one from some point on:
// the request may fail, but nothing is left behind, nothing foreign is freed, nothing crashes.
TEST_F(Component, RefusedHostBlocksOnTheRoadOfARequestLeaveNothingBehind) {
    HostComponent host(lib);
    ASSERT_TRUE(host.create());
    ASSERT_TRUE(HasConnector(host));
    TrackingMemoryManager& mm = host.memory();
    std::size_t answered = 0;
    const std::size_t clean = SweepRefusals(mm, [&](std::size_t n, bool persistent) {
        const CallResult r = Evaluate(host, "'текст' * 3");
        // Asked for only because returning a name takes a host block, which gives the sweep one
        // more place to refuse; the text itself is checked after the sweep.
        const std::optional<std::string> alias = host.methodName(5, 1);
        WCHAR_T* name = nullptr;
        // As in the refusing case of the first test, true is expected even if the block was
        // refused; the name then stays null and there is nothing to free.
        EXPECT_TRUE(host.raw()->RegisterExtensionAs(&name));
        if (name) {
            EXPECT_EQ(FromHostText(name), "TarvoNative");
            void* p = name;
            mm.FreeMemory(&p);
        }
        if (r.ok && r.value.utf8() == "тексттексттекст") ++answered;
        // Checked inside each run, so a leaked block is reported with the refusal that caused it.
        EXPECT_EQ(mm.liveBlocks(), 0u) << "refusal " << n << (persistent ? " and later" : "");
        EXPECT_EQ(mm.unknownFrees(), 0u) << "refusal " << n << (persistent ? " and later" : "");
        EXPECT_FALSE(r.value.lengthBeyondBlock || r.value.foreignPointer) << "refusal " << n;
        (void)alias;
    });
    EXPECT_GT(clean, 0u);
    // At least one run must have delivered the full text; otherwise the sweep could pass with a
    // request that never worked at all.
    EXPECT_GE(answered, 1u);
    // After the sweep the component serves as before.
    EXPECT_EQ(Evaluate(host, "'текст' * 3").value.utf8(), "тексттексттекст");
    EXPECT_EQ(host.methodName(5, 1), std::optional<std::string>("ПитонВычислить"));
    EXPECT_EQ(host.destroy(), 0);
    ExpectHostClean(host);
}

}  // namespace
