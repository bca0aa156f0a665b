// Host threads and their Python thread states: one per thread, kept from its first entry, handed
// on when the thread ends without waiting for the lock, and cleared at the next entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "support/PyRef.h"

namespace {

// The interpreter's thread states; with the lock held.
int CountThreadStates() {
    int n = 0;
    for (PyThreadState* t = PyInterpreterState_ThreadHead(PyInterpreterState_Main()); t; t = PyThreadState_Next(t)) ++n;
    return n;
}

// The unit tests' main thread holds the lock; a test thread gets it while this is alive.
class LockLetGo {
public:
    LockLetGo() : saved_(PyEval_SaveThread()) {}
    ~LockLetGo() { PyEval_RestoreThread(saved_); }
    LockLetGo(const LockLetGo&) = delete;
    LockLetGo& operator=(const LockLetGo&) = delete;

private:
    PyThreadState* saved_;
};

// A weak reference to a fresh object that nothing else holds (with the lock held).
PyRef WeakToFreshObject(PyRef* object) {
    PyRef globals = PyRef::steal(PyDict_New());
    PyRef made = globals ? PyRef::steal(PyRun_String("class Marker:\n    pass\nmarker = Marker()\n", Py_file_input,
                                                     globals.get(), globals.get()))
                         : PyRef();
    *object = made ? PyRef::borrow(PyDict_GetItemString(globals.get(), "marker")) : PyRef();
    return *object ? PyRef::steal(PyWeakref_NewRef(object->get(), nullptr)) : PyRef();
}

bool Dead(const PyRef& weak) {
    PyRef object = weak ? PyRef::steal(PyObject_CallNoArgs(weak.get())) : PyRef();
    return object.get() == Py_None;
}

TEST(HostThreads, AThreadKeepsOneStateAcrossEntriesAndWhatItKeptGoesAfterItEnds) {
    const int before = CountThreadStates();
    struct Seen {
        int statesInFirst = 0, statesInSecond = 0, statesInNested = 0;
        bool valueKept = false;
        PyRef weak;
    } seen;
    bool goneAtNextEntry = false;
    {
        LockLetGo letGo;
        std::thread host([&seen] {
            {
                GilGuard gil;
                seen.statesInFirst = CountThreadStates();
                PyObject* dict = PyThreadState_GetDict();  // borrowed: the thread's own state
                PyRef marker;
                seen.weak = WeakToFreshObject(&marker);
                if (dict && marker) PyDict_SetItemString(dict, "host_threads_marker", marker.get());
                {
                    GilGuard nested;  // a host callback that comes back in
                    seen.statesInNested = CountThreadStates();
                }
            }
            GilGuard gil;
            seen.statesInSecond = CountThreadStates();
            PyObject* dict = PyThreadState_GetDict();
            seen.valueKept = dict && PyDict_GetItemString(dict, "host_threads_marker") != nullptr;
        });
        host.join();
        // The next entry that takes the lock clears the ended thread's state (once the system
        // has let the thread go: a few tries).
        for (int attempt = 0; attempt < 1000 && !goneAtNextEntry; ++attempt) {
            if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            GilGuard gil;
            goneAtNextEntry = Dead(seen.weak);
        }
    }
    EXPECT_EQ(seen.statesInFirst, before + 1);
    EXPECT_EQ(seen.statesInNested, before + 1) << "a nested entry uses the thread's state";
    EXPECT_EQ(seen.statesInSecond, before + 1);
    EXPECT_TRUE(seen.valueKept) << "the second entry had a state of its own";
    EXPECT_TRUE(goneAtNextEntry) << "what the ended thread kept is still there";
    seen.weak.reset();
}

// The old end of a thread took the lock to release its state: while another thread held it, the
// host's join waited (here, for good: the joining thread holds it).
TEST(HostThreads, AThreadEndsWithoutWaitingForTheLockAnotherThreadHolds) {
    std::atomic<bool> entered{false}, mayEnd{false};
    std::thread host;
    {
        LockLetGo letGo;
        host = std::thread([&] {
            {
                GilGuard gil;
                PyRef value = PyRef::steal(PyLong_FromLong(42));
            }
            entered = true;
            while (!mayEnd) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        while (!entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // This thread holds the lock again while the host thread ends.
    std::future<void> ended = std::async(std::launch::async, [&] { host.join(); });
    mayEnd = true;
    const bool endedInTime = ended.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(endedInTime) << "the thread's end waited for the lock";
    if (!endedInTime) {
        LockLetGo letGo;  // let it finish
        ended.wait();
    }
}

// Runs its task when its thread ends. Made before the thread's first entry, it ends after the
// library's exit hook has handed the thread's state on.
struct AtItsEnd {
    std::function<void()> task;
    ~AtItsEnd() {
        if (task) task();
    }
};
thread_local AtItsEnd atItsEnd;

void WaitFor(const std::atomic<int>& step, int value) {
    while (step != value) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A host's thread_local object whose destructor calls in: the state it enters with must not be
// cleared or deleted under it by entries and ends of other threads meanwhile.
TEST(HostThreads, AnEntryFromAThreadsExitDestructorsRunsInAStateNobodyTakesAway) {
    std::atomic<int> step{0};
    bool lateEntryRan = false;
    LockLetGo letGo;
    std::thread host([&] {
        atItsEnd.task = [&] {
            step = 1;  // the state is handed on
            WaitFor(step, 2);
            GilGuard gil;
            PyRef globals = PyRef::steal(PyDict_New());
            // The sleep lets the lock go while this entry's state is in use.
            PyRef done = PyRef::steal(
                PyRun_String("import time\ntime.sleep(0.2)\n", Py_file_input, globals.get(), globals.get()));
            lateEntryRan = static_cast<bool>(done);
            PyErr_Clear();
        };
        GilGuard gil;
    });
    WaitFor(step, 1);
    { GilGuard gil; }  // an entry: it clears the states of threads that have gone
    step = 2;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the late entry sleeps
    std::thread ending([] { GilGuard gil; });                    // an end: it deletes cleared states
    ending.join();
    host.join();
    EXPECT_TRUE(lateEntryRan);
}

// Each list of handed-on states holds only those of threads that ended since the last entry or
// the last end: thread after thread, the states stay as few. (Now and then the system lets a
// joined thread go a moment after the join, and its state waits for one more entry.)
TEST(HostThreads, ManyShortLivedThreadsLeaveOnlyTheLastFewStatesBehind) {
    const int before = CountThreadStates();
    int most = before;
    {
        LockLetGo letGo;
        for (int i = 0; i < 2000; ++i) {
            std::thread host([] {
                GilGuard gil;
                PyRef value = PyRef::steal(PyLong_FromLong(42));
            });
            host.join();
            GilGuard gil;
            most = std::max(most, CountThreadStates());
        }
    }
    EXPECT_LE(most, before + 6) << "thread states pile up";
}

}  // namespace
