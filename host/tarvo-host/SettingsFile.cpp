// Loading and saving the settings store as "name<TAB>TYPE<TAB>value" lines.
#include "SettingsFile.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>

#include "HostText.h"
#include "ScriptValues.h"
#include "TrackingMemoryManager.h"
#include "Variants.h"

namespace tarvohost {

namespace {

// Keeps raw tabs and line ends out of names and PWSTR values, because LoadSettings splits the file
// at line ends and each line at tabs. The backslash is doubled so that Unescape can tell the two
// cases apart: a tab is written as \t, a backslash followed by the letter t as \\t.
std::string Escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

// Reverses Escape and refuses a backslash followed by anything Escape does not write. On false,
// out holds the part decoded so far and must not be used.
bool Unescape(const std::string& s, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            out += s[i];
            continue;
        }
        // Moves on to the character after the backslash; a text that ends in a lone backslash has
        // none and is malformed.
        if (++i == s.size()) return false;
        switch (s[i]) {
        case '\\': out += '\\'; break;
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        default: return false;
        }
    }
    return true;
}

// Reads the digits two at a time, so "4a" gives the byte 74. An odd number of digits is refused,
// and an empty text gives no bytes.
bool Unhex(const std::string& s, std::string& out) {
    if (s.size() % 2) return false;
    out.clear();
    for (std::size_t i = 0; i < s.size(); i += 2) {
        unsigned v = 0;
        const auto r = std::from_chars(s.data() + i, s.data() + i + 2, v, 16);
        // Both characters must have been used: "4g" parses as 4 but stops at the g, which the
        // pointer comparison catches.
        if (r.ec != std::errc() || r.ptr != s.data() + i + 2) return false;
        out += static_cast<char>(v);
    }
    return true;
}

// The whole text must be one number that fits T: "12x" stops early and "3000000000" is out of
// range for an int32_t, so both are refused. from_chars takes no leading spaces and ignores the
// locale.
template <typename T>
bool Number(const std::string& s, T& v) {
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size() && !s.empty();
}

// The line's value as a record; buffers from `alloc`.
bool ToRecord(const std::string& type, const std::string& text, TrackingMemoryManager& alloc, tVariant& out) {
    if (type == "EMPTY") {
        out = MakeEmpty();
        // The value field must be there but empty; out is already set even when the answer is
        // false.
        return text.empty();
    }
    if (type == "BOOL") {
        out = MakeBool(text == "true");
        return text == "true" || text == "false";
    }
    if (type == "I4") {
        int32_t v = 0;
        if (!Number(text, v)) return false;
        out = MakeI4(v);
        return true;
    }
    if (type == "R8") {
        double v = 0;
        if (!Number(text, v)) return false;
        out = MakeR8(v);
        return true;
    }
    if (type == "PWSTR") {
        std::string s;
        if (!Unescape(text, s)) return false;
        out = MakeString(alloc, s);
        return true;
    }
    if (type == "BLOB" || type == "PSTR") {
        std::string bytes;
        if (!Unhex(text, bytes)) return false;
        out = type == "BLOB" ? MakeBlob(alloc, bytes) : MakePstr(alloc, bytes);
        return true;
    }
    if (type == "TM") {
        // Read wide: every int a field can hold comes back, and a number no field holds is refused.
        long long n[6];
        char tail;
        // The %c after the sixth number catches trailing text. A complete time gives 6, a shorter
        // one gives less, and a time with anything behind it gives 7.
        if (std::sscanf(text.c_str(), "%lld-%lld-%lld %lld:%lld:%lld%c", &n[0], &n[1], &n[2], &n[3], &n[4], &n[5],
                        &tail) != 6)
            return false;
        struct tm t {};
        int* const fields[6] = {&t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min, &t.tm_sec};
        // The text "2024-01-15 ..." gives n[0] = 2024 and n[1] = 1, stored as tm_year 124 and
        // tm_mon 0.
        const long long offsets[6] = {1900, 1, 0, 0, 0, 0};  // as CalendarText shows year and month
        for (int i = 0; i < 6; ++i) {
            // The offsets are long long, so the sum is made wide and cannot overflow int. The
            // highest year accepted is 2147483647 + 1900 = 2147485547, which is stored as the
            // largest int.
            const long long lowest = std::numeric_limits<int>::min() + offsets[i];
            const long long highest = std::numeric_limits<int>::max() + offsets[i];
            if (n[i] < lowest || n[i] > highest) return false;
            *fields[i] = static_cast<int>(n[i] - offsets[i]);
        }
        out = MakeTm(t);
        return true;
    }
    if (type == "CLSID") {
        out = MakeGuid(text);
        // Writing the GUID back and comparing refuses every spelling that differs from the one
        // GuidText gives, malformed text included.
        return GuidText(out.IDVal) == text;
    }
    return false;
}

// The value's line text after the name, or "" for a type the file does not keep.
std::string ToText(const HostValue& v) {
    const tVariant& s = v.scalar;
    char buf[64];
    switch (v.vt) {
    case VTYPE_EMPTY: return "EMPTY\t";
    case VTYPE_BOOL: return std::string("BOOL\t") + (s.bVal ? "true" : "false");
    case VTYPE_I4: return "I4\t" + std::to_string(s.lVal);
    case VTYPE_R8: {
        // to_chars without a precision writes the shortest digits that read back as the same
        // double, so Number restores the exact value.
        const auto r = std::to_chars(buf, buf + sizeof buf, s.dblVal);
        return "R8\t" + std::string(buf, r.ptr);
    }
    case VTYPE_PWSTR: return "PWSTR\t" + Escape(v.utf8());
    case VTYPE_BLOB: return "BLOB\t" + Hex(v.bytes);
    case VTYPE_PSTR: return "PSTR\t" + Hex(v.bytes);
    case VTYPE_TM: return "TM\t" + CalendarText(s.tmVal);
    case VTYPE_CLSID: return "CLSID\t" + GuidText(s.IDVal);
    default: return "";
    }
}

}  // namespace

// Each line goes through Unescape for its name and ToRecord for its value before it reaches the
// store. Loading stops at the first malformed line, and the values of the lines before it stay in
// the store.
bool LoadSettings(const std::string& path, RecordingAddInDefBase& store, std::string& why) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return true;  // no file yet: an empty store
    TrackingMemoryManager scratch;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const std::size_t t1 = line.find('\t');
        // Without a first tab t2 is npos as well, so testing t2 alone covers both. Tabs after the
        // second belong to the value.
        const std::size_t t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
        std::string name;
        tVariant record = MakeEmpty();
        const bool ok = t2 != std::string::npos && Unescape(line.substr(0, t1), name) &&
                        ToRecord(line.substr(t1 + 1, t2 - t1 - 1), line.substr(t2 + 1), scratch, record);
        if (ok) store.putSetting(name, record);
        // Runs for good and bad lines alike, so the buffers go back to scratch each time. The
        // store must therefore not keep pointers into the record.
        FreeVariant(scratch, record);
        if (!ok) {
            why = path + ":" + std::to_string(number) + ": expected name<TAB>TYPE<TAB>value";
            return false;
        }
    }
    return true;
}

bool SaveSettings(const std::string& path, const RecordingAddInDefBase& store, std::string& why) {
    std::ostringstream text;
    text << "# tarvo-host settings store: name<TAB>type<TAB>value\n";
    for (const std::string& name : store.settingNames()) {
        const auto value = store.setting(name);
        if (!value) continue;
        const std::string rest = ToText(*value);
        // A type without a text form leaves a comment line, which LoadSettings skips, so the value
        // is gone after the next load.
        if (rest.empty())
            text << "# " << Escape(name) << ": a value of type " << TypeName(value->vt) << " is not kept\n";
        else
            text << Escape(name) << '\t' << rest << '\n';
    }
    // The text goes to a second file in the same folder first, so a failed write leaves the old
    // settings untouched.
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text.str();
        // A failed open also ends here, since the stream keeps its error state. The enclosing
        // block closes the file before it is renamed.
        if (!out.flush()) {
            why = "cannot write " + temporary;
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        why = "cannot replace " + path;
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace tarvohost
