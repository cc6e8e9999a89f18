#include "core/Exception.h"
#include "core/File.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

class FileTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("kaz_file_" + std::to_string(::getpid()) + "_" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string write(const std::string& name, const std::string& bytes) {
        const fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }

    fs::path dir_;
};

TEST_F(FileTest, LoadsBytesFollowedByZero) {
    for (const std::string& content : {std::string(), std::string("abc"), std::string("a\0b", 3)}) {
        KAZ::File f;
        ASSERT_TRUE(f.load(write("f.bin", content).c_str()));
        ASSERT_EQ(f.size(), content.size());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.data()), f.size()), content);
        EXPECT_EQ(f.data()[f.size()], 0);
    }
}

TEST_F(FileTest, MissingPathOrDirectoryFailsAndObjectStaysUsable) {
    KAZ::File f;
    EXPECT_FALSE(f.load((dir_ / "missing").c_str()));
    EXPECT_FALSE(f.load(dir_.c_str()));
    EXPECT_EQ(f.data(), nullptr);
    EXPECT_TRUE(f.load(write("ok", "x").c_str()));
}

TEST_F(FileTest, SecondLoadThrowsWithThePath) {
    KAZ::File f;
    const std::string path = write("a", "1");
    ASSERT_TRUE(f.load(path.c_str()));
    try {
        f.load(path.c_str());
        FAIL();
    } catch (const KAZ::Exception& e) {
        EXPECT_EQ(e.module, "KAZ CORE (File)");
        EXPECT_EQ(e.error, "File already opened");
        EXPECT_EQ(e.description, path);
    }
}

TEST_F(FileTest, SkipReportsSuccessWithoutReading) {
    KAZ::File f;
    EXPECT_TRUE(f.load("/nonexistent/at/all", true));
    EXPECT_EQ(f.size(), 0u);
}

TEST_F(FileTest, InputFileReadsSequentially) {
    KAZ::InputFile in;
    ASSERT_TRUE(in.open(write("seq", "abcdef").c_str()));
    char buf[4] = {};
    EXPECT_EQ(in.read(buf, 2), 2u);
    EXPECT_EQ(std::string(buf, 2), "ab");
    EXPECT_EQ(in.read(buf, 0), 0u);
    EXPECT_EQ(in.position(), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(in.readSpan(3)), 3), "cde");
    EXPECT_EQ(in.remaining(), 1u);
}

TEST_F(FileTest, ReadPastEndThrowsNamingFileAndKeepsPosition) {
    KAZ::InputFile in;
    const std::string path = write("short", "abc");
    ASSERT_TRUE(in.open(path.c_str()));
    char buf[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
    ASSERT_EQ(in.read(buf, 2), 2u);
    for (uint32_t count : {2u, 8u, 0xFFFFFFFFu}) {
        try {
            in.read(buf + 2, count);
            FAIL() << count;
        } catch (const KAZ::Exception& e) {
            EXPECT_EQ(e.module, "KAZ CORE (InputFile)");
            EXPECT_NE(e.error.find(path), std::string::npos);
            EXPECT_NE(e.description.find("offset 2"), std::string::npos) << e.description;
        }
        EXPECT_EQ(in.position(), 2u);
        EXPECT_EQ(buf[2], 'x') << "nothing copied";
    }
    EXPECT_THROW(in.readSpan(2), KAZ::Exception);
    EXPECT_EQ(in.read(buf, 1), 1u);
    EXPECT_EQ(buf[0], 'c');
}

TEST_F(FileTest, InputFileOpenErrors) {
    KAZ::InputFile missing;
    const std::string path = (dir_ / "nope.f3d").string();
    EXPECT_FALSE(missing.open(path.c_str()));
    char c;
    try {
        missing.read(&c, 1);
        FAIL();
    } catch (const KAZ::Exception& e) {
        EXPECT_EQ(e.error, "File not opened: " + path);
        EXPECT_EQ(e.description, "Cannot Read a closed file");
    }

    KAZ::InputFile twice;
    ASSERT_TRUE(twice.open(write("t", "1").c_str()));
    try {
        twice.open(path.c_str());
        FAIL();
    } catch (const KAZ::Exception& e) {
        EXPECT_EQ(e.module, "KAZ CORE (InputFile)");
        EXPECT_EQ(e.error, "File already opened");
        EXPECT_EQ(e.description, "Cannot reOpen a file");
    }
}

} // namespace
