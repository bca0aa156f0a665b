// The library's settings: TarvoNative.cfg in the library's folder (else the system's settings
// folder), each key overridable by a TARVO_* environment variable, read once before the
// interpreter starts.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#ifndef TARVO_SYSTEM_SETTINGS_DIR
#define TARVO_SYSTEM_SETTINGS_DIR "/etc/tarvonative"
#endif

namespace settings {

inline constexpr char kFileName[] = "TarvoNative.cfg";
inline constexpr char kSection[] = "TarvoNative";
inline constexpr char kVariablePrefix[] = "TARVO_";

// The keys, in the order of the example file.
enum class Key { Python, Path, SafePath, Log, LogMaxBytes, DebugPort, DebugWait, Reload, CallTimeout };
inline constexpr std::size_t kKeyCount = 9;
inline constexpr Key kKeys[kKeyCount] = {Key::Python,    Key::Path,        Key::SafePath,
                                         Key::Log,       Key::LogMaxBytes, Key::DebugPort,
                                         Key::DebugWait, Key::Reload,      Key::CallTimeout};

const char* KeyName(Key key);       // "log_max_bytes"
std::string VariableName(Key key);  // "TARVO_LOG_MAX_BYTES"

// Where a key's value came from.
struct Origin {
    enum class Kind { Default, File, Environment };
    Kind kind = Kind::Default;
    std::string file;      // Kind::File: the settings file
    int line = 0;          // Kind::File: counted from 1
    std::string variable;  // Kind::Environment: the variable's name

    // "default", "/opt/tarvo/lib/TarvoNative.cfg:7", "TARVO_LOG".
    std::string Text() const;
};

// A key's text as it was given (trimmed), or its default's text, and where it came from.
struct Setting {
    std::string text;
    Origin origin;
};

struct Settings {
    std::string file;       // the settings file looked for; empty when the library's folder is unknown
    bool fileRead = false;  // false: there was no such file
    std::array<Setting, kKeyCount> given;

    // The checked values. Paths are absolute: a relative one is taken from the settings file's
    // folder when the file gave it, from the working folder when the environment did; a
    // leading ~ is the home folder. An empty text stands for the key's default.
    std::string python;             // empty: the installation that matches the embedded library
    std::vector<std::string> path;  // module folders to put after the working folder, in order
    bool safePath = false;          // true: the working folder stays off sys.path
    std::string log;                // the log file
    long long logMaxBytes = 10485760;
    int debugPort = 0;       // 0: no debugger
    bool debugWait = false;  // true: the first call from the host waits until an IDE has attached
    bool reload = false;
    double callTimeout = 0;  // seconds a host call may take; 0: no deadline

    const Setting& operator[](Key key) const { return given[static_cast<std::size_t>(key)]; }
    // The checked value of `key` as text (path joined with ':', no debug port as "").
    std::string ValueText(Key key) const;
    // One line per key, "key = value  (origin)", for a diagnosis.
    std::string Describe() const;
    // "TarvoNative: <origin>: <key>: <reason>", or "TarvoNative: TARVO_<KEY>: <reason>" for a
    // variable: the one line that reports a bad value of `key`.
    std::string ErrorAbout(Key key, const std::string& reason) const;
};

// A value, or the one line (no newline) that says why there is none.
template <class T>
struct Outcome {
    T value{};
    std::string error;  // empty: `value` holds

    bool ok() const { return error.empty(); }
};

// What a function that must not throw answers when an allocation failed on its way.
template <class T>
Outcome<T> OutOfMemory() noexcept {
    Outcome<T> out;  // empty strings and vectors allocate nothing
    try {
        out.error = "TarvoNative: out of memory while preparing the interpreter's start";
    } catch (...) {
        out.error.push_back('?');  // fits the string's own storage: nothing to allocate
    }
    return out;
}

// Looks up an environment variable: nullopt when it is not set.
using Environment = std::function<std::optional<std::string>(const std::string& name)>;

// Everything the settings are made of, so that making them touches nothing else.
struct Inputs {
    std::string file;                 // the settings file's absolute path (empty: none looked for)
    std::optional<std::string> text;  // its contents; nullopt: there is no such file
    Environment environment;          // may be empty: no variables
    std::string home;                 // what a leading ~ stands for; empty: ~ is kept
    std::string workingFolder;        // what relative paths from the environment are taken from
};

// Parses the file, lets the environment override it, checks every value. The first fault, in
// file order and then key order, is the error. Never throws.
Outcome<Settings> Parse(const Inputs& inputs) noexcept;

// Reads `folder`/TarvoNative.cfg if it exists, with `environment` and this process's home and
// working folders. An empty folder reads no file. Never throws.
Outcome<Settings> LoadFrom(const std::string& folder, const Environment& environment) noexcept;

// The folder whose TarvoNative.cfg is read: `libraryFolder` when the file is there (a link to
// nowhere included, which is then reported), else `systemFolder` when it has one, else
// `libraryFolder` (no file: the defaults). The one beside the library wins.
// Inline: tarvo-host's doctor, which does not link the library, says which file it reads.
inline std::string SettingsFolder(const std::string& libraryFolder, const std::string& systemFolder) {
    auto present = [](const std::string& folder) {
        std::error_code code;
        return !folder.empty() && std::filesystem::exists(
                                      std::filesystem::symlink_status(std::filesystem::path(folder) / kFileName, code));
    };
    if (present(libraryFolder) || !present(systemFolder)) return libraryFolder;
    return systemFolder;
}

// The system's settings folder, for a library that has no settings file beside it.
inline constexpr char kSystemFolder[] = TARVO_SYSTEM_SETTINGS_DIR;

// The library's settings: the file in the folder of the library that holds this code, or else
// the system's (SettingsFolder), and the process environment. Never throws.
Outcome<Settings> Load() noexcept;

// This process's environment, for LoadFrom.
std::optional<std::string> ProcessVariable(const std::string& name);

// The folder of the library (or program) that holds this code; empty when unknown.
std::string LibraryFolder();

}  // namespace settings
