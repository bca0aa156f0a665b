// Host threads and their Python thread states: one per thread, kept from its first entry until it
// ends.
#include <gtest/gtest.h>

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

TEST(HostThreads, AThreadKeepsOneStateAcrossEntriesAndDropsItWhenItEnds) {
    const int before = CountThreadStates();
    struct Seen {
        int statesInFirst = 0, statesInSecond = 0, statesInNested = 0;
        bool valueKept = false;
    } seen;
    {
        LockLetGo letGo;
        std::thread host([&seen] {
            {
                GilGuard gil;
                seen.statesInFirst = CountThreadStates();
                PyObject* dict = PyThreadState_GetDict();  // borrowed: the thread's own state
                PyRef marker = PyRef::steal(PyUnicode_FromString("kept"));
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
    }
    EXPECT_EQ(seen.statesInFirst, before + 1);
    EXPECT_EQ(seen.statesInNested, before + 1) << "a nested entry uses the thread's state";
    EXPECT_EQ(seen.statesInSecond, before + 1);
    EXPECT_TRUE(seen.valueKept) << "the second entry had a state of its own";
    EXPECT_EQ(CountThreadStates(), before) << "the state was left behind by the thread that ended";
}

TEST(HostThreads, ManyShortLivedThreadsLeaveNoStatesBehind) {
    const int before = CountThreadStates();
    {
        LockLetGo letGo;
        for (int i = 0; i < 20; ++i) {
            std::thread host([] {
                GilGuard gil;
                PyRef value = PyRef::steal(PyLong_FromLong(42));
            });
            host.join();
        }
    }
    EXPECT_EQ(CountThreadStates(), before);
}

}  // namespace
