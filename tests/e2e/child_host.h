// Runs the child host's scenarios (tests/child) and other programs, each in a process of its
// own: in the working folder the test gives, with this process's environment less every PYTHON*
// variable plus what the test adds, standard output and standard error kept apart, killed after
// a minute.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../support/TestFiles.h"

extern char** environ;

namespace child_host {

namespace fs = std::filesystem;

using test_files::Fill;
using test_files::ReadFile;
using test_files::TempFolder;
using test_files::WriteFile;

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

struct ChildRun {
    int exitCode = -1;  // when it exited
    int signal = 0;     // when a signal ended it
    bool timedOut = false;
    std::string out, err;
};

using Environment = std::vector<std::pair<std::string, std::string>>;

// The file a program name stands for: itself when it holds a '/', else the first match on PATH.
inline std::string ProgramPath(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const fs::path candidate = fs::path(folder.empty() ? "." : folder) / program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return program;
}

// Runs `program args` in `folder` with this process's environment less every PYTHON* and TARVO_*
// variable, plus `env`. Killed after a minute: a hang is a failure, not a stuck suite.
inline ChildRun RunProgram(const std::string& program, const std::vector<std::string>& args, const fs::path& folder,
                           const Environment& env) {
    ChildRun run;
    TempFolder outputs;
    const std::string outPath = (outputs.path() / "stdout").string(), errPath = (outputs.path() / "stderr").string();
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = name.rfind("PYTHON", 0) == 0 || name.rfind("TARVO_", 0) == 0;
        for (const auto& [key, value] : env) replaced = replaced || key == name;
        if (!replaced) envText.push_back(entry);
    }
    for (const auto& [key, value] : env) envText.push_back(key + "=" + value);
    std::vector<char*> envp, argv;
    for (std::string& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argText{ProgramPath(program)};
    argText.insert(argText.end(), args.begin(), args.end());
    for (std::string& a : argText) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string dir = folder.string();

    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(dir.c_str()) != 0) _exit(127);
        // The child starts with default dispositions whatever this process has set.
        signal(SIGINT, SIG_DFL);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (pid < 0) return run;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0) return run;
        if (std::chrono::steady_clock::now() > deadline) {
            run.timedOut = true;
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!run.timedOut && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    if (!run.timedOut && WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    run.out = ReadFile(outPath);
    run.err = ReadFile(errPath);
    return run;
}

// One scenario of the child host (tests/child/main.cpp names them) in `folder`.
inline ChildRun RunScenario(const std::string& scenario, const fs::path& folder, const Environment& env) {
    return RunProgram(TARVO_CHILD_HOST, {scenario}, folder, env);
}

// One scenario in an empty working folder, with an empty home folder of its own unless `env`
// names one.
inline ChildRun RunScenario(const std::string& scenario, Environment env = {}) {
    TempFolder root;
    bool home = false;
    for (const auto& [key, value] : env) home = home || key == "HOME";
    if (!home) env.emplace_back("HOME", root.sub("home").string());
    return RunScenario(scenario, root.sub("work"), env);
}

inline std::string Describe(const ChildRun& run) {
    std::string what = run.timedOut ? "timed out"
                       : run.signal ? "signal " + std::to_string(run.signal)
                                    : "exit " + std::to_string(run.exitCode);
    return what + "\n--- stdout\n" + run.out + "--- stderr\n" + run.err;
}

// The scenario exited with 0 (every check held) and wrote nothing to standard error.
inline ::testing::AssertionResult PassedQuietly(const ChildRun& run) {
    if (run.exitCode == 0 && run.err.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << Describe(run);
}

// The messages of the log's records, in order ("ERROR    [time] message" -> "message").
inline std::vector<std::string> LogMessages(const fs::path& home) {
    std::vector<std::string> messages;
    for (const std::string& line : Lines(ReadFile(home / "tarvonative.log"))) {
        const std::size_t end = line.find("] ");
        if (line.rfind("ERROR    [", 0) == 0 && end != std::string::npos) messages.push_back(line.substr(end + 2));
    }
    return messages;
}

}  // namespace child_host
