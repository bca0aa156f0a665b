// Platform specifics of finding files: where loaded code lives, and the account's home folder.
#pragma once

#include <string>

namespace platform {

// The file (library or program) that holds the code at `address`, as the loader named it and
// made absolute; empty when the loader cannot tell.
std::string FileOfLoadedCode(const void* address);

// The home folder that the user database gives for this process's account; empty when none.
// For a leading ~ when HOME is not set, as Python's os.path.expanduser does.
std::string AccountHomeFolder();

}  // namespace platform
