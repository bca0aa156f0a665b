// Child hosts run in an environment the test sets: working folder, variables, a timeout.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

// Runs a program in a process of its own and gathers how it ended and what it wrote, for a test to
// judge. RunChild builds arguments and environment, forks, sends the child's output to files in a
// temporary folder, polls until exit or deadline, and reads the files back into a ChildRun.
// Describe renders that result as text, and LogMessages reads the log from a folder the caller
// names.
extern char** environ;

namespace hostprocess {

namespace fs = std::filesystem;

// A folder of its own under the system's temporary folder, removed with the object.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "tarvo-host-process-XXXXXX").string();
        // mkdtemp fills in the X's in place, so the string must be writable. On failure path_
        // stays empty and the destructor removes nothing.
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    // A copy would remove the same folder a second time, while the other object still used it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& path() const { return path_; }
    fs::path sub(const std::string& name) const {
        fs::create_directories(path_ / name);
        return path_ / name;
    }

private:
    fs::path path_;
};

inline void WriteFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

inline std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    // A file that can't be opened reads as empty text, the same as an empty file.
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// "a\n\nb\n" gives "a", "" and "b": inner empty lines stay, the final newline adds none.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

struct ChildRun {
    // Stays -1 with signal 0 when fork or waitpid fails, and also after a timeout.
    int exitCode = -1;   // when it exited
    int signal = 0;      // when a signal ended it
    bool timedOut = false;
    std::string out, err;
};

// Runs `program args` in `folder` with this process's environment less every PYTHON* and TARVO_*
// variable, plus `env`. Killed after a minute: a hang is a failure, not a stuck suite.
inline ChildRun RunChild(const std::string& program, const std::vector<std::string>& args, const fs::path& folder,
                         const std::vector<std::pair<std::string, std::string>>& env) {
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
    // These pointers lead into envText and argText, so neither may change from here to execve.
    std::vector<char*> envp, argv;
    for (std::string& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    // execve doesn't search PATH, and a relative program path is resolved after chdir, from the
    // new folder.
    std::vector<std::string> argText{program};
    argText.insert(argText.end(), args.begin(), args.end());
    for (std::string& a : argText) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string dir = folder.string();

    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // _exit skips the exit handlers and buffered output inherited from the parent. Code 127
        // also stands for a failed execve.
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
            // Reaps the killed child, so no zombie remains and its status is collected.
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!run.timedOut && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    if (!run.timedOut && WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    // Must happen before outputs goes out of scope and removes the files. A timed-out child's
    // partial output is kept too.
    run.out = ReadFile(outPath);
    run.err = ReadFile(errPath);
    return run;
}

inline std::string Describe(const ChildRun& run) {
    std::string what = run.timedOut ? "timed out" : run.signal ? "signal " + std::to_string(run.signal)
                                                              : "exit " + std::to_string(run.exitCode);
    return what + "\n--- stdout\n" + run.out + "--- stderr\n" + run.err;
}

// The messages of the log's records, in order ("ERROR    [time] message" -> "message").
inline std::vector<std::string> LogMessages(const fs::path& home) {
    std::vector<std::string> messages;
    for (const std::string& line : Lines(ReadFile(home / "tarvonative.log"))) {
        // The first "] " ends the time, so later brackets stay in the message. Lines without the
        // prefix, such as a record's continuation lines, are dropped.
        const std::size_t end = line.find("] ");
        if (line.rfind("ERROR    [", 0) == 0 && end != std::string::npos) messages.push_back(line.substr(end + 2));
    }
    return messages;
}

}  // namespace hostprocess
