// Work run in a forked child: its answer comes back, and a crash or an abnormal exit ends only
// the child and is described.

#include "platform/process/ChildProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <new>
#include <sys/mman.h>
#include <string>
#include <unistd.h>

namespace KAZ::platform {
namespace {

TEST(ChildProcessTest, AnswersComeBackAndCrashesEndOnlyTheChild) {
    const pid_t parent = ::getpid();
    const ChildRun answered = runInChild([&] {
        // Large enough to need several reads of the pipe.
        return std::string(200000, 'x') + (::getpid() != parent ? "child" : "parent");
    });
    EXPECT_TRUE(answered.finished);
    EXPECT_EQ(answered.answer.size(), 200005u);
    EXPECT_EQ(answered.answer.substr(200000), "child");

    const ChildRun crashed = runInChild([]() -> std::string {
        std::raise(SIGSEGV);
        return "not reached";
    });
    EXPECT_FALSE(crashed.finished);
    EXPECT_TRUE(crashed.answer.empty());
    EXPECT_EQ(crashed.how.rfind("signal 11", 0), 0u) << crashed.how;

    const ChildRun exited = runInChild([]() -> std::string { std::_Exit(3); });
    EXPECT_FALSE(exited.finished);
    EXPECT_EQ(exited.how, "exit status 3");
}

// A stop request ends a child that would run on (ignoring SIGINT, as a converter child does):
// the run comes back stopped and the child is gone, not left writing.
TEST(ChildProcessTest, AStopRequestKillsTheChild) {
    // The child's pid, shared across the fork.
    auto* shared = static_cast<std::atomic<pid_t>*>(::mmap(nullptr, sizeof(std::atomic<pid_t>),
                                                           PROT_READ | PROT_WRITE,
                                                           MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(shared, MAP_FAILED);
    new (shared) std::atomic<pid_t>(0);
    int asked = 0;
    const ChildRun run = runInChild(
        [&]() -> std::string {
            shared->store(::getpid());
            for (;;)
                ::pause();
        },
        [&] { return ++asked > 3 && shared->load() != 0; });
    EXPECT_TRUE(run.stopped);
    EXPECT_FALSE(run.finished);
    const pid_t child = shared->load();
    ASSERT_GT(child, 0);
    EXPECT_EQ(::kill(child, 0), -1);
    EXPECT_EQ(errno, ESRCH) << "the child still runs";
    ::munmap(shared, sizeof(std::atomic<pid_t>));

    // Without a request the predicate changes nothing.
    const ChildRun answered = runInChild([] { return std::string("done"); }, [] { return false; });
    EXPECT_TRUE(answered.finished);
    EXPECT_EQ(answered.answer, "done");
}

// A terminal's Ctrl+C goes to the whole foreground process group: the child's work is not in
// it, so only the parent decides what an interrupt means.
TEST(ChildProcessTest, TheChildRunsInAProcessGroupOfItsOwn) {
    const ChildRun run =
        runInChild([] { return std::to_string(::getpgrp()) + " " + std::to_string(::getpid()); });
    ASSERT_TRUE(run.finished);
    const std::string child = run.answer.substr(run.answer.find(' ') + 1);
    EXPECT_EQ(run.answer, child + " " + child);
    EXPECT_NE(run.answer.substr(0, run.answer.find(' ')), std::to_string(::getpgrp()));
}

} // namespace
} // namespace KAZ::platform
