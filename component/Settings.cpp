// The library's settings: parsing TarvoNative.cfg, the TARVO_* overrides, the checks of each value.
#include "component/Settings.h"

#include "component/PlatformFiles.h"
#include "component/SettingsText.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

namespace settings {

namespace {

namespace fs = std::filesystem;

constexpr const char* kNames[kKeyCount] = {"python",     "path",       "safe_path", "log",         "log_max_bytes",
                                           "debug_port", "debug_wait", "reload",    "call_timeout"};
// As the library behaved before it had settings: the log in the home folder, rotated at 10 MB.
constexpr const char* kDefaults[kKeyCount] = {"", "", "0", "~/tarvonative.log", "10485760", "", "0", "0", "0"};

// Far more than a settings file of every key with long paths and comments needs.
constexpr std::size_t kMaxFileBytes = 1024 * 1024;

#ifdef _WIN32
// A Windows path may hold ':' after its drive letter, so ':' cannot split the list there.
constexpr char kPathSeparator = ';';
#else
constexpr char kPathSeparator = ':';
#endif

std::size_t Index(Key key) { return static_cast<std::size_t>(key); }

// Keys are matched without regard to case, as Python's configparser does.
std::optional<Key> FindKey(std::string_view name) {
    for (Key key : kKeys) {
        const char* known = kNames[Index(key)];
        // Equal lengths keep known[i] inside the table's string for every i below.
        if (name.size() != std::strlen(known)) continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i) {
            char c = name[i];
            // Only A to Z are folded, by arithmetic, so the result does not hang on the process
            // locale.
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            same = c == known[i];
        }
        if (same) return key;
    }
    return std::nullopt;
}

std::string KnownKeys() {
    std::string list;
    for (Key key : kKeys) list += (list.empty() ? "" : ", ") + std::string(kNames[Index(key)]);
    return list;
}

std::string FileError(const std::string& file, int line, const std::string& what) {
    return std::string("TarvoNative: ") + file + ":" + std::to_string(line) + ": " + what;
}

// A key = value line of the file, kept until the environment has had its say.
struct FileEntry {
    int line = 0;
    std::string value;
};
using FileEntries = std::array<std::optional<FileEntry>, kKeyCount>;

// One [TarvoNative] section of key = value lines; whole-line comments start with ';' or '#'.
// A value is everything after the first '=', so paths may hold ';', '#' and '='.
std::string ParseFile(const std::string& file, std::string_view text, FileEntries& entries) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a byte order mark from a Windows editor
    bool inSection = false;
    int number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = Trim(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++number;
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[' && line.back() == ']') {
            const std::string_view name = Trim(line.substr(1, line.size() - 2));
            const std::string header = "[" + std::string(name) + "]";
            if (inSection)
                return FileError(file, number, header + ": a second section (the file has one, [" + kSection + "])");
            if (name != kSection)
                return FileError(file, number, header + ": unknown section (the file has one, [" + kSection + "])");
            inSection = true;
            continue;
        }
        const std::size_t equals = line.find('=');
        // No key holds one, and the line could not be shown whole; a value's is told with its key.
        if (line.substr(0, equals).find('\0') != std::string_view::npos)
            return FileError(file, number, "a NUL byte outside a value");
        const std::string_view name = equals == std::string_view::npos ? std::string_view()
                                                                       : Trim(line.substr(0, equals));
        if (name.empty()) return FileError(file, number, Quote(line) + ": not a key = value line");
        const std::string keyText(name);
        if (!inSection) return FileError(file, number, keyText + ": outside the [" + kSection + "] section");
        const std::optional<Key> key = FindKey(name);
        if (!key) return FileError(file, number, keyText + ": unknown key (the keys are " + KnownKeys() + ")");
        std::optional<FileEntry>& entry = entries[Index(*key)];
        if (entry)
            return FileError(file, number,
                             keyText + ": given twice (first on line " + std::to_string(entry->line) + ")");
        entry = FileEntry{number, std::string(Trim(line.substr(equals + 1)))};
    }
    return {};
}

// ~ and ~/... are the home folder; a relative path is taken from the folder of the file that
// gave it, or from the working folder for a variable or a default.
std::string MakePath(std::string_view text, const Origin& origin, const Inputs& inputs) {
    std::string s(text);
    // Just the '~' is cut: with home /home/u, "~/x" becomes "/home/u//x" and the normalising below
    // drops the doubled slash. "~bob" is not expanded and counts as a relative path, as does any
    // "~" when home is empty.
    if (!inputs.home.empty() && (s == "~" || s.compare(0, 2, "~/") == 0)) s = inputs.home + "/" + s.substr(1);
    fs::path path(s);
    if (path.is_relative()) {
        const fs::path base = origin.kind == Origin::Kind::File ? fs::path(origin.file).parent_path()
                                                                : fs::path(inputs.workingFolder);
        path = base / path;
    }
    // Works on the text alone: the path need not exist and links are not followed.
    path = path.lexically_normal();
    // A path that ends in a slash has an empty file name. The second test leaves the bare root "/"
    // as it is, since it has no part to strip.
    if (!path.has_filename() && path.has_relative_path())
        path = path.parent_path();  // "/a/b/" is "/a/b", as Python has it
    return path.string();
}

enum class Whole { Ok, NotWhole, TooLarge };

// Decimal digits only: no sign, no spaces, no unit.
Whole ParseWhole(std::string_view s, unsigned long long limit, unsigned long long* out) {
    // Nothing is written to *out for NotWhole, here or in the loop.
    if (s.empty()) return Whole::NotWhole;
    unsigned long long value = 0;
    bool tooLarge = false;
    for (char c : s) {
        if (c < '0' || c > '9') return Whole::NotWhole;
        const unsigned digit = static_cast<unsigned>(c - '0');
        // Tests value * 10 + digit > limit without overflowing. With limit 65535 and value 6553,
        // digit 5 gives 65530 / 10 = 6553 and is accepted; digit 6 gives 65529 / 10 = 6552 and is
        // too large. The limit must be at least 9, or the subtraction could wrap. The scan goes on
        // afterwards so that a later non-digit still yields NotWhole.
        if (value > (limit - digit) / 10)
            tooLarge = true;
        else
            value = value * 10 + digit;
    }
    *out = value;
    // With TooLarge, *out holds a leftover partial number that callers must not use.
    return tooLarge ? Whole::TooLarge : Whole::Ok;
}

// Seconds as decimal digits with at most one point ("30", "0.5"), at most a day; the reason when
// the text is not that, or empty. Read without the locale, which may want a comma.
std::string ParseSeconds(std::string_view text, double* out) {
    const std::string why = Quote(text) + " is not a number of seconds (such as 30 or 0.5; 0: no deadline)";
    double whole = 0, scale = 0;
    bool digits = false;
    for (char c : text) {
        if (c == '.' && scale == 0) {
            scale = 1;
        } else if (c >= '0' && c <= '9') {
            digits = true;
            if (scale == 0) {
                whole = whole * 10 + (c - '0');
            } else {
                scale /= 10;
                whole += (c - '0') * scale;
            }
            if (whole > 86400) return Quote(text) + " is too long a deadline (at most 86400 seconds)";
        } else {
            return why;
        }
    }
    if (!digits) return why;
    *out = whole;
    return {};
}

// The reason `text` is no 1 or 0, or empty.
std::string ParseSwitch(std::string_view text, bool* out) {
    if (text == "1" || text == "0") {
        *out = text == "1";
        return {};
    }
    return Quote(text) + " is not 1 or 0";
}

// Fills the checked value of `key` from its setting; the reason when it is bad.
std::string Check(Key key, const Inputs& inputs, Settings& s) {
    const Setting& given = s[key];
    std::string_view text = given.text;
    if (text.empty()) text = kDefaults[Index(key)];
    switch (key) {
    case Key::Python: s.python = text.empty() ? std::string() : MakePath(text, given.origin, inputs); return {};
    case Key::Path:
        s.path.clear();
        while (!text.empty()) {
            const std::size_t end = text.find(kPathSeparator);
            const std::string_view folder = Trim(text.substr(0, end));
            text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
            if (!folder.empty()) s.path.push_back(MakePath(folder, given.origin, inputs));
        }
        return {};
    case Key::SafePath: return ParseSwitch(text, &s.safePath);
    case Key::Reload: return ParseSwitch(text, &s.reload);
    case Key::DebugWait: return ParseSwitch(text, &s.debugWait);
    case Key::CallTimeout: return ParseSeconds(text, &s.callTimeout);
    case Key::Log: s.log = MakePath(text, given.origin, inputs); return {};
    case Key::LogMaxBytes: {
        unsigned long long value = 0;
        const Whole parsed = ParseWhole(text, LLONG_MAX, &value);
        if (parsed == Whole::TooLarge) return Quote(text) + " is too large (at most " + std::to_string(LLONG_MAX) + ")";
        if (parsed != Whole::Ok || value == 0) return Quote(text) + " is not a positive whole number";
        s.logMaxBytes = static_cast<long long>(value);
        return {};
    }
    case Key::DebugPort: {
        if (text.empty()) {
            s.debugPort = 0;
            return {};
        }
        unsigned long long value = 0;
        if (ParseWhole(text, 65535, &value) != Whole::Ok || value == 0)
            return Quote(text) + " is not a port number (1 to 65535)";
        s.debugPort = static_cast<int>(value);
        return {};
    }
    }
    return {};
}

// The value returned beside the error is a fresh Settings, so nothing parsed or checked so far
// reaches the caller.
Outcome<Settings> Fail(std::string error) {
    Outcome<Settings> out;
    out.error = std::move(error);
    return out;
}

Outcome<Settings> ParseOrThrow(const Inputs& inputs) {
    Outcome<Settings> out;
    Settings& s = out.value;
    s.file = inputs.file;
    s.fileRead = inputs.text.has_value();

    FileEntries entries;
    if (inputs.text) {
        std::string error = ParseFile(inputs.file, *inputs.text, entries);
        if (!error.empty()) return Fail(std::move(error));
    }
    for (Key key : kKeys) {
        Setting& setting = s.given[Index(key)];
        setting = Setting{kDefaults[Index(key)], Origin{}};
        if (const std::optional<FileEntry>& entry = entries[Index(key)])
            setting = Setting{entry->value, Origin{Origin::Kind::File, inputs.file, entry->line, {}}};
        const std::string variable = VariableName(key);
        if (inputs.environment) {
            if (std::optional<std::string> value = inputs.environment(variable))
                setting = Setting{std::string(Trim(*value)), Origin{Origin::Kind::Environment, {}, 0, variable}};
        }
    }
    for (Key key : kKeys) {
        // A path would end at it when handed to the system, and Python refuses it.
        if (s[key].text.find('\0') != std::string::npos) return Fail(s.ErrorAbout(key, "the value holds a NUL byte"));
        const std::string reason = Check(key, inputs, s);
        if (!reason.empty()) return Fail(s.ErrorAbout(key, reason));
    }
    return out;
}

// The file's contents; nullopt when there is no file; the error line when it cannot be read. A
// settings file is a regular file of at most kMaxFileBytes: a FIFO would hang the host's start,
// and a link to a device such as /dev/zero would read without end.
std::optional<std::string> ReadFile(const std::string& file, std::string* error) {
    std::string text, why;
    switch (platform::ReadSmallRegularFile(file, kMaxFileBytes, &text, &why)) {
    case platform::SmallFile::Read: return text;
    case platform::SmallFile::Missing: return std::nullopt;
    case platform::SmallFile::DanglingLink: {
        std::error_code code;
        const fs::path target = fs::read_symlink(file, code);
        *error = "TarvoNative: " + file + ": is a link to " + (code ? std::string("a file") : Quote(target.string())) +
                 ", which does not exist";
        break;
    }
    case platform::SmallFile::Folder: *error = "TarvoNative: " + file + ": is a folder, not a settings file"; break;
    case platform::SmallFile::NotRegular:
        *error = "TarvoNative: " + file + ": is not a regular file (a FIFO, a device or a socket), not a settings file";
        break;
    case platform::SmallFile::TooLarge:
        *error = "TarvoNative: " + file + ": is larger than " + std::to_string(kMaxFileBytes) +
                 " bytes, too large for a settings file";
        break;
    case platform::SmallFile::Unreadable: *error = "TarvoNative: " + file + ": cannot be read (" + why + ")"; break;
    }
    return std::nullopt;
}

}  // namespace

const char* KeyName(Key key) { return kNames[Index(key)]; }

std::string VariableName(Key key) {
    std::string name = kVariablePrefix;
    // Characters outside a to z, here the underscores, pass unchanged: "safe_path" gives
    // "TARVO_SAFE_PATH".
    for (const char* c = kNames[Index(key)]; *c; ++c)
        name += (*c >= 'a' && *c <= 'z') ? static_cast<char>(*c - 'a' + 'A') : *c;
    return name;
}

std::string Origin::Text() const {
    switch (kind) {
    case Kind::File: return file + ":" + std::to_string(line);
    case Kind::Environment: return variable;
    case Kind::Default: break;
    }
    return "default";
}

std::string Settings::ValueText(Key key) const {
    switch (key) {
    case Key::Python: return python;
    case Key::Path: {
        std::string joined;
        for (const std::string& folder : path)
            joined += (joined.empty() ? "" : std::string(1, kPathSeparator)) + folder;
        return joined;
    }
    case Key::SafePath: return safePath ? "1" : "0";
    case Key::Log: return log;
    case Key::LogMaxBytes: return std::to_string(logMaxBytes);
    case Key::DebugPort: return debugPort == 0 ? std::string() : std::to_string(debugPort);
    case Key::Reload: return reload ? "1" : "0";
    case Key::DebugWait: return debugWait ? "1" : "0";
    case Key::CallTimeout: {
        char text[32];
        std::snprintf(text, sizeof text, "%g", callTimeout);
        return text;
    }
    }
    return {};
}

std::string Settings::Describe() const {
    std::string text = "settings file: " +
                       (file.empty() ? std::string("none (the library's folder is unknown)")
                                     : file + (fileRead ? "" : " (not present)")) +
                       "\n";
    for (Key key : kKeys)
        text += std::string(KeyName(key)) + " = " + ValueText(key) + "  (" + (*this)[key].origin.Text() + ")\n";
    return text;
}

std::string Settings::ErrorAbout(Key key, const std::string& reason) const {
    const Origin& origin = (*this)[key].origin;
    // The variable's name already identifies the key, so the key is not repeated. A default has no
    // place to name, so only the key is given.
    if (origin.kind == Origin::Kind::Environment) return "TarvoNative: " + origin.variable + ": " + reason;
    const std::string where = origin.kind == Origin::Kind::File ? origin.Text() + ": " : std::string();
    return "TarvoNative: " + where + KeyName(key) + ": " + reason;
}

Outcome<Settings> Parse(const Inputs& inputs) noexcept {
    // An exception leaving a noexcept function would end the process, so it is turned into an
    // error here.
    try {
        return ParseOrThrow(inputs);
    } catch (...) {
        return OutOfMemory<Settings>();  // only an allocation can fail here
    }
}

std::optional<std::string> ProcessVariable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    // Copied at once, because a later change to the environment may invalidate getenv's pointer.
    return std::string(value);
}

std::string LibraryFolder() {
    // The function's own address identifies the module it was loaded from, which for a shared
    // library is not the running program.
    const std::string file = platform::FileOfLoadedCode(reinterpret_cast<const void*>(&LibraryFolder));
    return file.empty() ? std::string() : fs::path(file).parent_path().string();
}

Outcome<Settings> LoadFrom(const std::string& folder, const Environment& environment) noexcept {
    try {
        Inputs inputs;
        inputs.environment = environment;
        std::optional<std::string> home = environment ? environment("HOME") : std::nullopt;
        // An unset or empty HOME falls back to the account's home folder.
        inputs.home = home && !home->empty() ? *home : platform::AccountHomeFolder();
        std::error_code code;
        // The error_code overload yields an empty path on failure where the other would throw.
        inputs.workingFolder = fs::current_path(code).string();
        if (!folder.empty()) {
            inputs.file = (fs::path(folder) / kFileName).lexically_normal().string();
            std::string error;
            inputs.text = ReadFile(inputs.file, &error);
            // A file that exists but cannot be read stops the load; a missing one goes on with
            // variables and defaults.
            if (!error.empty()) return Fail(std::move(error));
        }
        return Parse(inputs);
    } catch (...) {
        return OutOfMemory<Settings>();
    }
}

Outcome<Settings> Load() noexcept {
    try {
        return LoadFrom(SettingsFolder(LibraryFolder(), kSystemFolder), ProcessVariable);
    } catch (...) {
        return OutOfMemory<Settings>();
    }
}

}  // namespace settings
