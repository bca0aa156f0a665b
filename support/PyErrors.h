// How the conversions report failures: unraisable reports and traceback entries.
#pragma once

#include "support/PyRef.h"

// Writes the raised error as an unraisable report whose object is the text `context`
// (e.g. "utilsTarvoNative.Object2Variant") and clears it, for functions that cannot raise.
void ReportUnraisable(const char* context);

// Adds a traceback entry named `function` to the raised error, so the report shows which
// conversion failed. Nothing happens when no error is raised.
void AddTracebackEntry(const char* function, const char* file, int line);

#define TARVO_TRACEBACK(function) AddTracebackEntry((function), __FILE__, __LINE__)
