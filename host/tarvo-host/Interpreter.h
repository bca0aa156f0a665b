// Runs parsed host scripts against a component, resolving every call as the host does.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "ComponentDriver.h"
#include "Console.h"
#include "Script.h"
#include "ScriptServices.h"

namespace tarvohost {

// "file:line:column: error: message", the form every script error is reported in.
std::string ErrorLine(const std::string& fileName, Pos pos, const std::string& message);

struct RunOptions {
    std::string fileName = "<stdin>";  // for error positions
    bool keepGoing = false;            // report a failed statement and go on with the next one
};

class Interpreter {
public:
    Interpreter(ComponentDriver& component, ScriptServices& services, Console& console, RunOptions options);

    // True when every statement ran without error. Without keepGoing the first error outside
    // a Try stops the run; with it, each failed statement is reported and skipped.
    bool run(const Script& script);

    // Errors reported so far (syntax errors are reported by the caller through this too).
    void reportSyntaxError(const SyntaxError& e);
    int errorCount() const { return errors_; }

private:
    struct RuntimeError {
        RuntimeError(Pos at, std::string text, std::string more = std::string())
            : pos(at), message(std::move(text)), detail(std::move(more)) {}
        Pos pos;
        std::string message;  // what ErrorDescription() gives in an Except block
        std::string detail;   // shown under the error line: the log's records and where the log is
    };
    struct Stop {};

    void execBlock(const Block& block);
    void exec(const Stmt& s);
    HostValue eval(const Expr& e);
    // A call of a component method; wantValue: the call stands in an expression. isFunction
    // tells whether the method gave a value.
    HostValue call(const Expr& e, bool wantValue, bool* isFunction = nullptr);
    HostValue getProperty(const Expr& e);
    void setProperty(const Stmt& s);
    // After each call of the component: an error message that arrived during it becomes a
    // script error, as the host raises an exception in its script.
    void checkErrors(Pos pos, const std::string& member);
    void report(Pos pos, const std::string& message, const std::string& detail = std::string());

    ComponentDriver& component_;
    ScriptServices& services_;
    Console& console_;
    RunOptions options_;
    std::map<std::string, HostValue> variables_;  // by folded name
    std::string errorDescription_;
    int tryDepth_ = 0;
    int errors_ = 0;
};

}  // namespace tarvohost
