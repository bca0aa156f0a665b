// The terminal's statements for tarvo-host: line editing and a history kept between sessions
// (libedit, Debian's libedit-dev), or plain lines where it was not built in.
#pragma once

#include <optional>
#include <string>

namespace tarvohost {

class LineReader {
public:
    // `historyFile` empty: no history is read or kept.
    explicit LineReader(std::string historyFile);
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next line without its end, after showing `prompt`; nullopt at the end of input.
    // A line that is not blank goes into the history (and its file) as read.
    std::optional<std::string> read(const std::string& prompt);

    // Whether lines are edited here (false: plain reading, no history).
    static bool Edits();

private:
    std::string historyFile_;
};

// ~/.tarvo_host_history, or empty when HOME names no absolute folder.
std::string DefaultHistoryFile();

}  // namespace tarvohost
