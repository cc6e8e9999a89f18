// scripts/soak against a stand-in player, so its verdict can be checked in seconds: a demo
// that plays for half a second and loops until SIGTERM.

#include "RunProgram.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace KAZ {
namespace {

using testing::HasSubstr;

// The soak judges memory from three loop ends on: with a time that ends before then, it plays
// on until it has seen three (a verdict from one loop end cannot fail).
TEST(SoakScriptTest, MemoryIsJudgedOnlyAfterThreeLoopEnds) {
    test::TempFolder build;
    std::filesystem::create_directories(build.file("bin"));
    std::filesystem::create_directories(build.file("demo/assets"));
    build.write("demo/assets/demo.lua", {});
    const std::string player = "#!/bin/bash\n"
                               "if [ \"$1\" = --loop ]; then\n"
                               "  trap 'exit 143' TERM\n"
                               "  while :; do sleep 0.05; done\n"
                               "fi\n"
                               "sleep 0.5\n";
    build.write("bin/kazdemo", std::vector<uint8_t>(player.begin(), player.end()));
    std::filesystem::permissions(build.file("bin/kazdemo"), std::filesystem::perms::owner_all);

    const test::ProgramRun result = test::runProgram(
        "/bin/bash", {std::string(KAZ_SOURCE_DIR) + "/scripts/soak", build.prefix(), "0"}, {},
        build);
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_THAT(result.out, HasSubstr("soak: loop 3: resident memory"));
    EXPECT_THAT(result.out, HasSubstr("soak: 3 loop ends seen"));
    EXPECT_GE(result.seconds, 1.5);
}

} // namespace
} // namespace KAZ
