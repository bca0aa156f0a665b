// Where tarvo-host writes: messages and trace to one stream, errors to another, line by line.
#pragma once

#include <mutex>
#include <ostream>
#include <string>

namespace tarvohost {

// Thread-safe: Python threads of the component may send messages while a call runs.
class Console {
public:
    Console(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

    // A line of what the host shows (messages, trace), flushed so it reads in order with errors.
    void line(const std::string& text);
    // A line of tarvo-host's own diagnostics.
    void error(const std::string& text);

private:
    std::mutex mutex_;
    std::ostream& out_;
    std::ostream& err_;
};

}  // namespace tarvohost
