#pragma once

#include <string>

namespace KAZ {

// SIGINT and SIGTERM as a request to stop the player. SDL would turn them into quit events
// that nobody reads while a script runs or a file loads; with these handlers in place first,
// SDL leaves the signals alone.
//
// The first signal asks to stop: the live loop, the capture and a running script look at
// stopSignal() and end. A second signal ends the process at once, and so does a player that
// has not ended a few seconds after the first (busy in a library function or a long load).
void installStopSignals();

// The signal that asked the player to stop, or 0.
int stopSignal();

// A temporary folder (kazdemo --view's) removed however the process ends: at exit() and on the
// paths that end it at once (endAtOnce). Empty: none. The removal is safe in a signal handler.
void removeFolderAtExit(const std::string& folder);
// Removes the registered folder now (and forgets it).
void removeRegisteredFolder();

// Ends the process at once (_exit) with `status`, from a signal handler or a watchdog thread:
// a running converter child is killed first and the registered folder removed.
[[noreturn]] void endAtOnce(int status);

// The exit status after stopping for `signal`: 128 plus its number (130 for SIGINT, 143 for
// SIGTERM), as a shell reports a program ended by it.
inline int exitStatusForSignal(int signal) {
    return 128 + signal;
}

} // namespace KAZ
