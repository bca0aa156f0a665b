// One Python thread state per host thread, made at its first entry and released after it ends.
//
// PyGILState_Ensure on a thread without a thread state makes one, and the matching Release
// destroys it (its frame stack mapped and unmapped with it): a host thread other than the one
// that started the interpreter paid for a whole thread state on every call. Such a thread now
// holds one outer Ensure of its own state from its first entry until it ends, so each entry's
// Ensure finds the state and only takes the lock. The state stays the thread's PyGILState
// state: extension modules that use that API (numpy) and host callbacks that come back in on
// the same thread find it as before.
//
// A thread's end never waits for the lock, which another thread may hold for seconds (one long
// call into C). The ending thread hands its state on; the next entry that takes the lock clears
// it (what Python keeps per thread goes then), and the next thread that ends deletes it, which
// needs no lock. Deleting a thread state that some thread bound as its PyGILState state unbinds
// the deleting thread's own (CPython 3.12 on), so only a thread that is ending deletes one.
// Entries a thread still makes from its exit destructors find its handed-on state (it is cleared
// only once the thread has gone) or, where a deletion unbound it, a state of their own. Each list
// holds at most the states of the threads that ended since the last entry or the last end: a
// host's short-lived threads leave nothing behind.
#include "support/HostThreads.h"

#include <atomic>

#include "support/Platform.h"
#include "support/PyCompat.h"
#include "support/PyRef.h"

namespace host_threads {

namespace {

std::atomic<bool> keepStates{false};

// What a host thread holds. Plain data in initial-exec TLS: it fits the static TLS surplus that
// a library loaded with dlopen gets, and the leak checker cannot walk dynamic TLS blocks safely.
struct ThisThread {
    bool entered;  // the thread has entered Python before
    bool kept;     // it holds the outer Ensure of a state made for it
};
#if defined(__GNUC__)
__attribute__((tls_model("initial-exec")))
#endif
thread_local ThisThread thisThread = {false, false};

// The state of a thread that has ended, on its way to deletion.
struct HandedOn {
    PyThreadState* state;
    long thread;          // the system's number of the thread
    unsigned long ident;  // its threading.get_ident()
    HandedOn* next;
};

// Lists that threads push onto and take whole: no lock, so a fork can never find one held.
class HandedOnList {
public:
    void Push(HandedOn* first, HandedOn* last) {
        HandedOn* head = head_.load(std::memory_order_relaxed);
        do {
            last->next = head;
        } while (!head_.compare_exchange_weak(head, first, std::memory_order_release, std::memory_order_relaxed));
    }
    void Push(HandedOn* one) { Push(one, one); }
    HandedOn* TakeAll() { return head_.exchange(nullptr, std::memory_order_acquire); }
    bool Empty() const { return head_.load(std::memory_order_relaxed) == nullptr; }

private:
    std::atomic<HandedOn*> head_{nullptr};
};

HandedOnList ended;    // handed on by threads that ended: cleared under the lock
HandedOnList cleared;  // cleared: deleted by the next thread that ends

// Before 3.13 the threading module keeps the object it made for a foreign thread
// (threading.current_thread() there, which logging and debuggers call) until the process ends,
// and gives it to the next thread that happens to get the same ident, with whatever a debugger
// attached to it; 3.13 drops it with the thread's state. Done here the same way.
void ForgetForeignThreadObject(const HandedOn& gone) {
#if PY_VERSION_HEX < 0x030D0000
    PyRef name = PyRef::steal(PyUnicode_FromString("threading"));
    PyRef threading = name ? PyRef::steal(PyImport_GetModule(name.get())) : PyRef();
    PyRef active = threading ? PyRef::steal(PyObject_GetAttrString(threading.get(), "_active")) : PyRef();
    PyRef foreign = active ? PyRef::steal(PyObject_GetAttrString(threading.get(), "_DummyThread")) : PyRef();
    PyRef lock = foreign ? PyRef::steal(PyObject_GetAttrString(threading.get(), "_active_limbo_lock")) : PyRef();
    PyRef ident = lock ? PyRef::steal(PyLong_FromUnsignedLong(gone.ident)) : PyRef();
    PyRef locked = ident ? PyRef::steal(PyObject_CallMethod(lock.get(), "acquire", nullptr)) : PyRef();
    if (!locked) {
        PyErr_Clear();  // no threading module, or not the one this was written for: nothing to drop
        return;
    }
    PyRef thread = PyRef::borrow(PyDict_Check(active.get()) ? PyDict_GetItemWithError(active.get(), ident.get())
                                                            : nullptr);
    if (thread && PyObject_IsInstance(thread.get(), foreign.get()) == 1) {
        // The ident may already be another thread's that took over the object: only the object
        // made on the ended thread itself goes.
        PyRef number = PyRef::steal(PyObject_GetAttrString(thread.get(), "native_id"));
        const bool madeThere = number && PyLong_Check(number.get()) && PyLong_AsLong(number.get()) == gone.thread;
        if (madeThere && PyDict_DelItem(active.get(), ident.get()) < 0) PyErr_Clear();
    }
    PyErr_Clear();
    PyRef released = PyRef::steal(PyObject_CallMethod(lock.get(), "release", nullptr));
    PyErr_Clear();
#else
    (void)gone;
#endif
}

// Under the lock, at the start of an entry: the states of threads that have ended are cleared.
// One whose thread still runs its exit destructors (which may enter again) waits for a later
// entry.
void ClearEndedStates() {
    HandedOn* list = ended.TakeAll();
    if (!list) return;
    PendingError keep;  // the finalisers that run now neither see nor clear an error of the entry
    HandedOn *waitFirst = nullptr, *waitLast = nullptr;
    while (list) {
        HandedOn* node = list;
        list = list->next;
        if (!platform::ThreadEnded(node->thread)) {
            node->next = waitFirst;
            waitFirst = node;
            if (!waitLast) waitLast = node;
            continue;
        }
        ForgetForeignThreadObject(*node);
        PyThreadState_Clear(node->state);
        cleared.Push(node);
    }
    if (waitFirst) ended.Push(waitFirst, waitLast);
}

// Without the lock: a cleared state is unlinked and freed.
void DeleteClearedStates() {
    for (HandedOn* node = cleared.TakeAll(); node;) {
        HandedOn* next = node->next;
        PyThreadState_Delete(node->state);
        delete node;
        node = next;
    }
}

// In a child after fork(), CPython has deleted every thread state but the forking thread's, the
// handed-on ones among them.
void ForgetHandedOnStates() {
    for (HandedOnList* list : {&ended, &cleared}) {
        for (HandedOn* node = list->TakeAll(); node;) {
            HandedOn* next = node->next;
            delete node;
            node = next;
        }
    }
}

// At the end of a thread that kept its state.
void HandOnKeptState(void*) {
    if (!thisThread.kept) return;
    thisThread.kept = false;
    // The end of the process: the state goes with it.
    if (platform::IsProcessMainThread()) return;
    if (!Py_IsInitialized() || pycompat::IsFinalizing()) return;
    PyThreadState* state = PyGILState_GetThisThreadState();
    // A thread that ends inside an entry (it still holds the lock) keeps what it has.
    if (!state || PyGILState_Check()) return;
    DeleteClearedStates();
    auto* node = new (std::nothrow) HandedOn{state, platform::ThisThreadNumber(), PyThread_get_thread_ident(), nullptr};
    if (node) ended.Push(node);  // else the state stays for the process: nothing else can be done
}

PyGILState_STATE FirstEntry() {
    thisThread.entered = true;
    PyGILState_STATE state;
    if (keepStates.load(std::memory_order_relaxed) && !PyGILState_GetThisThreadState() &&
        platform::AtThreadExit(HandOnKeptState, nullptr)) {
        (void)PyGILState_Ensure();  // makes the thread's state: the outer count, kept until it ends
        thisThread.kept = true;
        (void)PyGILState_Ensure();  // this entry's own count
        // The lock was free when this entry came: Leave gives it back and keeps the state.
        state = PyGILState_UNLOCKED;
    } else {
        // The thread that started the interpreter, a Python thread calling back in, or a host's
        // own interpreter: the state there is not this library's to keep.
        state = PyGILState_Ensure();
    }
    return state;
}

}  // namespace

void KeepThreadStates() {
    if (keepStates.exchange(true, std::memory_order_relaxed)) return;
    (void)platform::AtFork(nullptr, nullptr, ForgetHandedOnStates);
}

PyGILState_STATE Enter() {
    const PyGILState_STATE state = thisThread.entered ? PyGILState_Ensure() : FirstEntry();
    // Only where the entry took the lock: a nested entry's caller is in the middle of its work.
    if (state == PyGILState_UNLOCKED && !ended.Empty()) ClearEndedStates();
    return state;
}

}  // namespace host_threads
