// The settings store of Read/Write as a text file: one value a line, name, type and value
// separated by tabs.
#pragma once

#include <string>

#include "RecordingAddInDefBase.h"

namespace tarvohost {

// Puts the file's values into the store. A missing file is an empty store. False with a
// reason (naming the line) when the file cannot be read or a line is malformed.
bool LoadSettings(const std::string& path, RecordingAddInDefBase& store, std::string& why);

// Writes every value of the store, replacing the file in one step.
bool SaveSettings(const std::string& path, const RecordingAddInDefBase& store, std::string& why);

}  // namespace tarvohost
