#pragma once

#include <functional>
#include <string>

namespace KAZ::platform {

// For work on outside data done by a library that is not hardened against it (a parser that
// reads past its buffer on a damaged file): the work runs in a forked child, so a crash there
// ends the child, not the program.

// In a child just forked for such work: a crash ends it plainly, with the default action of
// its signal. Handlers inherited from the parent (a window system's quit handlers, a fuzzer's
// or a sanitizer's crash handlers, which would report the parent's state as their own) are
// dropped, and the child moves to a process group of its own, so that Ctrl+C and other
// signals to the parent's group are left to the parent.
void resetHandlersInChild();

// How a child run ended: `answer` is what the work returned when the child ended normally;
// otherwise `how` says how it ended ("signal 11, Segmentation fault", "exit status 1").
struct ChildRun {
    bool finished = false;
    // Ended because `stopRequested` asked for it.
    bool stopped = false;
    std::string answer;
    std::string how;
};

// Runs `work` in a forked child (handlers reset as above) and returns its answer, read over a
// pipe. Without a child (fork or pipe refused) the work runs in this process. While waiting,
// `stopRequested` (when given) is asked ten times a second; when it answers true the child is
// killed and the run comes back stopped. The child also dies with this process.
ChildRun runInChild(const std::function<std::string()>& work,
                    const std::function<bool()>& stopRequested = {});

// Kills the child of a run in progress and waits for it; safe in a signal handler (for paths
// that end the process at once, so that the child cannot write on after them).
void killRunningChild();

} // namespace KAZ::platform
