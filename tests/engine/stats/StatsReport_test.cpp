/*
 * Checks when report items and uploads fall due, and the exact text a report holds. The schedule
 * counts ticks and says what is due; the caller then appends an item or closes the report, as the
 * loop of the second test does. Closing hands back the finished text and starts the next report
 * with its own header, so WriteHeader is called just once per report object.
 */
#include "engine/stats/StatsReport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/stats/SignedPut.h"

namespace Quillmar::Engine::Stats {
namespace {

constexpr std::time_t kTime = 1797663909;  // 2026-12-19 07:05:09 UTC

// The two addresses differ, so a text or key that swapped them would not match.
ReportIdentity Identity() {
    return {"127.0.0.1",
            "127.0.0.2",
            std::string(40, 'a'),
            "Linux 6.1",
            "/opt/q/quillmar-downloader",
            "Downloader v3.0.0.1652",
            "-QM3000-abcdefghijkl"};
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

TEST(TickSchedule, ItemsAndUploadsByTick) {
    struct Case {
        std::uint32_t logging, submit;
        std::vector<std::uint64_t> itemTicks;    // the first few, 1-based
        std::vector<std::uint64_t> submitTicks;  // the first few
    };
    const Case cases[] = {
        {10, 360, {1, 11, 21, 31}, {360, 720}},
        {1, 3, {1, 2, 3, 4}, {3, 6}},
        {0, 360, {}, {360, 720}},
        {10, 0, {1, 11, 21, 31}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.logging << "/" << c.submit);
        TickSchedule schedule(c.logging, c.submit);
        std::vector<std::uint64_t> items, submits;
        // 800 ticks reach the second upload of an interval of 360, at 720; a third would need
        // 1080.
        for (int i = 0; i < 800; ++i) {
            const auto step = schedule.Tick();
            // Ticks() is read after Tick(), so the first tick counts as 1.
            if (step.item && items.size() < c.itemTicks.size()) items.push_back(schedule.Ticks());
            if (step.submit && submits.size() < c.submitTicks.size()) submits.push_back(schedule.Ticks());
        }
        EXPECT_EQ(items, c.itemTicks);
        EXPECT_EQ(submits, c.submitTicks);
    }
}

// The upload after tick 360 holds 36 items, and the next report starts empty.
TEST(StatsReport, UploadAfterTick360HoldsThirtySixItems) {
    TickSchedule schedule(10, 360);
    StatsReport report(Identity());
    report.WriteHeader(kTime);
    std::vector<std::string> uploads;
    for (int tick = 1; tick <= 720; ++tick) {
        const auto step = schedule.Tick();
        // Items fall on ticks 1, 11 and so on up to 351, which makes 36 before the upload at 360.
        // The next one, at 361, is the first of the second report.
        if (step.item) report.AppendItem({tick * 500LL, tick * 10LL, tick * 5LL, 0, 2, 0});
        if (step.submit) uploads.push_back(report.Close("interval", kTime));
    }
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(Count(uploads[0], "<item "), 36u);
    EXPECT_EQ(Count(uploads[1], "<item "), 36u);
    EXPECT_EQ(Count(uploads[1], "<header "), 1u);
}

TEST(StatsReport, HeaderItemsAndFooter) {
    StatsReport report(Identity());
    report.WriteHeader(kTime);
    EXPECT_EQ(report.Text(),
              "<header report_version=\"1\">\n<internal_ip>127.0.0.1</internal_ip>\n"
              "<external_ip>127.0.0.2</external_ip>\n<torrent_hash>" +
                  std::string(40, 'a') +
                  "</torrent_hash>\n<os_version>Linux 6.1</os_version>\n"
                  "<process>/opt/q/quillmar-downloader</process>\n<build>Downloader v3.0.0.1652</build>\n"
                  "<timestamp>20261219T070509</timestamp>\n<fingerprint>-QM3000-abcdefghijkl</fingerprint>\n"
                  "</header>\n");
    const std::size_t headerSize = report.Text().size();
    // Rates come from the change in the totals since the previous item, and the first item counts
    // from zero. Between the first two, 10000 - 4000 bytes in 2000 ms give 3000 down, and the
    // unchanged upload total gives 0.
    report.AppendItem({2000, 4000, 1000, 300, 7, 16384});
    // Two seconds after the start: 2000 bytes/s down, 500 up.
    report.AppendItem({4000, 10000, 1000, 300, 7, 16384});
    // Within the same millisecond: no rate, and no division by zero.
    report.AppendItem({4000, 12000, 3000, 300, 8, 16384});
    EXPECT_EQ(report.Text().substr(headerSize), "<item timestamp=\"2000\">2000,500,4000,1000,300,7,16384,</item>\n"
                                                "<item timestamp=\"4000\">3000,0,10000,1000,300,7,16384,</item>\n"
                                                "<item timestamp=\"4000\">0,0,12000,3000,300,8,16384,</item>\n");
    // 61 seconds take 07:05:09 to 07:06:10, the time expected both in this footer and in the
    // header of the report that follows.
    const std::string closed = report.Close("shutdown", kTime + 61);
    EXPECT_TRUE(closed.ends_with("<footer>\n<timestamp>20261219T070610</timestamp>\n<reason>shutdown</reason>\n"
                                 "</footer>\n"));
    EXPECT_EQ(report.Text().find("<item"), std::string::npos);
    EXPECT_NE(report.Text().find("<timestamp>20261219T070610</timestamp>"), std::string::npos);
}

TEST(StatsReport, KeyNamesTheDownloadTheMachineAndTheBody) {
    // The key puts the external address before the internal one, the reverse of the header, and
    // ends with the ContentMd5 of the body.
    EXPECT_EQ(ReportKey(Identity(), kTime, "hello"),
              std::string(40, 'a') + "-127.0.0.2-127.0.0.1-20261219T070509-XUFAKrxLKna5cZ2REBfFkg==");
}

}  // namespace
}  // namespace Quillmar::Engine::Stats
