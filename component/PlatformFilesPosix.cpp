// POSIX side of finding files: dladdr for loaded code, the passwd entry for the home folder.
#include "component/PlatformFiles.h"

#ifndef _WIN32
#include <dlfcn.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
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

}  // namespace platform
#endif
