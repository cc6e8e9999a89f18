#include "platform/process/ChildProcess.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// Set in a sanitizer build: the function run before a sanitizer ends the process on a finding.
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace KAZ::platform {

namespace {

std::atomic<pid_t> runningChild{0};
static_assert(std::atomic<pid_t>::is_always_lock_free, "read from a signal handler");

} // namespace

void killRunningChild() {
    const pid_t child = runningChild.exchange(0);
    if (child <= 0)
        return;
    ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

void resetHandlersInChild() {
    // A group of its own: a signal to the program's whole process group (a terminal's Ctrl+C,
    // a job control's stop) is the parent's to handle, not a crash of the work.
    ::setpgid(0, 0);
    for (const int crash : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTERM})
        std::signal(crash, SIG_DFL);
    std::signal(SIGINT, SIG_IGN);
    if (__sanitizer_set_death_callback)
        __sanitizer_set_death_callback(nullptr);
}

ChildRun runInChild(const std::function<std::string()>& work,
                    const std::function<bool()>& stopRequested) {
    ChildRun run;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        run.finished = true;
        run.answer = work();
        return run;
    }
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        run.finished = true;
        run.answer = work();
        return run;
    }
    if (child == 0) {
        ::close(fds[0]);
        resetHandlersInChild();
        // A parent that ends at once (a second Ctrl+C, a watchdog) takes the child with it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(1);
        const std::string answer = work();
        const char* data = answer.data();
        size_t left = answer.size();
        while (left > 0) {
            const ssize_t n = ::write(fds[1], data, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                ::_exit(1);
            data += n;
            left -= static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    runningChild.store(child);
    // Also from this side, so that no group signal can reach the child before it has moved.
    ::setpgid(child, child);
    ::close(fds[1]);
    std::string answer;
    char buffer[65536];
    for (;;) {
        if (stopRequested) {
            pollfd readable{fds[0], POLLIN, 0};
            if (::poll(&readable, 1, 100) == 0) {
                if (stopRequested()) {
                    ::close(fds[0]);
                    killRunningChild();
                    run.stopped = true;
                    run.how = "stopped";
                    return run;
                }
                continue;
            }
        }
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        answer.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    pid_t expected = child;
    if (!runningChild.compare_exchange_strong(expected, 0)) {
        // A signal handler killed and reaped it meanwhile.
        run.how = "killed";
        return run;
    }
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        run.finished = true;
        run.answer = std::move(answer);
    } else if (WIFSIGNALED(status)) {
        run.how =
            "signal " + std::to_string(WTERMSIG(status)) + ", " + ::strsignal(WTERMSIG(status));
    } else {
        run.how = "exit status " + std::to_string(WEXITSTATUS(status));
    }
    return run;
}

} // namespace KAZ::platform
