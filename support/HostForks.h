// The interpreter lock around a fork() that the host makes.
#pragma once

namespace host_forks {

// From now on a fork from a thread that does not hold the interpreter lock takes the lock first
// and does what CPython needs around a fork (PyOS_BeforeFork, PyOS_AfterFork_Parent and
// PyOS_AfterFork_Child): the child finds the lock free and its own thread's state the only one,
// whatever other threads ran at the fork. Python code that forks (os.fork) holds the lock and has
// done this itself. Called by the start of an interpreter this library owns; false when the
// system cannot arrange it.
bool TakeTheLockAroundForks();

}  // namespace host_forks
