/*
 * Builds a real directory tree in the temporary folder, with links, a link loop and a FIFO, and
 * checks which names an asset folder will open, load, write or strip from a script path. The
 * fixture's bool picks one of two resolvers through a static switch on the class, set before each
 * test and put back after it, so the same expectations run against both. Names that lead outside
 * point at a file that really exists there, so a refusal cannot be mistaken for a missing file.
 * The last test needs no tree: it compares terminal escaping with a table of inputs and outputs.
 */
#include "core/AssetFolder.h"
#include "core/File.h"
#include "core/TerminalText.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using KAZ::AssetFolder;

// A demo folder with an asset folder inside it and a secret file beside it, reached from the
// asset folder through every kind of name a hostile demo could try.
class AssetFolderTest : public testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        AssetFolder::useComponentWalk(GetParam());
        // The process id keeps test processes running side by side apart, and the parameter does
        // the same for the two resolvers: process 1234 with the component walk uses
        // "kaz_assets_1234_1".
        root_ = fs::temp_directory_path() /
                ("kaz_assets_" + std::to_string(::getpid()) + "_" + std::to_string(GetParam()));
        // A tree left by a run that was cut short would make the link and FIFO calls below fail,
        // because those names would already exist.
        fs::remove_all(root_);
        fs::create_directories(assets() / "sub" / "deep");
        write(root_ / "secret.txt", "SECRET");
        write(assets() / "a.txt", "A");
        write(assets() / "sub" / "b.txt", "B");
        fs::create_symlink("sub/b.txt", assets() / "inlink");
        fs::create_symlink("sub", assets() / "dirlink");
        fs::create_symlink(root_ / "secret.txt", assets() / "outlink");
        // A relative target counts from the folder holding the link, so one step up from assets
        // reaches the secret, while the link in sub needs two.
        fs::create_symlink("../secret.txt", assets() / "uplink");
        fs::create_symlink("../../secret.txt", assets() / "sub" / "uplink");
        // The link names itself, so following it never arrives anywhere.
        fs::create_symlink("loop", assets() / "loop");
        // Here the way out is a folder in the middle of a path, not the last part of the name.
        fs::create_directory_symlink(root_, assets() / "outdir");
        // Nothing ever writes to this FIFO: an ordinary blocking open for reading would wait on it
        // forever.
        ASSERT_EQ(::mkfifo((assets() / "fifo").c_str(), 0644), 0);
    }
    // The resolver choice outlives the fixture, so it is put back for later tests in the process.
    // Removing the tree deletes the links themselves and does not follow them, so "outdir" does
    // not lead the removal astray.
    void TearDown() override {
        AssetFolder::useComponentWalk(false);
        fs::remove_all(root_);
    }

    fs::path assets() const { return root_ / "assets"; }
    // The stream is a temporary, closed at the end of the statement, so the text is in the file
    // before the next step runs.
    static void write(const fs::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path root_;
};

// Both resolvers follow the same rule: links that stay inside the folder are followed (a model's
// "alias.tga" beside its maps), whatever leads out is refused.
TEST_P(AssetFolderTest, OpensOnlyRegularFilesInsideTheFolder) {
    using Failure = AssetFolder::Failure;
    struct Case {
        std::string name;
        std::optional<std::string> content; // else the reason
        // Matched as a part of the reported reason, which may say more around it.
        std::string why;
        Failure failure;
    };
    // The name with a zero byte is built with its length, 5 + 1 + 1 = 7. Without it the string
    // would end at the zero and become "a.txt", a name that opens.
    const std::vector<Case> cases = {
        {"a.txt", "A", "", Failure::None},
        {"./sub/./b.txt", "B", "", Failure::None},
        {"./sub//b.txt", "B", "", Failure::None},
        {"sub/../a.txt", "A", "", Failure::None},
        {"inlink", "B", "", Failure::None},
        {"dirlink/b.txt", "B", "", Failure::None},
        {"dirlink/../a.txt", "A", "", Failure::None},
        {"missing", std::nullopt, "no such file", Failure::Failed},
        // A missing folder part is not skipped over as text: nothing behind it is reached.
        {"nope/../outlink", std::nullopt, "no such file", Failure::Failed},
        {"nope/../a.txt", std::nullopt, "no such file", Failure::Failed},
        {"a.txt/x", std::nullopt, "not a folder", Failure::Failed},
        {"outlink", std::nullopt, "outside the asset folder", Failure::Outside},
        {"uplink", std::nullopt, "outside the asset folder", Failure::Outside},
        {"sub/uplink", std::nullopt, "outside the asset folder", Failure::Outside},
        {"outdir/secret.txt", std::nullopt, "outside the asset folder", Failure::Outside},
        {"../secret.txt", std::nullopt, "outside the asset folder", Failure::Outside},
        {"sub/../../secret.txt", std::nullopt, "outside the asset folder", Failure::Outside},
        {"/etc/passwd", std::nullopt, "an absolute path", Failure::Outside},
        {"/proc/self/environ", std::nullopt, "an absolute path", Failure::Outside},
        {"loop", std::nullopt, "too many symbolic links", Failure::Refused},
        {"fifo", std::nullopt, "a FIFO", Failure::Refused},
        {"sub", std::nullopt, "a folder", Failure::Refused},
        {"", std::nullopt, "an empty file name", Failure::Refused},
        {std::string("a.txt\0x", 7), std::nullopt, "zero byte", Failure::Refused},
        {std::string(5000, 'a'), std::nullopt, "longer than 4096", Failure::Refused},
    };
    const AssetFolder folder(assets().string() + "/");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.substr(0, 40));
        std::vector<uint8_t> bytes;
        std::string why;
        // Starts at a value the row does not expect, so an open that leaves the failure unset is
        // caught in rows of both kinds.
        Failure failure = c.failure == Failure::None ? Failure::Failed : Failure::None;
        const auto start = std::chrono::steady_clock::now();
        KAZ::FileDescriptor file = folder.open(c.name, why, &failure);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        EXPECT_EQ(failure, c.failure);
        if (c.content) {
            // An assertion, not an expectation, because the reads below need an open descriptor.
            ASSERT_TRUE(file) << why;
            ASSERT_TRUE(KAZ::readDescriptor(file.get(), bytes, why, 100));
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), *c.content);
            // Read without O_NONBLOCK left behind.
            EXPECT_EQ(::fcntl(file.get(), F_GETFL) & O_NONBLOCK, 0);
        } else {
            EXPECT_FALSE(file);
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
        }
    }
}

// The folder's prefix is removed as text: "./assets//./x/../y" loses its "." parts and doubled
// slash along with "assets", but keeps "x/..", which cannot be cancelled by text alone if x is a
// link. The folder must come first and a name must follow it, so "other/assets/a.txt" and a bare
// "assets" are both refused.
TEST_P(AssetFolderTest, ScriptPathsMustStartWithTheFolder) {
    const AssetFolder relative("assets/");
    std::string why;
    EXPECT_EQ(relative.nameOf("assets/sub/b.txt", why), "sub/b.txt");
    EXPECT_EQ(relative.nameOf("./assets//./x/../y", why), "x/../y");
    for (const std::string path : {"secret.txt", "assets", "other/assets/a.txt", "/etc/passwd"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(relative.nameOf(path, why));
    }
}

TEST_P(AssetFolderTest, WritesReplaceAtomicallyAndNeverThroughALink) {
    const AssetFolder folder(assets().string());
    std::string why;
    ASSERT_TRUE(folder.write("sub/track.txt", "one", 3, why)) << why;
    ASSERT_TRUE(folder.write("sub/track.txt", "two!", 4, why)) << why;
    EXPECT_EQ(read(assets() / "sub" / "track.txt"), "two!");
    // A link under the name is replaced, the file it points at stays as it was.
    ASSERT_TRUE(folder.write("outlink", "x", 1, why)) << why;
    EXPECT_FALSE(fs::is_symlink(assets() / "outlink"));
    EXPECT_EQ(read(root_ / "secret.txt"), "SECRET");
    // Folders outside, missing or not folders refuse the write.
    EXPECT_FALSE(folder.write("outdir/new.txt", "x", 1, why));
    EXPECT_NE(why.find("outside the asset folder"), std::string::npos) << why;
    EXPECT_FALSE(folder.write("../new.txt", "x", 1, why));
    // A missing parent folder is not created for the write.
    EXPECT_FALSE(folder.write("nope/new.txt", "x", 1, why));
    EXPECT_FALSE(folder.write("sub", "x", 1, why));
    EXPECT_FALSE(folder.write("/tmp/new.txt", "x", 1, why));
    // Both "outdir/new.txt" and "../new.txt" would have landed here.
    EXPECT_FALSE(fs::exists(root_ / "new.txt"));
    // No temporary file is left behind, whatever happened.
    for (const auto& entry : fs::recursive_directory_iterator(assets()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST_P(AssetFolderTest, FilesLoadThroughTheConfinedOpenAndNeverWaitOnAFifo) {
    KAZ::File inside, outside, fifo, plainFifo;
    std::string why;
    EXPECT_TRUE(inside.load(AssetFolder(assets().string()), "dirlink/b.txt", why)) << why;
    // The one byte is the "B" of sub/b.txt, reached through the folder link.
    EXPECT_EQ(inside.size(), 1u);
    EXPECT_FALSE(outside.load(AssetFolder(assets().string()), "outlink", why));
    EXPECT_FALSE(fifo.load(AssetFolder(assets().string()), "fifo", why));
    // The unconfined load (the player's own files) is also only for regular files.
    EXPECT_FALSE(plainFifo.load((assets() / "fifo").c_str()));
}

INSTANTIATE_TEST_SUITE_P(Resolvers, AssetFolderTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             // The name becomes the test's suffix in place of an index; GoogleTest
                             // wants it unique and free of punctuation.
                             return std::string(info.param ? "ComponentWalk" : "Openat2");
                         });

// Tab, newline and well-formed UTF-8 pass unchanged; other control bytes and each byte of a
// malformed sequence become \x and two lowercase hex digits, so a carriage return gives \x0d. Some
// literals are split before "31m" because a C++ hex escape takes every hex digit after it.
TEST(TerminalTextTest, ControlBytesAreEscapedAndTextStays) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain text\twith tab\n", "plain text\twith tab\n"},
        {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
        {"\x1b[2J\x7f\r", "\\x1b[2J\\x7f\\x0d"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5"},
        // The C1 control CSI, as a character and as a lone byte; broken and overlong UTF-8.
        {"\xc2\x9b"
         "31m",
         "\\xc2\\x9b"
         "31m"},
        {"\x9b"
         "31m",
         "\\x9b"
         "31m"},
        {"\xe2\x82", "\\xe2\\x82"},
        {"\xc0\xaf", "\\xc0\\xaf"},
        {std::string("a\0b", 3), "a\\x00b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KAZ::escapeControlBytes(c.in), c.out) << c.in;
}

} // namespace
