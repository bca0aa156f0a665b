// The one way the library's native code handles errors. A raised error is left raised for the
// caller, taken as an object (TakeRaised), reported as unraisable by a function that cannot
// raise (ReportUnraisable), or cleared where the caller decides the outcome itself, with a
// comment saying why. Reports and traceback frames name the native function. What fails before
// Python can report it goes to standard error and the log (ReportOutsidePython).
#pragma once

#include "support/PyRef.h"

#include <string>

// The raised exception, normalised and with its traceback attached; null when none is raised.
// The error indicator is cleared.
PyRef TakeRaised();
// Raises a taken exception again, traceback and all; nothing for null.
void Reraise(PyRef exception);

// Writes the raised error as an unraisable report whose object is the text `function`, the
// function that cannot raise it (e.g. "utilsTarvoNative.Object2Variant"), and clears it.
// Nothing happens when no error is raised.
void ReportUnraisable(const char* function);
// The same with the function's name made beforehand as a str.
void ReportUnraisable(PyObject* function);

// Adds a traceback frame named `function` to the raised error, so a report shows which native
// function it came through. Nothing happens when no error is raised.
void AddTracebackFrame(const char* function, const char* file, int line);
#define TARVO_TRACEBACK(function) AddTracebackFrame((function), __FILE__, __LINE__)

// What a failed start-up status says: "<function>: <message>", or the exit code it asks for.
std::string StatusText(const PyStatus& status);

// A failure with no exception to travel with and no host call to answer through (a start or the
// bridge's import that failed): one line to standard error, and the same line as a record in the
// log at logPath (none when it is empty).
void ReportOutsidePython(const std::string& logPath, const std::string& line);
