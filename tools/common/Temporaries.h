// SPDX-License-Identifier: MIT
#pragma once

// The hidden temporary files of a run, removed when the run is stopped by SIGTERM, SIGINT or
// SIGHUP: files already given their names stay, the pending ones go, and the process then ends
// by that signal as it would have.
//
// The signals are not caught by a handler: RemoveTemporariesOnSignals blocks them in the calling
// thread, so every thread started after it (Qt's, the framework's pool, the encoders) inherits
// the block, and one thread of its own takes them with sigwait. There it removes the registered
// files as ordinary code, under the registry's lock, which the calls below also hold: a file is
// renamed or removed and forgotten in one step, so the signal finds it either pending or settled.

#include <functional>
#include <string>

namespace MediaUtilTools {

// Call first thing in main, before any thread is started.
void RemoveTemporariesOnSignals();

// mkostemp(pattern, O_CLOEXEC) and the file made known, in one step: the descriptor, or -1 with
// errno set.
int MakeTemporary(std::string& pattern);

// Removes the file and forgets it.
void RemoveTemporary(const std::string& name);

// Runs settle (a rename giving the file its name) under the registry's lock; forgets the file
// when it returns true. Returns what settle returned, errno as settle left it.
bool SettleTemporary(const std::string& name, const std::function<bool()>& settle);

} // namespace MediaUtilTools
