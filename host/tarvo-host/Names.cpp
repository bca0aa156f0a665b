// Case folding of identifiers and the table of keywords in both languages.
#include "Names.h"

#include <cstdint>

#include "HostText.h"

namespace tarvohost {

// Matches identifiers to keywords without regard to letter case, in English or Russian. KeywordOf
// folds the identifier through FoldCase, then scans one table in which both spellings of a keyword
// lead to the same enum value. KeywordName goes the other way and gives the English spelling only,
// for use in messages.
std::string FoldCase(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        char32_t c = DecodeUtf8Char(utf8, i);
        // The three ranges don't overlap, so a character is shifted at most once: А (0x0410) +
        // 0x20 gives а (0x0430), while Ё (0x0401) + 0x50 gives ё (0x0451).
        if (c >= U'A' && c <= U'Z')
            c += 0x20;
        else if (c >= 0x0410 && c <= 0x042F)  // А..Я
            c += 0x20;
        else if (c >= 0x0400 && c <= 0x040F)  // Ѐ..Џ, Ё among them
            c += 0x50;
        AppendUtf8Char(out, c);
    }
    return out;
}

namespace {

// The spelling must already be in the form FoldCase returns, since KeywordOf compares it byte for
// byte; an entry with a capital letter would never match.
struct KeywordSpelling {
    const char* folded;
    Keyword keyword;
};

// Folded spellings; every keyword has an English and a Russian one.
const KeywordSpelling kKeywords[] = {
    {"true", Keyword::True},
    {"истина", Keyword::True},
    {"false", Keyword::False},
    {"ложь", Keyword::False},
    {"undefined", Keyword::Undefined},
    {"неопределено", Keyword::Undefined},
    {"message", Keyword::Message},
    {"сообщить", Keyword::Message},
    {"addin", Keyword::AddIn},
    {"компонента", Keyword::AddIn},
    {"try", Keyword::Try},
    {"попытка", Keyword::Try},
    {"except", Keyword::Except},
    {"исключение", Keyword::Except},
    {"endtry", Keyword::EndTry},
    {"конецпопытки", Keyword::EndTry},
    {"errordescription", Keyword::ErrorDescription},
    {"описаниеошибки", Keyword::ErrorDescription},
};

}  // namespace

Keyword KeywordOf(std::string_view identifier) {
    const std::string folded = FoldCase(identifier);
    for (const auto& k : kKeywords)
        if (folded == k.folded) return k.keyword;
    return Keyword::None;
}

const char* KeywordName(Keyword k) {
    switch (k) {
    case Keyword::True: return "True";
    case Keyword::False: return "False";
    case Keyword::Undefined: return "Undefined";
    case Keyword::Message: return "Message";
    case Keyword::AddIn: return "AddIn";
    case Keyword::Try: return "Try";
    case Keyword::Except: return "Except";
    case Keyword::EndTry: return "EndTry";
    case Keyword::ErrorDescription: return "ErrorDescription";
    case Keyword::None: break;
    }
    return "";
}

}  // namespace tarvohost
