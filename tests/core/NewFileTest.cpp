// Outputs (screenshots, captured frames, converted pictures) are created without following a
// link, a taken name is never written over unless asked, nothing waits on a FIFO, and a file
// whose write failed is removed.

#include "core/NewFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using KAZ::ExistingFile;
using KAZ::replaceFile;
using KAZ::writeNewFile;

class NewFileTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("kaz_newfile_" + std::to_string(::getpid()) + "_" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    static void put(const std::string& file, const std::string& text) {
        std::ofstream(file, std::ios::binary) << text;
    }
    static std::optional<std::string> contentOf(const std::string& file) {
        if (!fs::exists(fs::symlink_status(file)) || fs::is_symlink(fs::symlink_status(file)))
            return std::nullopt;
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Runs `write` in a child under a file-size limit of 1000 bytes, which stands in for a full
    // disk (the child ignores the signal, so the write fails with EFBIG); true when it failed
    // so. The limit and its signal stay in the child.
    template <class Write> static bool failsOnAFullDisk(Write write) {
        const pid_t child = ::fork();
        if (child < 0)
            return false;
        if (child == 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{1000, 1000};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            const bool written = write();
            std::_Exit(written ? 1 : errno == EFBIG ? 0 : 2);
        }
        int status = -1;
        return ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
               WEXITSTATUS(status) == 0;
    }

    fs::path dir_;
};

// What lies under the name, and what each way of writing makes of it.
TEST_F(NewFileTest, NeverThroughALinkAndATakenNameOnlyWhenReplacing) {
    struct Case {
        const char* what;
        int keep;    // errno, 0 when written
        int replace; // the same with Replace
    };
    const Case cases[] = {
        {"nothing", 0, 0},
        {"a file", EEXIST, 0},
        {"a dangling link", EEXIST, ELOOP},
        {"a link to a file", EEXIST, ELOOP},
        {"a FIFO", EEXIST, ENXIO},
        {"a folder", EEXIST, EISDIR},
        {"a missing folder", ENOENT, ENOENT},
    };
    const std::string bytes = "new bytes";
    for (const Case& c : cases) {
        for (const ExistingFile existing : {ExistingFile::Keep, ExistingFile::Replace}) {
            const bool keep = existing == ExistingFile::Keep;
            SCOPED_TRACE(std::string(c.what) + (keep ? ", keep" : ", replace"));
            fs::remove_all(dir_);
            fs::create_directories(dir_);
            const std::string what = c.what;
            const std::string name = path(what == "a missing folder" ? "no/out" : "out");
            const std::string target = path("target");
            if (what == "a file")
                put(name, "old");
            if (what == "a link to a file")
                put(target, "old");
            if (what == "a dangling link" || what == "a link to a file")
                fs::create_symlink(target, name);
            if (what == "a FIFO") {
                ASSERT_EQ(::mkfifo(name.c_str(), 0644), 0);
            }
            if (what == "a folder")
                fs::create_directory(name);

            errno = 0;
            const bool written = writeNewFile(name, bytes.data(), bytes.size(), existing);
            const int error = written ? 0 : errno;
            EXPECT_EQ(error, keep ? c.keep : c.replace) << std::strerror(error);
            if (written) {
                EXPECT_EQ(contentOf(name), bytes);
            } else if (what == "a file") {
                EXPECT_EQ(contentOf(name), "old");
            }
            // Nothing is ever written where a link points.
            EXPECT_EQ(contentOf(target), what == "a link to a file"
                                             ? std::optional<std::string>("old")
                                             : std::nullopt);
        }
    }
}

// On a full disk a new file and a replaced one alike are gone after the failed write.
TEST_F(NewFileTest, AFileWhoseWriteFailedIsRemoved) {
    const std::string bytes(4096, 'x');
    for (const ExistingFile existing : {ExistingFile::Keep, ExistingFile::Replace}) {
        const bool keep = existing == ExistingFile::Keep;
        SCOPED_TRACE(keep ? "keep" : "replace");
        const std::string cut = path(keep ? "new" : "replaced");
        if (!keep)
            put(cut, "old");
        EXPECT_TRUE(failsOnAFullDisk(
            [&] { return writeNewFile(cut, bytes.data(), bytes.size(), existing); }));
        EXPECT_FALSE(fs::exists(cut));
    }
}

// A named output replaced by rename: the old file stays whole when the new one cannot be
// written (a full disk), a link under the name is replaced and what it points to
// kept, and no temporary file is left beside it either way.
TEST_F(NewFileTest, AReplacedFileIsTheOldOneOrTheNewOneWhole) {
    const std::string out = path("out.f3d");
    const std::string target = path("target");
    put(out, "old");
    const std::string big(4096, 'x');
    EXPECT_TRUE(failsOnAFullDisk([&] { return replaceFile(out, big.data(), big.size()); }));
    EXPECT_EQ(contentOf(out), "old");

    ASSERT_TRUE(replaceFile(out, big.data(), big.size())) << std::strerror(errno);
    EXPECT_EQ(contentOf(out), big);

    put(target, "kept");
    const std::string link = path("link.f3d");
    fs::create_symlink(target, link);
    ASSERT_TRUE(replaceFile(link, "new", 3)) << std::strerror(errno);
    EXPECT_EQ(contentOf(link), "new");
    EXPECT_EQ(contentOf(target), "kept");

    // A name relative to the current folder; and no folder to write into.
    const fs::path before = fs::current_path();
    fs::current_path(dir_);
    const bool relative = replaceFile("plain.tga", "p", 1);
    fs::current_path(before);
    EXPECT_TRUE(relative) << std::strerror(errno);
    EXPECT_EQ(contentOf(path("plain.tga")), "p");
    errno = 0;
    EXPECT_FALSE(replaceFile(path("no/out.f3d"), "x", 1));
    EXPECT_EQ(errno, ENOENT);

    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir_)) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
        ++files;
    }
    EXPECT_EQ(files, 4u); // out.f3d, target, link.f3d, plain.tga
}

} // namespace
