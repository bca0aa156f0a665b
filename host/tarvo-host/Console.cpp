// Line output with flushing, so standard output and standard error interleave in order.
#include "Console.h"

namespace tarvohost {

void Console::line(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    out_ << text << '\n';
    out_.flush();
}

void Console::error(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    out_.flush();
    err_ << text << '\n';
    err_.flush();
}

}  // namespace tarvohost
