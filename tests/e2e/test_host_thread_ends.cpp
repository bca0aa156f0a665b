// The end of a host thread that called Python: it never waits for the interpreter lock, and what
// Python kept for the thread (its state, its threading object) goes after it, however many threads
// come and go.
#include "test_bridge_support.h"

#include <poll.h>
#include <cstddef>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtime's count of the bytes the program has allocated and not freed.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using namespace bridge_test;

class HostThreadEnds : public ComponentTest {};

// A pipe whose ends close with it.
class Pipe {
public:
    Pipe() {
        if (pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
    }
    ~Pipe() {
        for (int fd : fds_)
            if (fd >= 0) close(fd);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    int reader() const { return fds_[0]; }
    int writer() const { return fds_[1]; }
    bool Wait(int seconds) const {
        pollfd p{fds_[0], POLLIN, 0};
        char c = 0;
        return poll(&p, 1, seconds * 1000) == 1 && read(fds_[0], &c, 1) == 1;
    }
    void Signal() const {
        const char c = 'x';
        (void)!write(fds_[1], &c, 1);
    }

private:
    int fds_[2];
};

// The scenario: a Python thread holds the lock in one long call into C (here a read that
// ends when the test says so) while a host thread that has called before ends.
TEST_F(HostThreadEnds, AHostThreadEndsWhileAPythonThreadHoldsTheLock) {
    Pipe holding, release;
    ASSERT_GE(release.writer(), 0);
    ASSERT_TRUE(
        Prepare("import ctypes, threading\n"
                "_libc = ctypes.PyDLL(None)  # PyDLL: the lock stays held through the call\n"
                "go = threading.Event()\n"
                "def hold():\n"
                "    go.wait()\n"
                "    _libc.write(" +
                std::to_string(holding.writer()) +
                ", b'x', 1)\n"
                "    _libc.read(" +
                std::to_string(release.reader()) +
                ", ctypes.create_string_buffer(1), 1)\n"
                "holder = threading.Thread(target=hold, daemon=True)\n"
                "holder.start()\n"));
    std::atomic<bool> returned{false}, called{false}, mayEnd{false};
    std::thread host([&] {
        called = Eval("6*7").value.i4() == 42;
        returned = true;
        while (!mayEnd) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!returned) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Whatever happens below, the holder lets the lock go within half a minute.
    std::promise<void> finished;
    std::future<void> watchdog = std::async(std::launch::async, [&release, done = finished.get_future()] {
        (void)done.wait_for(std::chrono::seconds(30));
        release.Signal();
    });
    const bool holds = Prepare("go.set()") && holding.Wait(20);
    EXPECT_TRUE(holds) << "the Python thread did not take the lock";

    std::future<void> ended = std::async(std::launch::async, [&] { host.join(); });
    mayEnd = true;
    if (holds) {
        EXPECT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready)
            << "the host thread's end waited for the lock";
    }
    finished.set_value();
    ended.wait();
    watchdog.wait();
    EXPECT_TRUE(called);
    EXPECT_TRUE(Prepare("holder.join()"));
    EXPECT_TRUE(services().messages().empty());
}

// CPython before 3.13 keeps the object it makes for a foreign thread (threading.current_thread(),
// which logging and debuggers call) for good, and hands it to the next thread that gets the same
// ident, with all that was put on it (a debugger's per-thread data). It goes with the thread now.
TEST_F(HostThreadEnds, AHostThreadsThreadingObjectGoesWithIt) {
    ASSERT_TRUE(
        Prepare("import threading\n"
                "found = []\n"
                "def note():\n"
                "    me = threading.current_thread()\n"
                "    found.append((me.name, getattr(me, 'mark', None)))\n"
                "    me.mark = 'left by ' + me.name\n"
                "def listed(name):\n"
                "    return name in [t.name for t in threading.enumerate()]\n"));
    for (int round = 0; round < 5; ++round) {
        std::thread host([&] { EXPECT_TRUE(Exec("note()").ok); });
        host.join();
        // At most a few entries later (the system lets the thread go first).
        bool listed = true;
        for (int attempt = 0; attempt < 500 && listed; ++attempt) {
            if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            listed = Repr("listed(found[-1][0])") != "False";
        }
        EXPECT_FALSE(listed) << "round " << round << ": " << Repr("found[-1]") << " is still a live thread";
    }
    EXPECT_EQ(Repr("[mark for name, mark in found]"), "[None, None, None, None, None]")
        << "a thread found what an earlier one left on its threading object";
    EXPECT_TRUE(services().messages().empty());
}

// What the process holds: its resident memory, or under a sanitizer (whose allocator keeps freed
// blocks aside for a while) the heap the program has allocated and not freed.
long HeldKilobytes() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return static_cast<long>(__sanitizer_get_current_allocated_bytes() / 1024);
#else
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
#endif
}

// Each ended thread's state is cleared at the next entry and deleted at the next end: nothing
// piles up. A thread state left behind would cost kilobytes a thread.
TEST_F(HostThreadEnds, ThirtyThousandShortLivedHostThreadsKeepMemoryFlat) {
    std::atomic<int> failed{0};
    const auto run = [&](int threads) {
        for (int i = 0; i < threads; ++i) {
            std::thread host([&] {
                if (Eval("6*7").value.i4() != 42) ++failed;
            });
            host.join();
        }
    };
    run(3000);  // the allocators' own pools reach their size
    const long before = HeldKilobytes();
    run(27000);
    const long grown = HeldKilobytes() - before;
    EXPECT_EQ(failed.load(), 0);
    EXPECT_LT(grown, 4 * 1024) << "kilobytes over 27,000 threads";
    EXPECT_TRUE(services().messages().empty());
}

}  // namespace
