// SPDX-License-Identifier: MIT
#pragma once

// What the tool says on standard error besides its errors: its warnings, and the libraries' own
// lines (libpng's and libjpeg's through Qt's image readers, Qt's), which all go through one
// message handler. Without --verbose a library line is kept for the tool to sum up in one line of
// its own; with it, each is printed as it comes.

#include <QStringList>

#include <string>

namespace MediaUtilPreview {

// Installs the handler. quiet: warnings are not printed; verbose: library lines are.
void InstallMessageHandler(bool quiet, bool verbose);

// Whether library lines are printed as they come.
bool Verbose();

// Prints "mediautil-preview: warning: " and text, unless quiet.
void Warn(const std::string& text);

// The library lines kept since the last call, oldest first.
QStringList TakeLibraryMessages();

// While the window system starts: a fatal message from Qt means there is no usable display, said
// in one line with status 2 instead of Qt's abort.
void SetStartingDisplay(bool starting);

} // namespace MediaUtilPreview
