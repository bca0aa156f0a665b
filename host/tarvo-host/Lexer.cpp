// The tokenizer: identifiers, numbers, "strings" with "" and |-continued lines, 'dates'.
#include "Lexer.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "HostText.h"

namespace tarvohost {

namespace {

// Splits script text into tokens, each with the position where it starts, and closes the list with
// an End token. Tokenize skips blanks and comments, then chooses the token kind by the next
// character, reading through a Cursor that decodes UTF-8 and keeps line and column in step with
// the offset. Number and date texts are turned into values by NumberLiteral and DateLiteral as
// they are read. The first fault throws SyntaxError, so a caller gets either the whole list or
// none of it.
bool IsIdentStart(char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || c == U'_' ||
           (c >= 0x80 && c != 0xA0 && c != 0xFEFF && c != 0xFFFD);
}

bool IsDigit(char32_t c) { return c >= U'0' && c <= U'9'; }

// The line end is left out on purpose: the skip before a continuing | must not run over an empty
// line. 0xA0 and 0xFEFF are blanks here and are excluded from identifiers.
bool IsBlank(char32_t c) { return c == U' ' || c == U'\t' || c == U'\r' || c == 0xA0 || c == 0xFEFF; }

class Cursor {
public:
    explicit Cursor(std::string_view s) : s_(s) {
        // Editors may start a UTF-8 file with a byte order mark; it is no column of the text.
        if (s_.substr(0, 3) == "\xEF\xBB\xBF") i_ = 3;
    }

    bool atEnd() const { return i_ >= s_.size(); }
    Pos pos() const { return pos_; }

    // Gives 0 at the end, which is neither digit nor letter, so the digit loops in Tokenize stop
    // there without asking atEnd.
    char32_t peek() const {
        if (atEnd()) return 0;
        std::size_t j = i_;
        return DecodeUtf8Char(s_, j);
    }
    char32_t peekNext() const {
        if (atEnd()) return 0;
        std::size_t j = i_;
        DecodeUtf8Char(s_, j);
        if (j >= s_.size()) return 0;
        return DecodeUtf8Char(s_, j);
    }
    // Has no end check: callers test atEnd or peek a character first. Columns count decoded
    // characters, not bytes, so a two-byte letter moves the column by one.
    char32_t next() {
        const char32_t c = DecodeUtf8Char(s_, i_);
        if (c == U'\n') {
            ++pos_.line;
            pos_.column = 1;
        } else {
            ++pos_.column;
        }
        return c;
    }
    std::size_t offset() const { return i_; }
    std::string_view slice(std::size_t from) const { return s_.substr(from, i_ - from); }

private:
    std::string_view s_;
    std::size_t i_ = 0;
    Pos pos_;
};

// The text holds digits with an optional fraction and no sign, since a minus is a token of its
// own. 2147483647 becomes an Integer, 2147483648 and 2.5 become Real. The range is tested before
// the cast because converting a double that doesn't fit is undefined.
Literal NumberLiteral(std::string_view text, Pos pos) {
    double value = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    if (r.ec != std::errc() || !std::isfinite(value))
        throw SyntaxError(pos, "number " + std::string(text) + " is out of range");
    Literal lit;
    // The host's numbers are values, not spellings: 2.0 is the whole number 2.
    if (value == std::floor(value) && value >= std::numeric_limits<int32_t>::min() &&
        value <= std::numeric_limits<int32_t>::max()) {
        lit.kind = Literal::Kind::Integer;
        lit.integer = static_cast<int32_t>(value);
    } else {
        lit.kind = Literal::Kind::Real;
        lit.real = value;
    }
    return lit;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, as it indexes the table; DateLiteral tests the month before it calls this.
int DaysIn(int y, int m) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

Literal DateLiteral(const std::string& digits, Pos pos) {
    if (digits.size() != 8 && digits.size() != 12 && digits.size() != 14)
        throw SyntaxError(pos, "a date is written 'YYYYMMDD', 'YYYYMMDDhhmm' or 'YYYYMMDDhhmmss'");
    // Fields beyond the written digits are 0, so '20240229' means midnight and a 12-digit date has
    // 0 seconds. stoi sees at most four characters, all digits.
    auto field = [&](std::size_t from, std::size_t n) {
        return from + n <= digits.size() ? std::stoi(digits.substr(from, n)) : 0;
    };
    DateTimeFields d;
    d.year = field(0, 4);
    d.month = field(4, 2);
    d.day = field(6, 2);
    d.hour = field(8, 2);
    d.minute = field(10, 2);
    d.second = field(12, 2);
    // The order matters: the month is checked before DaysIn uses it. '20230229' fails because
    // February 2023 has 28 days.
    if (d.year < 1 || d.month < 1 || d.month > 12 || d.day < 1 || d.day > DaysIn(d.year, d.month) || d.hour > 23 ||
        d.minute > 59 || d.second > 59)
        throw SyntaxError(pos, "'" + digits + "' is not a valid date");
    Literal lit;
    lit.kind = Literal::Kind::Date;
    lit.date = d;
    return lit;
}

}  // namespace

std::vector<Token> Tokenize(std::string_view source) {
    std::vector<Token> tokens;
    Cursor in(source);
    while (true) {
        // Blanks, line ends and // comments.
        while (!in.atEnd()) {
            const char32_t c = in.peek();
            if (IsBlank(c) || c == U'\n') {
                in.next();
            } else if (c == U'/' && in.peekNext() == U'/') {
                while (!in.atEnd() && in.peek() != U'\n') in.next();
            } else {
                // A single / also ends up here and becomes a division sign below.
                break;
            }
        }
        Token t;
        t.pos = in.pos();
        if (in.atEnd()) {
            t.kind = Token::Kind::End;
            tokens.push_back(std::move(t));
            return tokens;
        }
        const char32_t c = in.peek();
        if (IsIdentStart(c)) {
            const std::size_t from = in.offset();
            while (!in.atEnd() && (IsIdentStart(in.peek()) || IsDigit(in.peek()))) in.next();
            t.kind = Token::Kind::Identifier;
            t.text = std::string(in.slice(from));
        } else if (IsDigit(c)) {
            const std::size_t from = in.offset();
            while (IsDigit(in.peek())) in.next();
            // The dot belongs to the number only when a digit follows. 1.5.2 therefore gives the
            // number 1.5, a dot and the number 2.
            if (in.peek() == U'.' && IsDigit(in.peekNext())) {
                in.next();
                while (IsDigit(in.peek())) in.next();
            }
            // 12abc is refused instead of being split into a number and a name. This also rules
            // out exponents such as 1e5.
            if (IsIdentStart(in.peek())) throw SyntaxError(in.pos(), "a letter cannot follow a number");
            t.kind = Token::Kind::Number;
            t.text = std::string(in.slice(from));
            t.literal = NumberLiteral(t.text, t.pos);
        } else if (c == U'"') {
            in.next();
            std::string value;
            while (true) {
                // The extra true is passed only where the source ends inside the string, here and
                // after a continuation's indentation, not where a following line lacks its |.
                if (in.atEnd()) throw SyntaxError(t.pos, "the string is not closed", true);
                const char32_t ch = in.next();
                if (ch == U'"') {
                    // A doubled quote stands for one quote character, so "a""b" gives a"b, while
                    // "" alone is the empty string because no third quote follows.
                    if (in.peek() == U'"') {
                        in.next();
                        value += '"';
                        continue;
                    }
                    break;
                }
                if (ch == U'\n') {
                    // A string goes on over lines that start with | after their indentation.
                    while (!in.atEnd() && IsBlank(in.peek())) in.next();
                    if (in.atEnd()) throw SyntaxError(t.pos, "the string is not closed", true);
                    if (in.peek() != U'|')
                        throw SyntaxError(t.pos, "the string is not closed (a continued line starts with |)");
                    // The indentation and the | are dropped and the line end is kept as one \n;
                    // blanks after the | belong to the text.
                    in.next();
                    value += '\n';
                    continue;
                }
                if (ch == U'\r') continue;  // CR LF files give the same text as LF files
                AppendUtf8Char(value, ch);
            }
            t.kind = Token::Kind::String;
            t.literal.kind = Literal::Kind::String;
            t.literal.text = std::move(value);
        } else if (c == U'\'') {
            in.next();
            // Separators are dropped wherever they stand and only the digits count: '2024-02-29
            // 13:45' gives 202402291345. Leading zeros are needed, as '2024-2-9' leaves six digits
            // and DateLiteral refuses that.
            std::string digits;
            while (true) {
                // Unlike a string, a date cannot go on over a line end.
                if (in.atEnd() || in.peek() == U'\n') throw SyntaxError(t.pos, "the date is not closed");
                const char32_t ch = in.next();
                if (ch == U'\'') break;
                if (IsDigit(ch))
                    digits += static_cast<char>(ch);
                else if (ch != U' ' && ch != U'.' && ch != U'-' && ch != U':' && ch != U'/')
                    throw SyntaxError(t.pos, "a date holds only digits and separators");
            }
            t.kind = Token::Kind::Date;
            t.literal = DateLiteral(digits, t.pos);
        } else {
            // Each of these is a token of one character. All are ASCII, which is what makes the
            // narrowing to char below lossless.
            static const std::u32string kPunct = U".,();=+-*/";
            if (kPunct.find(c) == std::u32string::npos) {
                std::string shown;
                AppendUtf8Char(shown, c);
                throw SyntaxError(t.pos, "unexpected character '" + shown + "'");
            }
            in.next();
            t.kind = Token::Kind::Punct;
            t.text = std::string(1, static_cast<char>(c));
        }
        tokens.push_back(std::move(t));
    }
}

}  // namespace tarvohost
