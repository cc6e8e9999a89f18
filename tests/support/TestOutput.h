#pragma once

// Where tests write the pictures they save for a person to look at: a folder of the build tree
// (test-output/), never the folder the tests run in, which from the README's commands is the
// source tree.

#include <filesystem>
#include <string>

namespace KAZ::test {

// The path of `name` in the build tree's test-output folder, which is made when missing.
inline std::string testOutputFile(const std::string& name) {
    const std::filesystem::path folder = KAZ_TEST_OUTPUT_DIR;
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return (folder / name).string();
}

} // namespace KAZ::test
