// Recursive-descent parser of the host statement subset.
#include "Parser.h"

#include <algorithm>
#include <string>

#include "Lexer.h"
#include "Names.h"

namespace tarvohost {

namespace {

// Turns the token list into a tree of statements and expressions by recursive descent, looking at
// most one token ahead. block gathers statements, statement picks the form by its first tokens,
// and expression, term, unary and primary handle operators from the loosest binding to the
// tightest. All of them move one shared cursor, and the first error leaves by SyntaxError, so no
// partial script is returned. Two separate limits guard the stack: Nested counts the parser's own
// open recursion, while setDepth bounds the height of the finished tree.
std::string TooDeep(const char* what) {
    return std::string(what) + " nested more than " + std::to_string(kMaxNesting) + " levels deep";
}

// Needs at least one token, the last being End: reads past the end are clamped to the last token,
// and the loops stop on End. An object parses one script, as the cursor only moves forward.
class Parser {
public:
    Parser(std::vector<Token> tokens, const ParseOptions& options) : t_(std::move(tokens)), options_(options) {}

    Script script() {
        Script s;
        s.statements = block({});
        if (!at(Token::Kind::End)) throw SyntaxError(peek().pos, "unexpected " + describe(peek()));
        return s;
    }

private:
    const Token& peek(std::size_t ahead = 0) const {
        // Clamped so that looking ahead from the last token gives that token again: with 3 tokens,
        // the cursor at 2 and ahead 1, index 2 is read.
        const std::size_t i = std::min(i_ + ahead, t_.size() - 1);
        return t_[i];
    }
    bool at(Token::Kind k) const { return peek().kind == k; }
    bool atPunct(char c, std::size_t ahead = 0) const {
        return peek(ahead).kind == Token::Kind::Punct && peek(ahead).text[0] == c;
    }
    Keyword keywordAt(std::size_t ahead = 0) const {
        // Only identifiers are looked up, so a string literal holding "Try" is not taken for a
        // keyword.
        return peek(ahead).kind == Token::Kind::Identifier ? KeywordOf(peek(ahead).text) : Keyword::None;
    }
    // The reference points into t_, which does not change while parsing, so callers may keep it
    // while they take further tokens.
    const Token& take() { return t_[std::min(i_++, t_.size() - 1)]; }

    static std::string describe(const Token& t) {
        switch (t.kind) {
        case Token::Kind::Identifier: return "'" + t.text + "'";
        case Token::Kind::Number: return "number " + t.text;
        case Token::Kind::String: return "string";
        case Token::Kind::Date: return "date";
        case Token::Kind::Punct: return "'" + t.text + "'";
        case Token::Kind::End: return "end of script";
        }
        return "token";
    }

    // One level of the parser's own recursion, refused past the limit at the token that opens it.
    class Nested {
    public:
        Nested(Parser& p, Pos at, const char* what) : p_(p) {
            // Tested before the count goes up, because the destructor does not run when a
            // constructor throws; the other way round the count would stay one too high. The 256th
            // open level is accepted and the 257th refused.
            if (p_.nesting_ == kMaxNesting) throw SyntaxError(at, TooDeep(what));
            ++p_.nesting_;
        }
        ~Nested() { --p_.nesting_; }
        Nested(const Nested&) = delete;
        Nested& operator=(const Nested&) = delete;

    private:
        Parser& p_;
    };

    // A node one level above its deepest operand; `at` is the token that made it.
    static void setDepth(Expr& e, int below, Pos at) {
        // An operand of depth 255 gives a node of 256, the deepest allowed. This is needed beside
        // Nested because the tree can grow faster than the recursion: in 1+2*(1+2*(...)) each
        // parenthesis opens one Nested level but adds two nodes, one for the product and one for
        // the sum.
        if (below >= kMaxNesting) throw SyntaxError(at, TooDeep("expression"));
        e.depth = below + 1;
    }

    void expectPunct(char c, const char* context) {
        // The wrong token is left in place and named in the error. The last argument tells whether
        // the text simply ended here, as opposed to holding something else.
        if (!atPunct(c))
            throw SyntaxError(peek().pos,
                              std::string("expected '") + c + "' " + context + ", found " + describe(peek()),
                              at(Token::Kind::End));
        take();
    }

    // Statements up to the end or one of the closing keywords (left in place).
    Block block(std::initializer_list<Keyword> closers) {
        Block b;
        while (true) {
            while (atPunct(';')) take();
            // The end of the text closes a block even inside a Try; statement() then misses its
            // keyword and reports the line where the Try began.
            if (at(Token::Kind::End)) return b;
            const Keyword k = keywordAt();
            for (Keyword closer : closers)
                if (k == closer) return b;
            b.push_back(statement());
            // Statements are separated by semicolons; the one before a closing keyword or
            // the end may go without.
            if (atPunct(';')) {
                take();
                continue;
            }
            if (at(Token::Kind::End)) return b;
            const Keyword next = keywordAt();
            bool closes = false;
            for (Keyword closer : closers) closes = closes || next == closer;
            // Two statements in a row without a semicolon are refused at the second: in A = 1 B =
            // 2 the error stands at B. If a closer follows instead, the loop goes round and
            // returns at the check above, leaving the keyword for the caller.
            if (!closes) throw SyntaxError(peek().pos, "expected ';' after the statement, found " + describe(peek()));
        }
    }

    // The order of the tests matters: keyword forms come first, then assignments, then the errors
    // with a specific text, and a bare expression last, since it would accept the start of several
    // of the others.
    StmtPtr statement() {
        auto s = std::make_unique<Stmt>();
        s->pos = peek().pos;
        const Keyword k = keywordAt();
        if (k == Keyword::Try) {
            // Held until EndTry is taken, so the body and the handler both count as one level
            // deeper.
            const Nested level(*this, s->pos, "Try blocks");
            take();
            s->kind = Stmt::Kind::Try;
            // Stops at EndTry as well, so that a Try without Except gets the message below that
            // names its line.
            s->body = block({Keyword::Except, Keyword::EndTry});
            if (keywordAt() != Keyword::Except)
                throw SyntaxError(peek().pos, "expected Except in the Try begun at line " + std::to_string(s->pos.line),
                                  at(Token::Kind::End));
            take();
            // Only EndTry closes the handler; a second Except is read as the start of a statement
            // and refused there.
            s->handler = block({Keyword::EndTry});
            if (keywordAt() != Keyword::EndTry)
                throw SyntaxError(peek().pos,
                                  "expected EndTry for the Try begun at line " + std::to_string(s->pos.line),
                                  at(Token::Kind::End));
            take();
            return s;
        }
        if (k == Keyword::Except || k == Keyword::EndTry)
            throw SyntaxError(peek().pos, std::string(KeywordName(k)) + " without Try");
        if (k == Keyword::Message && atPunct('(', 1)) {
            take();
            take();
            s->kind = Stmt::Kind::Message;
            s->value = expression();
            expectPunct(')', "to close Message(");
            return s;
        }
        if (k == Keyword::AddIn) {
            // The member is parsed before the form is known, because only the token after it tells
            // an assignment, a call and a shown expression apart.
            ExprPtr member = memberAccess();
            if (member->kind == Expr::Kind::Call) {
                if (atPunct('=')) throw SyntaxError(peek().pos, "a method call cannot be assigned to");
                // Something follows the call, as in AddIn.F() + 1, so it is handed on as the first
                // operand of a longer expression.
                if (options_.allowBareExpressions && !atPunct(';') && !at(Token::Kind::End))
                    return bare(std::move(member), "");
                if (options_.allowBareExpressions) {
                    s->kind = Stmt::Kind::Show;
                    s->value = std::move(member);
                    return s;
                }
                s->kind = Stmt::Kind::Call;
                s->name = member->name;
                s->namePos = member->namePos;
                s->value = std::move(member);
                return s;
            }
            if (atPunct('=')) {
                take();
                s->kind = Stmt::Kind::AssignProperty;
                s->name = member->name;
                s->object = member->object;
                s->namePos = member->namePos;
                s->value = expression();
                return s;
            }
            // In a file this ends in the error given here; in interactive mode the property's
            // value is shown.
            return bare(std::move(member), "a property alone is not a statement");
        }
        if (at(Token::Kind::Identifier) && k == Keyword::None && atPunct('=', 1)) {
            s->kind = Stmt::Kind::AssignVariable;
            s->name = take().text;
            s->namePos = s->pos;
            take();
            s->value = expression();
            return s;
        }
        if (at(Token::Kind::Identifier) && k != Keyword::None && atPunct('=', 1))
            throw SyntaxError(s->pos, std::string(KeywordName(k)) + " is a keyword and cannot be assigned");
        if (at(Token::Kind::Identifier) && k == Keyword::None && atPunct('(', 1))
            throw SyntaxError(s->pos, "unknown procedure '" + peek().text +
                                          "' (methods of the component are called as AddIn." + peek().text + "(...))");
        if (options_.allowBareExpressions && !at(Token::Kind::End)) return bare(expression(), "");
        throw SyntaxError(s->pos, "expected a statement, found " + describe(peek()), at(Token::Kind::End));
    }

    StmtPtr bare(ExprPtr e, const char* refusal) {
        // Reached only by a property standing alone in a file; the other callers have tested the
        // option already.
        if (!options_.allowBareExpressions) throw SyntaxError(e->pos, refusal);
        auto s = std::make_unique<Stmt>();
        s->kind = Stmt::Kind::Show;
        s->pos = e->pos;
        // Operators may follow a member in a shown expression: AddIn.X + 1.
        s->value = continueExpression(std::move(e));
        return s;
    }

    // AddIn . name [ ( args ) ]
    ExprPtr memberAccess() {
        // Expects the cursor on the AddIn keyword, whose spelling in the script is kept as the
        // object for error messages.
        auto e = std::make_unique<Expr>();
        e->pos = peek().pos;
        e->object = take().text;
        expectPunct('.', ("after " + e->object).c_str());
        // Any identifier will do, without a keyword test, so a member may be called Message or
        // Try.
        if (!at(Token::Kind::Identifier))
            throw SyntaxError(peek().pos,
                              "expected a method or property name after 'AddIn.', found " + describe(peek()),
                              at(Token::Kind::End));
        e->namePos = peek().pos;
        e->name = take().text;
        if (!atPunct('(')) {
            e->kind = Expr::Kind::Property;
            return e;
        }
        e->kind = Expr::Kind::Call;
        const Pos open = take().pos;
        // Empty parentheses give no arguments at all and must be settled before the loop, which
        // would record one left-out argument for them.
        if (atPunct(')')) {
            take();
            return e;
        }
        const Nested level(*this, open, "expression");
        int below = 0;
        while (true) {
            e->argPos.push_back(peek().pos);
            // A comma or the closing parenthesis where a value could start marks a left-out
            // argument: (1,) gives two arguments, the second left out, and (,) gives two left out.
            // Each still gets a position, so argPos and args stay in step.
            if (atPunct(',') || atPunct(')')) {
                e->args.emplace_back(std::nullopt);
            } else {
                e->args.emplace_back(expression());
                below = std::max(below, (*e->args.back())->depth);
            }
            if (atPunct(',')) {
                take();
                continue;
            }
            expectPunct(')', "to close the argument list");
            setDepth(*e, below, open);
            return e;
        }
    }

    ExprPtr expression() { return continueExpression(term()); }

    ExprPtr continueExpression(ExprPtr lhs) {
        // Does nothing after term(), which has consumed each * and / already. It matters for
        // bare(), whose first operand is a lone member: AddIn.X * 2 + 1 must group the product
        // first.
        lhs = continueTerm(std::move(lhs));
        ExprPtr chain;
        while (atPunct('+') || atPunct('-')) {
            const Token& op = take();
            // The node is made at the first operator only, so a lone operand is returned as it is.
            // 1 + 2 * 3 - 4 becomes one node with 1 as lhs and two steps, + (2 * 3) and - 4.
            if (!chain) chain = startChain(std::move(lhs), op.pos);
            extendChain(*chain, op, term());
        }
        return chain ? std::move(chain) : std::move(lhs);
    }

    ExprPtr term() { return continueTerm(unary()); }

    ExprPtr continueTerm(ExprPtr lhs) {
        ExprPtr chain;
        while (atPunct('*') || atPunct('/')) {
            const Token& op = take();
            if (!chain) chain = startChain(std::move(lhs), op.pos);
            // Operands are unary, so a sign binds tighter than the operator: -2 * 3 negates 2 and
            // then multiplies.
            extendChain(*chain, op, unary());
        }
        return chain ? std::move(chain) : std::move(lhs);
    }

    // A chain of operations of one precedence is one node, evaluated left to right without
    // recursion: 1 + 1 + ... is one level deep however many terms it has. Its operands count;
    // a chain too deep is refused at the operator that makes it so.
    static ExprPtr startChain(ExprPtr first, Pos op) {
        auto e = std::make_unique<Expr>();
        e->kind = Expr::Kind::Operations;
        // The chain takes the position of its first operand, which is where the interpreter
        // reports a failed operation.
        e->pos = first->pos;
        e->lhs = std::move(first);
        setDepth(*e, e->lhs->depth, op);
        return e;
    }

    static void extendChain(Expr& chain, const Token& op, ExprPtr operand) {
        // Depth grows only when the new operand is at least as deep as the chain: at depth 2, an
        // operand of 1 changes nothing and an operand of 2 makes it 3.
        if (operand->depth >= chain.depth) setDepth(chain, operand->depth, op.pos);
        chain.rest.push_back(Operation{op.text[0], std::move(operand)});
    }

    ExprPtr unary() {
        if (atPunct('-')) {
            const Pos p = peek().pos;
            // Signs recurse directly, so a long run of them is bounded here, before the next one
            // is read.
            const Nested level(*this, p, "expression");
            take();
            auto e = std::make_unique<Expr>();
            e->kind = Expr::Kind::Negate;
            e->pos = p;
            e->lhs = unary();
            setDepth(*e, e->lhs->depth, p);
            return e;
        }
        if (atPunct('+')) {
            const Nested level(*this, peek().pos, "expression");
            take();
            // A plus sign leaves no node: the operand stands for itself and its type is not
            // checked at run time.
            return unary();
        }
        return primary();
    }

    ExprPtr primary() {
        const Token& t = peek();
        auto e = std::make_unique<Expr>();
        e->pos = t.pos;
        switch (t.kind) {
        case Token::Kind::Number:
        case Token::Kind::String:
        case Token::Kind::Date:
            e->kind = Expr::Kind::Literal;
            e->literal = take().literal;
            return e;
        case Token::Kind::Punct:
            if (t.text[0] == '(') {
                const Nested level(*this, t.pos, "expression");
                take();
                ExprPtr inner = expression();
                expectPunct(')', "to close '('");
                // Parentheses leave no node either; grouping lies in the shape of the tree, and
                // the position stays that of the inner expression.
                return inner;
            }
            break;
        case Token::Kind::Identifier:
            switch (KeywordOf(t.text)) {
            case Keyword::True:
            case Keyword::False:
                e->kind = Expr::Kind::Literal;
                e->literal.kind = Literal::Kind::Boolean;
                e->literal.boolean = KeywordOf(t.text) == Keyword::True;
                take();
                return e;
            case Keyword::Undefined:
                e->kind = Expr::Kind::Literal;
                e->literal.kind = Literal::Kind::Undefined;
                take();
                return e;
            case Keyword::AddIn: return memberAccess();
            case Keyword::ErrorDescription:
                take();
                expectPunct('(', "after ErrorDescription");
                expectPunct(')', "after ErrorDescription(");
                e->kind = Expr::Kind::ErrorDescription;
                return e;
            case Keyword::None:
                if (atPunct('(', 1))
                    throw SyntaxError(t.pos, "unknown function '" + t.text +
                                                 "' (methods of the component are called as AddIn." + t.text +
                                                 "(...))");
                // Whether the variable has been set is not checked here; the interpreter finds
                // that out when it evaluates the name.
                e->kind = Expr::Kind::Variable;
                e->name = take().text;
                return e;
            // Message, Try, Except and EndTry end up here, as they only have meaning at the start
            // of a statement or as the end of a block.
            default:
                throw SyntaxError(t.pos,
                                  std::string(KeywordName(KeywordOf(t.text))) + " cannot be used in an expression");
            }
        case Token::Kind::End: break;
        }
        throw SyntaxError(t.pos, "expected a value, found " + describe(t), t.kind == Token::Kind::End);
    }

    std::vector<Token> t_;
    // May run past the last token, as take() goes on counting; each read is clamped.
    std::size_t i_ = 0;
    ParseOptions options_;
    // Shared by Try blocks and expressions, so their open levels add up towards one limit.
    int nesting_ = 0;
};

}  // namespace

Script ParseScript(std::string_view source, const ParseOptions& options) {
    // The whole text is split into tokens before parsing starts, so a bad character near the end
    // is reported ahead of a grammar error near the beginning.
    return Parser(Tokenize(source), options).script();
}

}  // namespace tarvohost
