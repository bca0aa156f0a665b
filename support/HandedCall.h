// A host call handed to a worker thread while its host thread waits with a deadline, as far as
// the services object needs to know it: the worker's services calls are made by the waiting host
// thread, and none is made once the host thread has stopped waiting.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

struct HandedCall {
    enum State : int {
        kQueued,     // handed over; the worker has not taken it yet
        kRunning,    // the worker runs it
        kFinished,   // it ended and its host thread takes the answer
        kAbandoned,  // its host thread stopped waiting at the deadline
    };
    std::atomic<int> state{kQueued};  // changed under `mutex`; read without it for spinning
    const std::thread::id hostThread = std::this_thread::get_id();  // the waiting thread, which makes it
    std::mutex mutex;
    std::condition_variable changed;
    // A services call waiting for the host thread, and whether the host thread has made it.
    const std::function<void()>* service = nullptr;
    bool served = false;
};

namespace handed_call {

// Sets the call the calling worker thread runs now, or null (every other thread).
void SetCurrent(HandedCall* call);

enum class Relayed {
    NotHanded,  // this thread runs no handed call: the caller makes the call itself
    Served,     // the host thread made it
    Refused,    // the host call passed its deadline: nothing was made
};

// Has the host thread that waits for the current call make `call`, and waits (the caller has
// given up the interpreter lock) until it has been made or the host thread stopped waiting.
Relayed ToHostThread(const std::function<void()>& call);

// The thread that makes the calling thread's calls into the host: the waiting host thread of its
// handed call, or itself.
std::thread::id CallingThread();

// Whether the calling thread runs a handed call whose host thread has stopped waiting.
bool CurrentAbandoned();

}  // namespace handed_call
