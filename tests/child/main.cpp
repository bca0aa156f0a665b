// The child host: a host program that runs one named scenario in a process of its own, for what
// can only be seen from a fresh process or may end or hang one. The end-to-end tests run it
// with the working folder and environment each scenario needs (tests/e2e/child_host.h).
//
//   child_host <scenario> [argument]
#include <cstdio>
#include <cstring>

#include "ChildChecks.h"
#include "Scenarios.h"

namespace {

struct Scenario {
    const char* name;
    int (*run)();
};

const Scenario kScenarios[] = {
    {"startup-loading-starts-nothing", scenario::LoadingStartsNothing},
    {"startup-finds-modules", scenario::StartedInterpreterFindsModules},
    {"startup-releases-the-lock", scenario::StartReleasesTheLock},
    {"startup-module-names", scenario::ModuleNames},
    {"startup-planted-modules", scenario::PlantedModules},
    {"startup-bridge-fails", scenario::BridgeFails},
    {"startup-start-fails", scenario::StartFails},
    {"startup-many-threads", scenario::ManyThreadsStartIt},
    {"first-component", scenario::FirstComponent},
    {"foreign-plain", scenario::ForeignPlain},
    {"foreign-released", scenario::ForeignReleased},
    {"foreign-probe", scenario::ForeignProbe},
    {"foreign-filled-slot", scenario::ForeignFilledSlot},
    {"process-start-keeps-signal-handlers", scenario::StartKeepsSignalHandlers},
    {"process-signals", scenario::Signals},
    {"process-locale", scenario::Locale},
    {"process-fork", scenario::ForkWhileAPythonThreadHoldsTheLock},
    {"exports-class-names-race", scenario::ClassNamesRace},
    {"services-forwarding-callbacks", scenario::ForwardingCallbacks},
    {"services-forwarding-destruction", scenario::ForwardingDestruction},
    {"errors-unwritable-log", scenario::UnwritableLog},
    {"deadline-workload", scenario::DeadlineWorkload},
    {"deadline-next-call-is-clean", scenario::DeadlineNextCallIsClean},
    {"deadline-services", scenario::DeadlineServices},
    {"deadline-destruction", scenario::DeadlineDestruction},
    {"deadline-after-fork", scenario::DeadlineAfterFork},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 || argc == 3) {
        child::argument = argc == 3 ? argv[2] : nullptr;
        for (const Scenario& s : kScenarios) {
            if (std::strcmp(argv[1], s.name) == 0) {
                // Before the test's own limit, so that a hang names its step.
                child::Deadline(50);
                return s.run();
            }
        }
    }
    std::fprintf(stderr, "usage: %s <scenario> [argument]; the scenarios:\n", argv[0]);
    for (const Scenario& s : kScenarios) std::fprintf(stderr, "  %s\n", s.name);
    return 2;
}
