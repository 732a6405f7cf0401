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
//
// A run's outputs are committed together (Commit): while their names are given, a signal waits
// for the last of them, so that no run ends by a signal with some outputs in place. Once they are
// all in place the run has done what it was asked: a signal from then on ends it with status 0,
// its outputs kept. A process that ends by a stopping signal has left no output behind.

#include <functional>
#include <string>

namespace MediaUtilTools {

// Call first thing in main, before any thread is started. Throws SystemError when the system
// gives no thread to wait for the signals (its memory or its threads run out); the signals are
// then as they were.
void RemoveTemporariesOnSignals();

// mkostemp(pattern, O_CLOEXEC) and the file made known, in one step: the descriptor, or -1 with
// errno set.
int MakeTemporary(std::string& pattern);

// Removes the file and forgets it.
void RemoveTemporary(const std::string& name);

// Runs settle (a rename giving the file its name) under the registry's lock; forgets the file
// when it returns true. Returns what settle returned, errno as settle left it.
bool SettleTemporary(const std::string& name, const std::function<bool()>& settle);

// The outputs' names being given, from construction until Done or the object's end: a stopping
// signal that comes meanwhile waits. Done: every output is in place, and a signal, waiting or
// later, ends the run with status 0. Gone without Done (the commit failed and was undone): a
// waiting signal then removes the pending files and ends the run by the signal, as before. One at
// a time, on one thread.
class Commit {
public:
    Commit();
    ~Commit();
    Commit(const Commit&) = delete;
    Commit& operator=(const Commit&) = delete;
    void Done();

private:
    bool m_done = false;
};

} // namespace MediaUtilTools
