// Parser tests of tarvo-host scripts: the literal forms, statement shapes and error positions.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "Parser.h"

using namespace tarvohost;

namespace {

// Puts the text on the right of an assignment, so the tables of literals below go through the
// whole of ParseScript. The literal is returned by value because the script it is read from ends
// with this function.
Literal LiteralOf(const std::string& text) {
    const Script s = ParseScript("x = " + text + ";");
    EXPECT_EQ(s.statements.size(), 1u);
    EXPECT_EQ(s.statements[0]->value->kind, Expr::Kind::Literal);
    return s.statements[0]->value->literal;
}

struct NumberCase {
    const char* text;
    Literal::Kind kind;
    double value;
};

TEST(ScriptLiterals, NumbersAreWholeWhenTheirValueIsAndFits32Bits) {
    // The two rows around 2147483647 fix the edge: 2^31 - 1 is still Integer, and one more turns
    // Real though it is whole.
    const NumberCase cases[] = {
        {"42", Literal::Kind::Integer, 42},
        {"0", Literal::Kind::Integer, 0},
        {"2.0", Literal::Kind::Integer, 2},  // a value, not a spelling
        {"2147483647", Literal::Kind::Integer, 2147483647.0},
        {"2147483648", Literal::Kind::Real, 2147483648.0},
        {"3000000000", Literal::Kind::Real, 3e9},
        {"2.5", Literal::Kind::Real, 2.5},
        {"0.1", Literal::Kind::Real, 0.1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Literal l = LiteralOf(c.text);
        ASSERT_EQ(l.kind, c.kind);
        EXPECT_EQ(c.kind == Literal::Kind::Integer ? double(l.integer) : l.real, c.value);
    }
}

TEST(ScriptLiterals, NegativeNumbersAreANegationOfTheLiteral) {
    // The sign is not read into the number: the tree is Negate over the literal 5. LiteralOf would
    // not do here, since it expects the value itself to be a Literal.
    const Script s = ParseScript("x = -5;");
    ASSERT_EQ(s.statements[0]->value->kind, Expr::Kind::Negate);
    EXPECT_EQ(s.statements[0]->value->lhs->literal.integer, 5);
}

TEST(ScriptLiterals, StringsDoubleTheirQuotesAndContinueOnBarLines) {
    // The third row ends in three quotes: two give one quote character and the last closes the
    // string. In the CR LF row the tab before the bar is dropped, the two blanks after it stay,
    // and the line end becomes a single LF.
    const struct {
        const char* source;
        const char* value;
    } cases[] = {
        {"\"plain\"", "plain"},
        {"\"\"", ""},
        {"\"say \"\"hi\"\"\"", "say \"hi\""},
        {"\"line one\n   |line two\"", "line one\nline two"},
        {"\"a\r\n\t|  b\"", "a\n  b"},  // CR LF files read like LF files; text after | is kept
        {"\"Привет, мир\"", "Привет, мир"},
        {"\"// not a comment\"", "// not a comment"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const Literal l = LiteralOf(c.source);
        ASSERT_EQ(l.kind, Literal::Kind::String);
        EXPECT_EQ(l.text, c.value);
    }
}

TEST(ScriptLiterals, KeywordValuesInEitherLanguageAndAnyCase) {
    const struct {
        const char* text;
        Literal::Kind kind;
        bool boolean;
    } cases[] = {
        {"True", Literal::Kind::Boolean, true},         {"TRUE", Literal::Kind::Boolean, true},
        {"Истина", Literal::Kind::Boolean, true},       {"ИСТИНА", Literal::Kind::Boolean, true},
        {"False", Literal::Kind::Boolean, false},       {"ложь", Literal::Kind::Boolean, false},
        {"Undefined", Literal::Kind::Undefined, false}, {"Неопределено", Literal::Kind::Undefined, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Literal l = LiteralOf(c.text);
        ASSERT_EQ(l.kind, c.kind);
        // Compared for Undefined as well, so that kind must leave the flag false.
        EXPECT_EQ(l.boolean, c.boolean);
    }
}

TEST(ScriptLiterals, DatesGiveCalendarFieldsWithOrWithoutTimeAndSeparators) {
    // The number of digits picks the form: 8 for a date, 12 with hours and minutes, 14 with
    // seconds, and what is left out reads as zero. Separators do not count: '2024.02.29' has 8
    // digits and is a valid leap day.
    const struct {
        const char* text;
        DateTimeFields want;
    } cases[] = {
        {"'20130517102030'", {2013, 5, 17, 10, 20, 30}}, {"'20130517'", {2013, 5, 17, 0, 0, 0}},
        {"'201305171020'", {2013, 5, 17, 10, 20, 0}},    {"'2013-05-17 10:20:30'", {2013, 5, 17, 10, 20, 30}},
        {"'2024.02.29'", {2024, 2, 29, 0, 0, 0}},        {"'00010101'", {1, 1, 1, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Literal l = LiteralOf(c.text);
        ASSERT_EQ(l.kind, Literal::Kind::Date);
        EXPECT_EQ(l.date.year, c.want.year);
        EXPECT_EQ(l.date.month, c.want.month);
        EXPECT_EQ(l.date.day, c.want.day);
        EXPECT_EQ(l.date.hour, c.want.hour);
        EXPECT_EQ(l.date.minute, c.want.minute);
        EXPECT_EQ(l.date.second, c.want.second);
    }
}

TEST(ScriptStatements, CallsKeepLeftOutArgumentsAsEmptySlots) {
    // Three commas make four slots: 1, empty, 3, and an empty one after the trailing comma.
    const Script s = ParseScript("AddIn.F(1, , 3,);");
    ASSERT_EQ(s.statements[0]->kind, Stmt::Kind::Call);
    const Expr& call = *s.statements[0]->value;
    ASSERT_EQ(call.args.size(), 4u);
    EXPECT_TRUE(call.args[0].has_value());
    EXPECT_FALSE(call.args[1].has_value());
    EXPECT_TRUE(call.args[2].has_value());
    EXPECT_FALSE(call.args[3].has_value());
    // Columns start at 1 and the position is that of the argument, not of the blank before it:
    // AddIn.F( takes columns 1 to 8, and the 3 stands at 14.
    EXPECT_EQ(call.argPos[2].column, 14);
}

TEST(ScriptStatements, EveryStatementKindInBothLanguages) {
    // Statements inside a Try belong to its body or handler, so the six lines give six top-level
    // statements. The last Try needs no statement of substance in either part, and no semicolon
    // after endtry.
    const Script s = ParseScript(
        "x = AddIn.Function(1);\n"
        "AddIn.Property = x;\n"
        "Компонента.Процедура();\n"
        "Сообщить(AddIn.Свойство);\n"
        "Попытка AddIn.P(); Исключение Message(ОписаниеОшибки()); КонецПопытки;\n"
        "try ; except endtry\n");
    ASSERT_EQ(s.statements.size(), 6u);
    EXPECT_EQ(s.statements[0]->kind, Stmt::Kind::AssignVariable);
    EXPECT_EQ(s.statements[0]->value->kind, Expr::Kind::Call);
    EXPECT_EQ(s.statements[1]->kind, Stmt::Kind::AssignProperty);
    EXPECT_EQ(s.statements[1]->name, "Property");
    EXPECT_EQ(s.statements[2]->kind, Stmt::Kind::Call);
    EXPECT_EQ(s.statements[2]->name, "Процедура");
    EXPECT_EQ(s.statements[3]->kind, Stmt::Kind::Message);
    EXPECT_EQ(s.statements[3]->value->kind, Expr::Kind::Property);
    ASSERT_EQ(s.statements[4]->kind, Stmt::Kind::Try);
    EXPECT_EQ(s.statements[4]->body.size(), 1u);
    ASSERT_EQ(s.statements[4]->handler.size(), 1u);
    EXPECT_EQ(s.statements[4]->handler[0]->value->kind, Expr::Kind::ErrorDescription);
    EXPECT_EQ(s.statements[5]->kind, Stmt::Kind::Try);
}

TEST(ScriptStatements, ArithmeticBindsMultiplicationTighter) {
    const Script s = ParseScript("x = 1 + 2 * 3 - 4;");
    const Expr& e = *s.statements[0]->value;
    // One chain 1 + (2 * 3) - 4, whose second operand is a chain of its own.
    ASSERT_EQ(e.kind, Expr::Kind::Operations);
    EXPECT_EQ(e.lhs->literal.integer, 1);
    // lhs holds the first operand and rest the others in source order, each with the operator
    // before it, so the chain reads 1, then + 6, then - 4.
    ASSERT_EQ(e.rest.size(), 2u);
    EXPECT_EQ(e.rest[0].op, '+');
    EXPECT_EQ(e.rest[1].op, '-');
    EXPECT_EQ(e.rest[1].operand->literal.integer, 4);
    const Expr& product = *e.rest[0].operand;
    ASSERT_EQ(product.kind, Expr::Kind::Operations);
    ASSERT_EQ(product.rest.size(), 1u);
    EXPECT_EQ(product.rest[0].op, '*');
    // A chain adds one level to its deepest operand: the product is 1 and the sum around it 2.
    EXPECT_EQ(e.depth, 2);
}

TEST(ScriptStatements, CommentsAndTheLastSemicolonMayBeLeftOut) {
    // The // inside the string must not start a comment, and the end of the text must close the
    // last statement, so two statements come out.
    const Script s = ParseScript("// heading\nx = 1; // after\n// between\ny = \"//\"");
    ASSERT_EQ(s.statements.size(), 2u);
    EXPECT_EQ(s.statements[1]->value->literal.text, "//");
}

TEST(ScriptStatements, BareExpressionsOnlyInInteractiveMode) {
    EXPECT_THROW(ParseScript("AddIn.Total;"), SyntaxError);
    ParseOptions interactive;
    interactive.allowBareExpressions = true;
    const Script s = ParseScript("AddIn.Total + 1", interactive);
    ASSERT_EQ(s.statements[0]->kind, Stmt::Kind::Show);
    EXPECT_EQ(s.statements[0]->value->kind, Expr::Kind::Operations);
    // The same call is a Show here and a plain Call without the option, as the last line checks:
    // the mode changes the statement kind, not just what is accepted.
    const Script call = ParseScript("AddIn.F(1)", interactive);
    ASSERT_EQ(call.statements[0]->kind, Stmt::Kind::Show);
    EXPECT_EQ(call.statements[0]->value->kind, Expr::Kind::Call);
    EXPECT_EQ(ParseScript("AddIn.F(1);").statements[0]->kind, Stmt::Kind::Call);
}

struct ErrorCase {
    const char* source;
    int line, column;
    const char* words;  // part of the message
    // True when the text ends while something is still open, so more input could complete it;
    // false when a wrong token already stands there.
    bool incomplete;
};

TEST(ScriptErrors, ReportLineAndColumnOfTheFault) {
    const ErrorCase cases[] = {
        {"x = ;", 1, 5, "expected a value", false},
        {"x = 1\ny = 2;", 2, 1, "expected ';'", false},
        {"Message(\"abc);", 1, 9, "not closed", true},
        {"x = \"a\nb\";", 1, 5, "not closed", false},
        {"x = '20130230';", 1, 5, "not a valid date", false},
        {"x = '2013';", 1, 5, "a date is written", false},
        {"x = '2013x0101';", 1, 5, "only digits", false},
        {"x = 5a;", 1, 6, "letter cannot follow", false},
        {"True = 1;", 1, 1, "keyword", false},
        {"Истина = 1;", 1, 1, "keyword", false},
        {"Except;", 1, 1, "without Try", false},
        {"Try x = 1;", 1, 11, "expected Except", true},
        {"Try x = 1; Except", 1, 18, "expected EndTry", true},
        {"AddIn.X;", 1, 1, "a property alone", false},
        {"AddIn.F(1;", 1, 10, "expected ')'", false},
        {"AddIn.;", 1, 7, "expected a method or property name", false},
        {"AddIn.F() = 1;", 1, 11, "cannot be assigned", false},
        {"Foo(1);", 1, 1, "unknown procedure 'Foo'", false},
        {"x = Bar(1);", 1, 5, "unknown function 'Bar'", false},
        {"Сообщить(@);", 1, 10, "unexpected character '@'", false},  // columns count characters
        {"x = 1 +", 1, 8, "expected a value", true},
        {"\xEF\xBB\xBFx = ;", 1, 5, "expected a value", false},  // a byte order mark is no column
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        try {
            ParseScript(c.source);
            ADD_FAILURE() << "no error";
        } catch (const SyntaxError& e) {
            EXPECT_EQ(e.pos.line, c.line);
            EXPECT_EQ(e.pos.column, c.column);
            EXPECT_NE(std::string(e.what()).find(c.words), std::string::npos) << e.what();
            EXPECT_EQ(e.incomplete, c.incomplete);
        }
    }
}

// Zero times gives an empty string, which the mixed case below needs for an even number of levels.
// The count must not be negative, as the cast would turn it into a huge size.
std::string Repeat(const std::string& piece, int times) {
    std::string out;
    out.reserve(piece.size() * std::size_t(times));
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// A chain of operations of one precedence is one level, however many terms it has: a sum of
// 257 terms was once refused as nested 257 levels deep.
TEST(ScriptStatements, AChainOfOperationsIsOneLevelHoweverLong) {
    // One term more than the nesting limit fails at once if terms are counted as levels; 200000
    // checks the same for a very long chain.
    for (int terms : {kMaxNesting + 1, 200000}) {
        SCOPED_TRACE(terms);
        for (const char* step : {"+1", "*2", "-3", "/4", "*2+1"}) {
            std::string source = "x = 1";
            for (int i = 1; i < terms; ++i) source += step;
            const Script s = ParseScript(source + ";");
            const Expr& e = *s.statements[0]->value;
            ASSERT_EQ(e.kind, Expr::Kind::Operations) << step;
            // For *2+1 the text is 1*2+1*2+1, a sum whose operands include products, hence 2
            // levels. The std::string makes this a comparison of text, not of pointers.
            EXPECT_EQ(e.depth, std::string(step) == "*2+1" ? 2 : 1) << step;
        }
    }
}

// One expected position serves both failing depths, the one just past the limit and far, since
// parsing stops at the first level that is too deep.
struct DeepCase {
    const char* name;
    std::function<std::string(int levels)> source;  // the script nested `levels` deep
    int line, column;                               // where the level past the limit opens
    const char* words;
    int far;  // a depth that once overflowed the stack; 0 where just past the limit tells all
};

// Parsing, evaluating and freeing recurse as deep as a script nests; a script of 50,000
// parentheses or 200,000 signs once ran the command out of stack.
TEST(ScriptErrors, NestingPastTheLimitIsAnErrorWhereTheLevelPastItOpens) {
    const int k = kMaxNesting;
    const char* expr = "expression nested more than";
    const DeepCase cases[] = {
        {"parentheses", [](int n) { return "x = " + Repeat("(", n) + "1" + Repeat(")", n) + ";"; }, 1, 5 + k, expr,
         50000},
        {"minus signs", [](int n) { return "x = " + Repeat("-", n) + "1;"; }, 1, 5 + k, expr, 200000},
        {"plus signs", [](int n) { return "x = " + Repeat("+", n) + "1;"; }, 1, 5 + k, expr, 200000},
        {"signs and parentheses",
         [](int n) { return "x = " + Repeat("-(", n / 2) + Repeat("-", n % 2) + "1" + Repeat(")", n / 2) + ";"; }, 1,
         5 + k, expr, 200000},
        // Operations count by their nesting, not by their terms.
        // A chain whose first operand is as deep as the limit: refused at its operator.
        {"signs and one more term", [](int n) { return "x = " + Repeat("-", n - 1) + "1+1;"; }, 1, 6 + k, expr, 0},
        {"sums nested in parentheses", [](int n) { return "x = " + Repeat("(1+", n) + "1" + Repeat(")", n) + ";"; }, 1,
         5 + 3 * k, expr, 50000},
        {"call arguments", [](int n) { return Repeat("AddIn.F(", n) + "1" + Repeat(")", n) + ";"; }, 1, 8 + 8 * k, expr,
         50000},
        {"Try blocks", [](int n) { return Repeat("Try ", n) + "x = 1;" + Repeat(" Except EndTry;", n); }, 1, 1 + 4 * k,
         "Try blocks nested more than", 50000},
        {"parentheses one a line", [](int n) { return "x =\n" + Repeat("(\n", n) + "1" + Repeat(")", n) + ";"; }, k + 2,
         1, expr, 50000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NO_THROW(ParseScript(c.source(k)));
        // Just past the limit, and as deep as scripts that once overflowed the stack.
        for (int levels : {k + 1, c.far}) {
            // The signs with one more term have no far depth: with more signs the error would move
            // from the operator to a sign, one column earlier.
            if (levels == 0) continue;
            SCOPED_TRACE(levels);
            try {
                ParseScript(c.source(levels));
                ADD_FAILURE() << "no error";
            } catch (const SyntaxError& e) {
                EXPECT_EQ(e.pos.line, c.line);
                EXPECT_EQ(e.pos.column, c.column);
                EXPECT_NE(std::string(e.what()).find(c.words), std::string::npos) << e.what();
                EXPECT_FALSE(e.incomplete);
            }
        }
    }
}

}  // namespace
