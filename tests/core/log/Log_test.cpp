/*
 * Checks the hiding of secrets and the process-wide log behind the free functions. That log is
 * shared by the whole test program, so the test lends it a clock and a folder and takes both back
 * at the end.
 */
#include "core/log/Log.h"

#include <gtest/gtest.h>

#include <string>

#include "core/system/ProgramPaths.h"
#include "tests/core/log/support/LogTestSupport.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WholeFile.h"

namespace Quillmar::Log {
namespace {

TEST(LogMasked, SecretsAreHidden) {
    struct Case {
        const char* secret;
        std::size_t visible;
        const char* shown;
    };
    // The count is what stays visible at each end. With 2, eight characters are enough and seven
    // are not, and a text that is too short is hidden whole. The stars are four whatever the
    // length, so "k" and a long cookie look alike; an empty secret stays empty.
    const Case cases[] = {
        {"", 0, ""},
        {"k", 0, "****"},
        {"session-cookie-value", 0, "****"},
        {"abcdefgh", 2, "ab****gh"},
        {"abcdefg", 2, "****"},  // too short to show both ends
        {"abc", 1, "****"},
    };
    for (const Case& c : cases) EXPECT_EQ(Masked(c.secret, c.visible), c.shown) << c.secret;
}

// The process's log, as the program uses it: type 0 names the folder, the
// program's messages go through type 4.
TEST(ProcessLog, WritesUnderTypeZerosFolderAndClosesOnRequest) {
    Testing::TemporaryFolder folder;
    Testing::ManualClock clock(Testing::FixedTime());
    SetClock(clock);
    ASSERT_TRUE(SetChannelOption(0, kOptionBaseDirectory, (folder.Text() + "/").c_str()));
    ASSERT_TRUE(IsEnabled(4));

    // The same thread writes while it holds the lock, so the writes must not wait for it.
    ASSERT_TRUE(Lock(4));
    Printf(4, "Logs/Downloader.log", "Downloader version %s\n", "3.0.0");
    WriteText(4, "Logs/Downloader.log", "cookie=" + Masked("secret-cookie") + "\n");
    Unlock(4);
    CloseIdleFilesNow(4);

    char computer[256];
    ASSERT_TRUE(System::GetComputerName(computer));
    const std::string text = Testing::ReadWholeFile(folder.Text() + "/Logs/Downloader.log");
    EXPECT_NE(text.find("\n# system: " + std::string(computer) + "\n"), std::string::npos) << text;
    const std::string lines = "06:07:08.1234 Downloader version 3.0.0\n06:07:08.1234 cookie=****\n";
    // Keeps the subtraction below from wrapping round when the file is shorter than expected.
    ASSERT_GE(text.size(), lines.size());
    EXPECT_EQ(text.substr(text.size() - lines.size()), lines);

    ASSERT_TRUE(SetChannelOption(0, kOptionBaseDirectory, nullptr));
    // The lent clock is a local object, so the log must let go of it before the test returns.
    SetClock(SystemClock());
}

}  // namespace
}  // namespace Quillmar::Log
