#include "app/StopSignals.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>
#include <unistd.h>

namespace KAZ {

namespace {

// Seconds the player has to end after the first signal.
constexpr int kGraceSeconds = 5;

std::atomic<int> received{0};
static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");

void onSignal(int signal) {
    int expected = 0;
    if (received.compare_exchange_strong(expected, signal))
        return;
    // The second signal: the user insists.
    const char text[] = "kazdemo: stopped at once (second signal)\n";
    const ssize_t ignored = ::write(STDERR_FILENO, text, sizeof text - 1);
    (void)ignored;
    ::_exit(exitStatusForSignal(received.load()));
}

void watchGrace() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const int signal = received.load();
        if (signal == 0)
            continue;
        for (int tenth = 0; tenth < kGraceSeconds * 10; ++tenth)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::fprintf(stderr, "kazdemo: did not stop within %d s of %s; ending now.\n",
                     kGraceSeconds, signal == SIGINT ? "SIGINT" : "SIGTERM");
        std::fflush(stderr);
        ::_exit(exitStatusForSignal(signal));
    }
}

} // namespace

void installStopSignals() {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // The libraries underneath need not expect interrupted calls; every loop polls the flag.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::thread(watchGrace).detach();
}

int stopSignal() {
    return received.load();
}

} // namespace KAZ
