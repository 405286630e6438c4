// The texts the plain main window and its terminal line show.

#include "common/status/DownloadStatus.h"
#include "ui/win32ui/MainWindow.h"
#include "ui/win32ui/TerminalStatus.h"

#include "tests/ui/win32ui/support/FileText.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>

namespace Download {
namespace {

using Testing::Contents;

TEST(FormatStatusLine, ShowsStateProgressSizesAndRate) {
    struct Case {
        const char* name;
        std::int64_t done;
        std::int64_t total;
        std::int32_t rate;
        const char* line;
    };
    // The percentage is cut to tenths, not rounded: 9999 of 10000 is 99.99% and shows as 99.9%, so
    // 100.0% can't appear early. Done bytes beyond the total cap the percentage but are still
    // shown as they are. For the time left, 1536 KB at 350 KB/s takes about 4 seconds, and 4 GB at
    // 100 KB/s takes 41943 seconds, or 11.65 hours, rounded to 12. Without a total, both sizes and
    // time are left out.
    const Case cases[] = {
        {"nearly done stays below 100", 9999, 10000, 0, "Downloading  99.9%  9.76 KB of 9.77 KB"},
        {"unknown total", 500, 0, 0, "Downloading  0.0%"},
        {"done beyond total", 3000, 2048, 0, "Downloading  100.0%  2.93 KB of 2.00 KB"},
        {"with rate", 512 * 1024, 2048 * 1024, 350 * 1024,
         "Downloading  25.0%  512 KB of 2.00 MB - Less than 2 minutes  350.00 KB/s"},
        {"hours left", 0, 4096ll << 20, 100 * 1024,
         "Downloading  0.0%  0.00 KB of 4.00 GB - About 12 hours  100.00 KB/s"},
        {"rate without total", 0, 0, 100, "Downloading  0.0%  0.10 KB/s"},
    };
    for (const Case& c : cases) {
        DownloadStatus status;
        status.SetDoneBytes(c.done);
        status.SetTotalBytes(c.total);
        status.SetDownloadRate(c.rate);
        EXPECT_EQ(FormatStatusLine("Downloading", status), c.line) << c.name;
    }
}

TEST(FormatStatusLine, ShowsConditionLinesMostSevereFirst) {
    DownloadStatus status;
    // Code 2 goes in before 15 but is printed after it, so the line's order doesn't depend on the
    // order of adding.
    status.GetConditions().Add(2);
    status.GetConditions().Add(15);
    status.GetConditions().Add(42);  // unknown codes have no line
    EXPECT_EQ(FormatStatusLine("Downloading", status),
              "Downloading  0.0%  Lost Internet Connection!  The tracker is not responding.");
}

TEST(FormatStateText, FillsTheStateTemplateWithTheNameAsItIs) {
    struct Case {
        std::int32_t state;
        const char* name;
        const char* text;
    };
    // A name holding percent signs must come through untouched, which shows that it is passed as
    // an argument and never read as a format.
    const Case cases[] = {
        {kStateInitializing, "Game", "Initializing \"Game\"..."},
        {kStateInitializing2, "Game", "Initializing \"Game\"..."},
        {kStateCheckingExisting, "Game", "Checking \"Game\"..."},
        {kStateDownloading, "100% %s %d", "Downloading \"100% %s %d\"..."},
        {kStateDownloadComplete, "Game", "Finished downloading \"Game\"."},
        {kStateFailed, "", "Failed to download \"\"."},
        {kStateNone, "Game", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatStateText(c.state, c.name), c.text) << c.state;
}

TEST(TerminalStatus, RewritesOneLineOnATerminal) {
    std::FILE* output = std::tmpfile();
    {
        // The inner scope makes the destructor write its newline before the file is read.
        TerminalStatus terminal(output, true);
        terminal.Show("Waiting...");
        terminal.Show("Downloading  1.0%");
        terminal.Show("Downloading  1.0%");
        terminal.EndLine();
        terminal.EndLine();
        terminal.Show("Downloading  1.0%");
    }  // the open line is ended
    // The carriage return goes back to the line's start and the escape sequence erases what a
    // longer text left behind. Repeating a text or ending a line twice writes nothing, but after
    // EndLine the same text is written again.
    EXPECT_EQ(Contents(output), "\rWaiting...\x1b[K\rDownloading  1.0%\x1b[K\n\rDownloading  1.0%\x1b[K\n");
    std::fclose(output);
}

TEST(TerminalStatus, WritesOneLinePerChangeElsewhere) {
    std::FILE* output = std::tmpfile();
    {
        TerminalStatus terminal(output, false);
        terminal.Show("Waiting...");
        terminal.Show("Waiting...");
        terminal.EndLine();
        terminal.Show("Downloading  1.0%");
        terminal.Show("Waiting...");
    }
    // Each text already ends its own line, so EndLine adds nothing. Only an immediate repeat is
    // dropped; "Waiting..." returns after another text.
    EXPECT_EQ(Contents(output), "Waiting...\nDownloading  1.0%\nWaiting...\n");
    std::fclose(output);
}

}  // namespace
}  // namespace Download
