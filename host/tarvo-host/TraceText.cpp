// Trace formatting of values.
#include "TraceText.h"

#include <charconv>
#include <cstdio>

namespace tarvohost {

namespace {

// Gives the shortest digits that read back as the same double: 0.1 stays "0.1" and 42.0 becomes
// "42". The 64 bytes are more than the longest such text needs, so the result code is not tested.
std::string Real(double d) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
}

}  // namespace

std::string Quoted(const std::string& utf8) {
    std::string out = "\"";
    for (char c : utf8) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            // char may be signed, so without the cast the bytes of non-ASCII characters would
            // count as negative and be escaped. They pass through unchanged instead.
            if (static_cast<unsigned char>(c) < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(c));
                out += buf;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

std::string TraceValue(const HostValue& v) {
    switch (v.vt) {
    // The float is widened first, so an R4 of 0.1 shows as 0.10000000149011612.
    case VTYPE_R4: return "R4 " + Real(v.scalar.fltVal);
    case VTYPE_R8: return "R8 " + Real(v.scalar.dblVal);
    case VTYPE_DATE: return "DATE " + Real(v.scalar.dblVal);
    case VTYPE_PWSTR: return v.nullPointer ? "PWSTR null" : "PWSTR " + Quoted(v.utf8());
    default: return v.describe();
    }
}

std::string TraceValue(const tVariant& v) { return TraceValue(CopyVariant(v)); }

}  // namespace tarvohost
