// Start-up as a whole process: a host that makes its first component, against python3 running
// the imports the library's start needs, and a bare embedding of the same libpython doing the
// same; one process of each per round, in turn, each timed from its spawn to its end.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "Rounds.h"

extern char** environ;

namespace {

// The child's whole life in nanoseconds, its output discarded; -1 unless it exits with 0.
double RunChild(std::vector<const char*> argv) {
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const double start = bench::NowNs();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &files, nullptr, const_cast<char**>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) {
        std::fprintf(stderr, "bench: cannot start %s\n", argv[0]);
        return -1;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    const double ns = bench::NowNs() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench: %s ended with status %d\n", argv[0], status);
        return -1;
    }
    return ns;
}

}  // namespace

int main(int argc, char** argv) {
    bench::Options options;
    if (!bench::ParseOptions(argc, argv, &options)) return 2;
    if (options.header) bench::PrintHeader();
    bench::Rounds r;
    const int component = r.add(
        "first component ready", [](long) { return RunChild({BENCH_COMPONENT_CHILD}); }, 1);
    const int python = r.add(
        "python3 -c imports",
        [](long) {
            return RunChild({BENCH_PYTHON, "-c", "import logging, decimal, datetime, uuid, collections"});
        },
        1);
    const int embed = r.add(
        "bare embedding", [](long) { return RunChild({BENCH_EMBED_CHILD}); }, 1);
    if (!r.run(options)) return 1;
    bench::PrintRow("first component ready, whole process / python3 -c imports", r.ratio(component, python), "x", 1.15);
    bench::PrintRow("  bare embedding, same imports / python3 -c imports", r.ratio(embed, python), "x");
    bench::PrintRow("  first component ready, whole process", r.ns(component), "ms");
    bench::PrintRow("  python3 -c imports, whole process", r.ns(python), "ms");
    return 0;
}
