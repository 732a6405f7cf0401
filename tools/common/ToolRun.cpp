// SPDX-License-Identifier: MIT
#include "ToolRun.h"

#include "ToolErrors.h"

#include <exception>
#include <iostream>
#include <new>
#include <stdexcept>

namespace MediaUtilTools {
namespace {

// Turns a run's outcome into one line on standard error and an exit status: RunReportingErrors
// calls the work, sorts what it throws by type and passes the text to Fail, whose result becomes
// the status.
const char* g_programName = "mediautil";
bool g_quiet = false;

} // namespace

void SetProgramName(const char* name)
{
    // Only the pointer is kept, so the text must outlive every later message.
    g_programName = name;
}

void SetQuiet(bool quiet)
{
    g_quiet = quiet;
}

void Warn(const std::string& text)
{
    if (!g_quiet) {
        std::cerr << g_programName << ": warning: " << text << std::endl;
    }
}

int Fail(int status, const std::string& message)
{
    std::cerr << g_programName << ": " << message << std::endl;
    return status;
}

std::string FirstLine(const char* text)
{
    const std::string all(text);
    // Without a line feed, find gives npos and substr returns the whole text.
    return all.substr(0, all.find('\n'));
}

int RunReportingErrors(const std::function<int()>& run)
{
    return RunReportingErrors(run, std::string());
}

int RunReportingErrors(const std::function<int()>& run, const std::string& subject)
{
    const std::string prefix = subject.empty() ? std::string() : subject + ": ";
    try {
        return run();
    } catch (const InputError& error) {
        return Fail(kBadInput, prefix + error.what());
    } catch (const SystemError& error) {
        return Fail(kFailure, prefix + error.what());
    } catch (const std::invalid_argument& error) {
        // The framework's and MediaUtil's: a value they refuse; MediaUtil's what() goes on with a
        // line feed and the call stack.
        return Fail(kBadInput, prefix + FirstLine(error.what()));
    } catch (const std::bad_alloc&) {
        return Fail(kFailure, prefix + "out of memory");
    } catch (const std::exception& error) {
        // Last, since the types above derive from std::exception: placed first, it would turn an
        // InputError's status 2 into 1.
        return Fail(kFailure, prefix + FirstLine(error.what()));
    }
}

} // namespace MediaUtilTools
