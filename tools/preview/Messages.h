// SPDX-License-Identifier: MIT
#pragma once

// What the tool says on standard error besides its errors: its warnings, and the libraries' own
// lines (libpng's and libjpeg's through Qt's image readers, Qt's), which all go through one
// message handler. Without --verbose a library line is kept for the tool to sum up in one line of
// its own; with it, each is printed as it comes.

#include "ToolRun.h"

#include <QStringList>

#include <string>

namespace MediaUtilPreview {

// Installs the handler. quiet: warnings are not printed; verbose: library lines are.
void InstallMessageHandler(bool quiet, bool verbose);

// Whether library lines are printed as they come.
bool Verbose();

// Prints "mediautil-preview: warning: " and text, unless quiet.
using MediaUtilTools::Warn;

// The library lines kept since the last call, oldest first.
QStringList TakeLibraryMessages();

// While one lives, what is written to descriptor 2 (libpng and libjpeg write their errors there
// themselves, past any handler) is caught instead of shown, and handed to the message handler
// line by line when it goes: kept for the tool to sum up, or printed with --verbose.
class CapturedStandardError {
public:
    CapturedStandardError();
    ~CapturedStandardError();
    CapturedStandardError(const CapturedStandardError&) = delete;
    CapturedStandardError& operator=(const CapturedStandardError&) = delete;

private:
    int m_saved = -1;
    int m_capture = -1;
};

// While the window system starts: a fatal message from Qt means there is no usable display, said
// in one line with status 2 instead of Qt's abort.
void SetStartingDisplay(bool starting);

} // namespace MediaUtilPreview
