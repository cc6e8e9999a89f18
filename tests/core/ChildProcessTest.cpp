// Work run in a forked child: its answer comes back, and a crash or an abnormal exit ends only
// the child and is described.

#include "platform/process/ChildProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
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
