#include "platform/process/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

// Set in a sanitizer build: the function run before a sanitizer ends the process on a finding.
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace KAZ::platform {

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

ChildRun runInChild(const std::function<std::string()>& work) {
    ChildRun run;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        run.finished = true;
        run.answer = work();
        return run;
    }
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
    // Also from this side, so that no group signal can reach the child before it has moved.
    ::setpgid(child, child);
    ::close(fds[1]);
    std::string answer;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        answer.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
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
