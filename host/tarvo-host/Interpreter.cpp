// The statement interpreter: variables, Message, Try/Except and calls of the component.
#include "Interpreter.h"

#include "Names.h"
#include "ScriptValues.h"

namespace tarvohost {

namespace {

// Walks a parsed script statement by statement, turning calls and property accesses into requests
// to the component and failures into RuntimeError. execBlock decides what a failure does: inside a
// Try it is thrown on to exec, which runs the handler; outside, it is reported, and the run ends
// by Stop or goes on with the next statement. eval, call and getProperty recurse through each
// other for nested expressions. Variables, the last error description and the error count belong
// to the object, so they carry over from one run to the next.
const char* const kSourceOfExceptions = "TarvoNative";

}  // namespace

std::string ErrorLine(const std::string& fileName, Pos pos, const std::string& message) {
    return fileName + ":" + std::to_string(pos.line) + ":" + std::to_string(pos.column) + ": error: " + message;
}

// The component, services and console are held by reference and must outlive the interpreter; the
// options become its own.
Interpreter::Interpreter(ComponentDriver& component, ScriptServices& services, Console& console, RunOptions options)
    : component_(component), services_(services), console_(console), options_(std::move(options)) {}

void Interpreter::report(Pos pos, const std::string& message, const std::string& detail) {
    ++errors_;
    console_.error(ErrorLine(options_.fileName, pos, message) + detail);
}

void Interpreter::reportSyntaxError(const SyntaxError& e) { report(e.pos, e.what()); }

// The error count is compared with its value at entry, since it also holds syntax errors and
// failures of earlier runs: with 2 before and 2 after, this run succeeded.
bool Interpreter::run(const Script& script) {
    const int before = errors_;
    try {
        execBlock(script.statements);
    } catch (const Stop&) {
        return false;
    }
    return errors_ == before;
}

void Interpreter::execBlock(const Block& block) {
    for (const StmtPtr& s : block) {
        try {
            exec(*s);
        } catch (const RuntimeError& e) {
            // Thrown on before anything is reported, so an error that a Try handles adds nothing
            // to the count and the rest of the Try body is skipped, even with keepGoing.
            if (tryDepth_ > 0) throw;
            report(e.pos, e.message, e.detail);
            if (!options_.keepGoing) throw Stop{};
        }
    }
}

void Interpreter::exec(const Stmt& s) {
    switch (s.kind) {
    // The right side is evaluated before the map is touched, so X = X + 1 with X not yet set fails
    // as undefined instead of finding a fresh empty entry.
    case Stmt::Kind::AssignVariable: variables_[FoldCase(s.name)] = eval(*s.value); return;
    case Stmt::Kind::AssignProperty: setProperty(s); return;
    case Stmt::Kind::Call: call(*s.value, false); return;
    case Stmt::Kind::Message: console_.line(ShowValue(eval(*s.value))); return;
    case Stmt::Kind::Show:
        // A method called alone shows what it gives, if it is a function.
        if (s.value->kind == Expr::Kind::Call) {
            bool function = false;
            // Called with wantValue false because a procedure is allowed here; it prints nothing.
            // In AddIn.P() + 1 the expression is an Operations node, so the call goes through
            // eval, which demands a value.
            const HostValue v = call(*s.value, false, &function);
            if (function) console_.line(ShowValue(v));
            return;
        }
        console_.line(ShowValue(eval(*s.value)));
        return;
    case Stmt::Kind::Try: {
        bool failed = false;
        // A depth rather than a flag, so that leaving an inner Try still counts as being inside
        // the outer one.
        ++tryDepth_;
        try {
            execBlock(s.body);
        } catch (const RuntimeError& e) {
            failed = true;
            errorDescription_ = e.message;
        } catch (...) {
            --tryDepth_;
            throw;
        }
        --tryDepth_;
        // Runs only after the depth is lowered, so an error in the handler goes to an enclosing
        // Try, or is reported if there is none. It runs outside the catch, with the description
        // already stored for ErrorDescription().
        if (failed) execBlock(s.handler);
        return;
    }
    }
}

HostValue Interpreter::eval(const Expr& e) {
    switch (e.kind) {
    case Expr::Kind::Literal: return FromLiteral(e.literal);
    case Expr::Kind::Variable: {
        const auto it = variables_.find(FoldCase(e.name));
        if (it == variables_.end()) throw RuntimeError{e.pos, "variable '" + e.name + "' is not defined"};
        return it->second;
    }
    case Expr::Kind::Property: return getProperty(e);
    case Expr::Kind::Call: return call(e, true);
    case Expr::Kind::ErrorDescription: return MakeText(errorDescription_);
    case Expr::Kind::Negate: try { return Negate(eval(*e.lhs));
        } catch (const ValueError& v) {
            throw RuntimeError{e.pos, v.what()};
        }
    case Expr::Kind::Operations: {
        // Folds from left to right: 10 - 3 + 2 goes 10, 7, 9. An operand's own RuntimeError passes
        // through with its position; a ValueError from Combine gets the position of the whole
        // chain, which is where its first operand starts.
        HostValue value = eval(*e.lhs);
        for (const Operation& step : e.rest) {
            const HostValue operand = eval(*step.operand);
            try {
                value = Combine(value, step.op, operand);
            } catch (const ValueError& v) {
                throw RuntimeError{e.pos, v.what()};
            }
        }
        return value;
    }
    }
    return HostValue();
}

void Interpreter::checkErrors(Pos pos, const std::string& member) {
    const std::vector<HostMessage> errors = services_.takeErrors();
    if (errors.empty()) return;
    // The exception the component reports names the failure best; output written to
    // standard error (a traceback's lines) comes second.
    const HostMessage* chosen = nullptr;
    // The last described message from this source wins; failing that, the first described one from
    // any source. So other "a", TarvoNative "b", TarvoNative "c" gives "c", while "a" and "b" both
    // from elsewhere give "a". The loops go by reference because chosen must point into the
    // vector, not at a copy.
    for (const HostMessage& m : errors)
        if (m.source == kSourceOfExceptions && !m.description.empty()) chosen = &m;
    for (const HostMessage& m : errors)
        if (!chosen && !m.description.empty()) chosen = &m;
    // The host sees the exception's one line; the traceback is in the log, which is shown here.
    throw RuntimeError{pos, member + ": " + (chosen ? chosen->description : std::string("an error was reported")),
                       component_.failureDetail()};
}

HostValue Interpreter::call(const Expr& e, bool wantValue, bool* isFunction) {
    const std::string member = e.object + "." + e.name;
    // Arguments are worked out first, as the host does, so nested calls finish before this one.
    // A left-out one stands empty until its parameter's default comes.
    std::vector<HostValue> given;
    CallOptions options;
    for (const auto& a : e.args) {
        given.push_back(a ? eval(**a) : HostValue());
        options.leftOut.push_back(!a);
    }
    options.valueWanted = wantValue;
    // Noted after the arguments are evaluated, since a nested component call or property read in
    // them notes a position of its own.
    component_.noteLogPosition();
    // An error message that arrives during any request stops the call there.
    options.afterEachRequest = [&] { checkErrors(e.namePos, member); };
    const MethodCall c = CallMethodByName(component_, e.name, component_.Records(given), options);
    switch (c.stop) {
    case MethodCall::Stop::None: break;
    case MethodCall::Stop::NotFound: throw RuntimeError{e.namePos, "the component has no method '" + e.name + "'"};
    case MethodCall::Stop::TooManyArguments: {
        // At the first argument too many; a count below zero with no argument given leaves
        // none to point at.
        const long count = c.paramCount;
        // Positions count from 0, so with 2 parameters and 3 arguments argPos[2] is the third
        // argument. A count of -1 is clamped to 0 before the cast, which would otherwise make it a
        // huge index.
        const std::size_t first = std::size_t(std::max(count, 0L));
        const Pos at = first < e.argPos.size() ? e.argPos[first] : e.namePos;
        throw RuntimeError{at, member + " takes " + std::to_string(count) + " argument" + (count == 1 ? "" : "s") +
                                   ", " + std::to_string(given.size()) + " given"};
    }
    case MethodCall::Stop::NoDefault: {
        // The index counts from 0 and the message from 1. A parameter past the end of the written
        // list has no position: with one argument given and index 2, the error names argument 3
        // and points at the method name.
        const std::size_t i = std::size_t(c.param);
        throw RuntimeError{
            i < e.argPos.size() ? e.argPos[i] : e.namePos,
            "argument " + std::to_string(c.param + 1) + " of " + member + " is left out and has no default"};
    }
    case MethodCall::Stop::NoValue: throw RuntimeError{e.namePos, member + " is a procedure and gives no value"};
    }
    if (isFunction) *isFunction = c.function;
    if (!c.ok)
        throw RuntimeError{e.namePos, member + ": the call failed (" + (c.function ? "CallAsFunc" : "CallAsProc") +
                                          " answered false)"};
    return c.value;
}

HostValue Interpreter::getProperty(const Expr& e) {
    const std::string member = e.object + "." + e.name;
    component_.noteLogPosition();
    const long prop = component_.FindProp(e.name);
    // Checked before the answer is looked at, here and after each later request, so the
    // component's own message is preferred to the general one below.
    checkErrors(e.namePos, member);
    if (prop < 0) throw RuntimeError{e.namePos, "the component has no property '" + e.name + "'"};
    const bool readable = component_.IsPropReadable(prop);
    checkErrors(e.namePos, member);
    if (!readable) throw RuntimeError{e.namePos, "property " + member + " cannot be read"};
    HostValue value;
    const bool ok = component_.GetPropVal(prop, value);
    checkErrors(e.namePos, member);
    if (!ok) throw RuntimeError{e.namePos, member + ": reading failed (GetPropVal answered false)"};
    return value;
}

void Interpreter::setProperty(const Stmt& s) {
    const std::string member = s.object + "." + s.name;
    // Evaluated before the property is looked up: in AddIn.A = AddIn.B the read of B is complete
    // before A is asked for, and a failing value leaves A untouched.
    const HostValue value = eval(*s.value);
    component_.noteLogPosition();
    const long prop = component_.FindProp(s.name);
    checkErrors(s.namePos, member);
    if (prop < 0) throw RuntimeError{s.namePos, "the component has no property '" + s.name + "'"};
    const bool writable = component_.IsPropWritable(prop);
    checkErrors(s.namePos, member);
    if (!writable) throw RuntimeError{s.namePos, "property " + member + " is read-only"};
    const bool ok = component_.SetPropVal(prop, value);
    checkErrors(s.namePos, member);
    if (!ok) throw RuntimeError{s.namePos, member + ": writing failed (SetPropVal answered false)"};
}

}  // namespace tarvohost
