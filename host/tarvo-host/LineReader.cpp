// Line editing by libedit's readline interface, which Debian keeps: arrows, search and history
// as users know them from other shells; the history file is written after each statement, so
// an interrupted session keeps what it had.
#include "LineReader.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#if TARVO_HAVE_LIBEDIT
#include <editline/readline.h>
#endif

namespace tarvohost {

namespace {

constexpr int kHistoryLines = 1000;

bool Blank(const std::string& line) { return line.find_first_not_of(" \t\r") == std::string::npos; }

}  // namespace

std::string DefaultHistoryFile() {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return {};
    std::string folder = home;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder + "/.tarvo_host_history";
}

#if TARVO_HAVE_LIBEDIT

LineReader::LineReader(std::string historyFile) : historyFile_(std::move(historyFile)) {
    using_history();
    stifle_history(kHistoryLines);
    if (!historyFile_.empty()) read_history(historyFile_.c_str());  // none yet is no error
}

LineReader::~LineReader() = default;

std::optional<std::string> LineReader::read(const std::string& prompt) {
    std::cout << std::flush;
    char* got = readline(prompt.c_str());
    if (!got) return std::nullopt;
    std::string line = got;
    std::free(got);
    if (!Blank(line)) {
        add_history(line.c_str());
        if (!historyFile_.empty()) write_history(historyFile_.c_str());  // a history that cannot be kept is no error
    }
    return line;
}

bool LineReader::Edits() { return true; }

#else

LineReader::LineReader(std::string historyFile) : historyFile_(std::move(historyFile)) {}

LineReader::~LineReader() = default;

std::optional<std::string> LineReader::read(const std::string& prompt) {
    std::cout << prompt << std::flush;
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    return line;
}

bool LineReader::Edits() { return false; }

#endif

}  // namespace tarvohost
