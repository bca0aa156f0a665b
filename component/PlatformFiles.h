// Platform specifics of finding and reading files: where loaded code lives, the account's home
// folder, a small regular file read without waiting.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// The file (library or program) that holds the code at `address`, as the loader named it and
// made absolute; empty when the loader cannot tell.
std::string FileOfLoadedCode(const void* address);

// The home folder that the user database gives for this process's account; empty when none.
// For a leading ~ when HOME is not set, as Python's os.path.expanduser does.
std::string AccountHomeFolder();

// What became of reading a file that must be a regular file of at most a given size.
enum class SmallFile { Read, Missing, DanglingLink, Folder, NotRegular, TooLarge, Unreadable };

// Reads `path` into *text when it is a regular file (links followed) of at most `limit` bytes.
// Never waits: a FIFO or a device is told apart before anything is read from it. On Unreadable,
// *why says why (the system's text).
SmallFile ReadSmallRegularFile(const std::string& path, std::size_t limit, std::string* text, std::string* why);

}  // namespace platform
