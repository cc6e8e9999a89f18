// Files opened inside a folder only: every way out is refused by the kernel's walk (and by the
// component walk used without openat2), only regular files open and nothing blocks; new files
// are created exclusively and removed when their write fails.

#include "tools/BeneathFolder.h"

#include "scene/SceneTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace KAZ {
namespace {

using test::TempFolder;

TEST(BeneathFolderTest, OnlyRegularFilesInsideTheFolderOpen) {
    TempFolder folder;
    for (const char* dir : {"root/sub", "outside"})
        std::filesystem::create_directories(folder.file(dir));
    for (const char* file : {"root/a.tga", "root/sub/b.tga", "outside/secret.tga"})
        folder.write(file, std::vector<uint8_t>{1, 2, 3});
    std::filesystem::create_symlink(folder.file("outside/secret.tga"), folder.file("root/out"));
    std::filesystem::create_symlink("../outside/secret.tga", folder.file("root/up"));
    std::filesystem::create_symlink("sub/b.tga", folder.file("root/in"));
    ASSERT_EQ(::mkfifo(folder.file("root/fifo").c_str(), 0644), 0);
    const std::string root = folder.file("root");
    // Expected errno, 0 for a file that opens; the component walk refuses every link.
    struct Case {
        std::string name;
        int kernel;
        int components;
    };
    const Case cases[] = {
        {"a.tga", 0, 0},
        {"sub/b.tga", 0, 0},
        {"./sub//b.tga", 0, 0},
        {"sub/../a.tga", 0, EXDEV},
        {folder.file("outside/secret.tga"), EXDEV, EXDEV},
        {"../outside/secret.tga", EXDEV, EXDEV},
        {"sub/../../outside/secret.tga", EXDEV, EXDEV},
        {"out", EXDEV, ELOOP},
        {"up", EXDEV, ELOOP},
        {"in", 0, ELOOP},
        {"fifo", EINVAL, EINVAL},
        {"sub", EINVAL, EINVAL},
        {"missing.tga", ENOENT, ENOENT},
        {"/proc/self/environ", EXDEV, EXDEV},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool kernel : {true, false}) {
            errno = 0;
            const int file = kernel ? openBeneathFolder(root, c.name)
                                    : openBeneathFolderByComponents(root, c.name);
            const int error = errno;
            if (file >= 0)
                ::close(file);
            const int expected = kernel ? c.kernel : c.components;
            EXPECT_EQ(file >= 0 ? 0 : error, expected) << (kernel ? "openat2" : "components");
        }
    }
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(readBeneathFolder(root, "in", bytes));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3}));
}

TEST(BeneathFolderTest, NewFilesAreCreatedExclusivelyAndRemovedWhenTheirWriteFails) {
    TempFolder folder;
    const std::vector<uint8_t> bytes(4096, 7);
    ASSERT_TRUE(writeNewFile(folder.file("new.tga"), bytes));
    errno = 0;
    EXPECT_FALSE(writeNewFile(folder.file("new.tga"), {1}));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(std::filesystem::file_size(folder.file("new.tga")), bytes.size());
    std::filesystem::create_symlink(folder.file("target.tga"), folder.file("dangling.tga"));
    errno = 0;
    EXPECT_FALSE(writeNewFile(folder.file("dangling.tga"), bytes));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_FALSE(std::filesystem::exists(folder.file("target.tga")));

    // A file-size limit stands in for a full disk; in a child, so the limit stays there.
    const std::string cut = folder.file("cut.tga");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1000, 1000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const bool written = writeNewFile(cut, bytes);
        std::_Exit(written ? 1 : errno == EFBIG ? 0 : 2);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(std::filesystem::exists(cut));
}

} // namespace
} // namespace KAZ
