// The parsed form of a host script: positions, literals, expressions and statements.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarvohost {

// 1-based line and column; columns count characters, not bytes.
struct Pos {
    int line = 1;
    int column = 1;
};

// An error in the script text itself, found before anything reaches the component.
struct SyntaxError : std::runtime_error {
    SyntaxError(Pos p, const std::string& what, bool incomplete = false)
        : std::runtime_error(what), pos(p), incomplete(incomplete) {}
    Pos pos;
    // The text ended in the middle of a construct (an open string, a Try without EndTry):
    // an interactive reader asks for another line instead of reporting it.
    bool incomplete;
};

struct DateTimeFields {
    int year = 1, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

struct Literal {
    enum class Kind { Integer, Real, String, Boolean, Undefined, Date };
    Kind kind = Kind::Undefined;
    int32_t integer = 0;   // Integer: a whole number that fits 32 bits
    double real = 0;       // Real: every other number
    std::string text;      // String: UTF-8
    bool boolean = false;  // Boolean
    DateTimeFields date;   // Date
};

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

// One step of a chain of operations of one precedence: `op operand`.
struct Operation {
    char op = 0;  // + - * /
    ExprPtr operand;
};

struct Expr {
    enum class Kind {
        Literal,           // literal
        Variable,          // name
        Property,          // AddIn.name
        Call,              // AddIn.name(args)
        Negate,            // -lhs
        Operations,        // lhs op operand op operand ..., of one precedence, left to right
        ErrorDescription,  // ErrorDescription()
    };
    Kind kind = Kind::Literal;
    Pos pos;  // where the expression starts
    Literal literal;
    std::string name;    // variable or member name, as written
    std::string object;  // Property, Call: the component's name as written (AddIn, Компонента)
    Pos namePos;         // where the member name starts
    // Call arguments; an empty slot is an argument left out (`F(1, , 3)`).
    std::vector<std::optional<ExprPtr>> args;
    std::vector<Pos> argPos;      // where each argument slot starts
    ExprPtr lhs;                  // Negate: the operand; Operations: the first operand
    std::vector<Operation> rest;  // Operations: the steps after the first operand, in order
    // Levels of nodes below and including this one (0 for a value alone): evaluating and freeing
    // the tree recurse this deep, so the parser bounds it. A chain is one level however long.
    int depth = 0;
};

struct Stmt;
using StmtPtr = std::unique_ptr<Stmt>;
using Block = std::vector<StmtPtr>;

struct Stmt {
    enum class Kind {
        AssignVariable,  // name = value
        AssignProperty,  // AddIn.name = value
        Call,            // AddIn.name(args) as a statement
        Message,         // Message(value)
        Try,             // Try body Except handler EndTry
        Show,            // a bare expression (interactive mode only): its value is shown
    };
    Kind kind = Kind::Call;
    Pos pos;
    std::string name;    // the variable or property
    std::string object;  // AssignProperty: the component's name as written
    Pos namePos;
    ExprPtr value;  // the assigned value, the Message argument, the call, the shown value
    Block body, handler;
};

struct Script {
    Block statements;
};

}  // namespace tarvohost
