// The scenarios of the child host, by subsystem; main.cpp names them. Each returns the exit
// code: 0 when every check held, 1 when one failed (said on stderr), 2 when it could not run.
#pragma once

namespace scenario {

// The interpreter's start-up (startup_scenarios.cpp).
int LoadingStartsNothing();
int StartedInterpreterFindsModules();
int StartReleasesTheLock();
int ModuleNames();
int PlantedModules();
int BridgeFails();
int StartFails();
int ManyThreadsStartIt();
int FirstComponent();  // argument: an expression whose PythonEvaluate is printed

// An interpreter the host started itself (foreign_interpreter_scenarios.cpp).
int ForeignPlain();
int ForeignReleased();
int ForeignProbe();
int ForeignFilledSlot();

// The host's process state (host_process_scenarios.cpp).
int StartKeepsSignalHandlers();
int Signals();
int Locale();

// A host that forks while a Python thread holds the interpreter lock (fork_scenarios.cpp).
int ForkWhileAPythonThreadHoldsTheLock();  // argument: main, fresh, kept or python (the forking thread)

// The exports (exports_scenarios.cpp).
int ClassNamesRace();

// The services object with a host that forwards calls to its main thread (services_scenarios.cpp).
int ForwardingCallbacks();
int ForwardingDestruction();

// Calls with a deadline (deadline_scenarios.cpp).
int DeadlineWorkload();  // argument: <workload>:<first|other>:<hit|free>
int DeadlineNextCallIsClean();
int DeadlineServices();
int DeadlineDestruction();
int DeadlineAfterFork();

// Exception reports (error_report_scenarios.cpp).
int UnwritableLog();

}  // namespace scenario
