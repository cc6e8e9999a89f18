#include "core/Console.h"
#include "core/Exception.h"

#include "platform/window/ConsoleWindow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using KAZ::Console;
using KAZ::Exception;

// The report lines that writeReport added to the process console.
std::string reportOf(const Exception& e) {
    const size_t before = Console::instance().text().size();
    e.writeReport();
    return Console::instance().text().substr(before);
}

struct ReportCase {
    const char* name;
    Exception exception;
    std::string expected;
};

void PrintTo(const ReportCase& c, std::ostream* os) {
    *os << c.name;
}

const std::string kStars = " - *******************************************\r\n";

class ReportTest : public testing::TestWithParam<ReportCase> {};

TEST_P(ReportTest, WritesLabelledLinesAndLeavesOutEmptyFields) {
    EXPECT_EQ(reportOf(GetParam().exception), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Exception, ReportTest,
    testing::Values(
        ReportCase{"all_empty", Exception(), kStars + " - EXCEPTION\r\n"},
        ReportCase{"full", Exception("KAZ CORE (File)", "File already opened", "a.bin"),
                   kStars + " - EXCEPTION\r\n" + " -   Module:       KAZ CORE (File)\r\n" +
                       " -   Error:       File already opened\r\n" + " -   description: a.bin\r\n"},
        ReportCase{"no_error", Exception("KAZ Graphics (Texture2D)", "", "why"),
                   kStars + " - EXCEPTION\r\n" + " -   Module:       KAZ Graphics (Texture2D)\r\n" +
                       " -   description: why\r\n"},
        ReportCase{"only_error", Exception("", "boom", ""),
                   kStars + " - EXCEPTION\r\n" + " -   Error:       boom\r\n"}),
    [](const testing::TestParamInfo<ReportCase>& info) { return info.param.name; });

TEST(Exception, DefaultAndThreeArgumentFormsSetTitle) {
    const Exception empty;
    EXPECT_EQ(empty.title, "EXCEPTION");
    EXPECT_TRUE(empty.module.empty() && empty.error.empty() && empty.description.empty());

    const Exception e("m", "e", "d");
    EXPECT_EQ(e.module, "m");
    EXPECT_EQ(e.error, "e");
    EXPECT_EQ(e.description, "d");
    EXPECT_EQ(e.title, "EXCEPTION");
}

TEST(Exception, ThrownByValueKeepsItsTexts) {
    try {
        throw Exception("KAZ CORE (InputFile)", "File already opened", "Cannot reOpen a file");
    } catch (Exception e) {
        EXPECT_EQ(e.module, "KAZ CORE (InputFile)");
        EXPECT_EQ(e.description, "Cannot reOpen a file");
        return;
    }
    FAIL() << "not caught";
}

TEST(Exception, ReportsAreCumulativeInTheProcessConsole) {
    const std::string first = reportOf(Exception("a", "b", "c"));
    const size_t before = Console::instance().text().size();
    Exception("x", "y", "z").writeReport();
    const std::string text = Console::instance().text();
    EXPECT_EQ(text.rfind(first, before), before - first.size()) << "first report still there";
    EXPECT_NE(text.find(" -   Module:       x\r\n", before), std::string::npos);
    EXPECT_EQ(text.rfind(Console::kBanner, 0), 0u) << "text begins with the banner";
}

TEST(FatalErrorDeathTest, ReportsWaitsAndExitsWithStatusZero) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(KAZ::FatalError("KAZ Renderer D3D9 (Device)", "Failed to create device",
                                "Could not create window class. Bad error, aborting application."),
                testing::ExitedWithCode(0),
                "FATAL ERROR(.|\n)*  Module:       KAZ Renderer D3D9 \\(Device\\)");
}

TEST(Console, WriteAppendsPrefixedLineAfterBanner) {
    Console console([] { return std::make_unique<KAZ::platform::RecordingConsoleWindow>(); });
    console.write("abc");
    EXPECT_EQ(console.text(), std::string(" *** Kazmir Engine 1.5 ***\r\n\r\n") + " - abc\r\n");
}

TEST(Console, OpensOneWindowShowsUpdatesAndClosesOnce) {
    KAZ::platform::RecordingConsoleWindow* window = nullptr;
    int created = 0;
    Console console([&] {
        ++created;
        auto w = std::make_unique<KAZ::platform::RecordingConsoleWindow>();
        window = w.get();
        return w;
    });
    console.write("before");
    console.open();
    console.open();
    ASSERT_EQ(created, 1);
    EXPECT_NE(window->shownText.find(" - before\r\n"), std::string::npos);

    console.write("after");
    EXPECT_EQ(window->shownText, console.text()) << "an open window shows the whole text";
    console.runModalLoop();
    console.close();
    console.close();
    EXPECT_EQ(window->calls,
              (std::vector<std::string>{"open", "setText", "runModalLoop", "close"}));
    EXPECT_FALSE(console.isOpen());
}

TEST(Console, ShowOpensTheProcessConsoleAndRunsItsLoop) {
    // Tests run with KAZ_HEADLESS=1: the headless window returns from the loop at once.
    testing::internal::CaptureStderr();
    Exception("KAZ CORE (File)", "File already opened", "x.bin").show();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Console::instance().isOpen());
    EXPECT_NE(err.find(" -   Error:       File already opened\n"), std::string::npos) << err;
    EXPECT_EQ(err.find('\r'), std::string::npos);
}

} // namespace
