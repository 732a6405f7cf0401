// SPDX-License-Identifier: MIT
#pragma once

// What every tool says on standard error and how its run ends: one line, begun with the tool's
// name, and the status its error's type calls for.

#include <functional>
#include <string>

namespace MediaUtilTools {

// The name each line begins with ("mediautil-thumbnailer"); set once, first thing in main.
void SetProgramName(const char* name);

// Quiet: Warn prints nothing. Set from main only, before any thread that may warn starts.
void SetQuiet(bool quiet);

// Prints "NAME: warning: " and text, unless quiet.
void Warn(const std::string& text);

// Prints "NAME: " and message; returns status.
int Fail(int status, const std::string& message);

// The first line of text: libraries' messages may carry a call stack after it.
std::string FirstLine(const char* text);

// Runs run and returns its status; an exception ends it with one line and the status its type
// calls for: InputError and std::invalid_argument (a value the framework or MediaUtil refuses)
// with kBadInput, the rest (SystemError, no memory, anything else) with kFailure.
int RunReportingErrors(const std::function<int()>& run);

// The same for one file of many: the line is "NAME: SUBJECT: message", so that each of a batch's
// failures names its file, and the run goes on to the next.
int RunReportingErrors(const std::function<int()>& run, const std::string& subject);

} // namespace MediaUtilTools
