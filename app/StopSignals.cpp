#include "app/StopSignals.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "platform/process/ChildProcess.h"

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
    endAtOnce(exitStatusForSignal(received.load()));
}

// The folder to remove, written before `folderSet` is raised.
char folderPath[PATH_MAX];
std::atomic<bool> folderSet{false};

// Empties the folder open as `dir` and its subfolders, with system calls only (no allocation),
// so that a signal handler can do it. Links are removed, not followed.
void emptyFolder(int dir, int depth) {
    alignas(8) char buffer[4096];
    for (;;) {
        const long n = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
        if (n <= 0)
            return;
        bool removed = false;
        for (long at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
            at += entry->d_reclen;
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                continue;
            if (::unlinkat(dir, name, 0) == 0) {
                removed = true;
                continue;
            }
            if (depth <= 0)
                continue;
            const int sub = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0)
                continue;
            emptyFolder(sub, depth - 1);
            ::close(sub);
            removed |= ::unlinkat(dir, name, AT_REMOVEDIR) == 0;
        }
        // Entries removed while reading: read the folder again from its start.
        if (removed)
            ::lseek(dir, 0, SEEK_SET);
    }
}

void removeAtExit() {
    removeRegisteredFolder();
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
        endAtOnce(exitStatusForSignal(signal));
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

void removeFolderAtExit(const std::string& folder) {
    static const bool registered = std::atexit(removeAtExit) == 0;
    (void)registered;
    folderSet.store(false);
    if (folder.empty() || folder.size() >= sizeof folderPath)
        return;
    std::memcpy(folderPath, folder.c_str(), folder.size() + 1);
    folderSet.store(true);
}

void removeRegisteredFolder() {
    if (!folderSet.exchange(false))
        return;
    const int dir = ::open(folderPath, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
        return;
    emptyFolder(dir, 8);
    ::close(dir);
    ::rmdir(folderPath);
}

void endAtOnce(int status) {
    // The converter's child would go on writing into the folder.
    platform::killRunningChild();
    removeRegisteredFolder();
    ::_exit(status);
}

} // namespace KAZ
