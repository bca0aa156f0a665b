// The Python stack of a thread at a call's deadline, read without the interpreter lock: the
// thread is sent a signal of its own that faulthandler answers by writing that thread's stack
// (its C-level dump takes no lock) into a pipe this library reads.
#pragma once

#include <pthread.h>

#include <string>

// Registers faulthandler on a real-time signal that has its default disposition, once. Needs the
// lock; false when no signal or pipe could be had (then there are no stacks).
bool PrepareStackDumps();

// The stack of `thread` as faulthandler prints it ("Stack (most recent call first):" and one
// line per frame); empty when it cannot be read. Without the lock, waiting at most about 250 ms.
std::string DumpStack(pthread_t thread);

// In the child of a fork: a dump that another thread had under way is forgotten.
void ForgetStackDumpWaits();
