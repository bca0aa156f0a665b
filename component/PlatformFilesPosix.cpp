// POSIX side of finding and reading files: dladdr for loaded code, the passwd entry for the home
// folder, open without waiting and fstat for a small regular file.
#include "component/PlatformFiles.h"

#ifndef _WIN32
#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <utility>
#include <vector>

namespace platform {

std::string FileOfLoadedCode(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0') return {};
    // The loader keeps the name it was given, which may be relative to the working folder of
    // the moment of loading; links are not followed: the folder is the one the host chose.
    std::error_code error;
    std::filesystem::path file = std::filesystem::absolute(info.dli_fname, error);
    return error ? std::string() : file.lexically_normal().string();
}

std::string AccountHomeFolder() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr)
        return {};
    return found->pw_dir;
}

namespace {

// Closes the descriptor it holds on every way out.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

SmallFile ReadSmallRegularFile(const std::string& path, std::size_t limit, std::string* text, std::string* why) {
    // O_NONBLOCK: opening a FIFO that nobody writes, or some devices, would wait otherwise.
    const Descriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) {
        const int error = errno;
        struct stat link {};
        if (error == ENOENT) return lstat(path.c_str(), &link) == 0 ? SmallFile::DanglingLink : SmallFile::Missing;
        if (error == EISDIR) return SmallFile::Folder;
        *why = std::strerror(error);
        return SmallFile::Unreadable;
    }
    struct stat st {};
    if (fstat(file.get(), &st) != 0) {
        *why = std::strerror(errno);
        return SmallFile::Unreadable;
    }
    if (S_ISDIR(st.st_mode)) return SmallFile::Folder;
    if (!S_ISREG(st.st_mode)) return SmallFile::NotRegular;
    if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > limit) return SmallFile::TooLarge;
    std::string read;
    char buffer[8192];
    while (true) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *why = std::strerror(errno);
            return SmallFile::Unreadable;
        }
        if (n == 0) break;
        // A file that grew since fstat is held to the same limit.
        if (read.size() + static_cast<std::size_t>(n) > limit) return SmallFile::TooLarge;
        read.append(buffer, static_cast<std::size_t>(n));
    }
    *text = std::move(read);
    return SmallFile::Read;
}

}  // namespace platform
#endif
