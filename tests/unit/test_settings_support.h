// Helpers of the settings tests: throw-away folders and files, placeholders in expected texts.
#pragma once

#include <filesystem>

#include "../support/TestFiles.h"

namespace settings_test {

namespace fs = std::filesystem;

using test_files::Fill;
using test_files::TempFolder;
using test_files::WriteFile;

}  // namespace settings_test
