/*
 * Turns settings text into a flat map, applies the map to a configuration and checks the result of
 * each step. A key is the latest section line followed by the name before the equals sign, which
 * keeps equal names in different sections apart. Parsing drops whatever the map held before. The
 * configuration then picks out the keys it knows and brings numbers into range; the last test
 * fixes how the number text itself is read.
 */
#include "app/serversettings/ServerSettingsFile.h"

#include "common/config/Config.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WholeFile.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace Quillmar::App {
namespace {

TEST(ServerSettingsFile, LinesBecomeKeys) {
    // Long names are kept whole: together with the 18 characters of its section line this key has
    // 308.
    const std::string longName(290, 'k');
    // Nearly every line tries a rule of its own. A line beginning with a semicolon is skipped even
    // with an equals sign in it, as is a line without one. The first of two equal keys wins,
    // control and non-ASCII bytes are dropped, and the split is at the first equals sign, so a=b=c
    // gives b=c. The blank before = stays in the name.
    const std::string text = "logging_host=first\r\n"
                             "; a comment=1\n"
                             "\n"
                             "no equals sign\n"
                             "[RasterbarConfig]\n"
                             "EnablePex =1\n"
                             "MaxPexPeers=7\n"
                             "MaxPexPeers=8\n"
                             "Enable\x01Outgoing\xC3\xA9TCP=0\t\n"
                             "a=b=c\n"
                             "logging_host=second\n"
                             "[Downloader] extra\n" +
                             longName + "=" + std::string(20, 'v') + "\n" + "last=no line end";
    ServerSettingsMap settings{{"stale", "x"}};
    ParseServerSettings(text, settings);
    const ServerSettingsMap expected = {
        {"logging_host", "first"},
        {"[RasterbarConfig]EnablePex ", "1"},
        {"[RasterbarConfig]MaxPexPeers", "7"},
        {"[RasterbarConfig]EnableOutgoingTCP", "0"},
        {"[RasterbarConfig]a", "b=c"},
        {"[RasterbarConfig]logging_host", "second"},
        {"[Downloader] extra" + longName, std::string(20, 'v')},
        {"[Downloader] extralast", "no line end"},
    };
    EXPECT_EQ(settings, expected);
}

TEST(ServerSettingsFile, MissingFileIsNotRead) {
    Testing::TemporaryFolder folder;
    ServerSettingsMap settings{{"stale", "x"}};
    // A failed read also empties the map, so settings from an earlier read cannot be taken for
    // those of the missing file.
    EXPECT_FALSE(ReadServerSettingsFile(folder / "none.ini", settings));
    EXPECT_TRUE(settings.empty());
    Testing::WriteWholeFile(folder / "s.ini", "[PortDefaultValues]\nminPort=7000\n");
    EXPECT_TRUE(ReadServerSettingsFile(folder / "s.ini", settings));
    EXPECT_EQ(settings.at("[PortDefaultValues]minPort"), "7000");
}

// Files applied to a fresh configuration, each checked by what it changes.
TEST(ServerSettingsFile, AppliedToTheConfiguration) {
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    struct Case {
        const char* what;
        const char* file;
        std::function<void(const Config&)> check;
    };
    // Each text is parsed first, so a case also depends on the key that parsing forms: inside a
    // section logging_host becomes [LoggingConfig]logging_host, which does not set the host.
    const Case cases[] = {
        {"host before a section", "logging_host=x\n", [](const Config& c) { EXPECT_EQ(c.logging_host, "x"); }},
        {"host inside a section", "[LoggingConfig]\nlogging_host=x\n",
         [](const Config& c) { EXPECT_EQ(c.logging_host, ""); }},
        {"flag 0", "[RasterbarConfig]\nEnableOutgoingTCP=0\n",
         [](const Config& c) { EXPECT_FALSE(c.EnableOutgoingTCP); }},
        {"flag true", "[RasterbarConfig]\nEnableOutgoingUDP=true\n",
         [](const Config& c) { EXPECT_FALSE(c.EnableOutgoingUDP); }},
        {"flag 1", "[RasterbarConfig]\nEnablePex=1\n", [](const Config& c) { EXPECT_TRUE(c.EnablePex); }},
        {"a key given twice", "[RasterbarConfig]\nEnablePex=1\nEnablePex=0\n",
         [](const Config& c) { EXPECT_TRUE(c.EnablePex); }},
        {"blank before =", "[RasterbarConfig]\nEnablePex =1\nEnableIncomingUDP=1\n",
         [](const Config& c) {
             // The key ends in a blank and so does not match; the next line, in the same section,
             // still applies.
             EXPECT_FALSE(c.EnablePex);
             EXPECT_TRUE(c.EnableIncomingUDP);
         }},
        {"ports", "[PortDefaultValues]\nminPort=-1\nmaxPort=7100\n",
         [](const Config& c) {
             // -1 ends as 6881, while the 0 of the next case is raised to the lowest port, 1.
             EXPECT_EQ(c.listenPortMin, 6881);
             EXPECT_EQ(c.listenPortMax, 7100);
         }},
        {"ports out of range", "[PortDefaultValues]\nminPort=0\nmaxPort=70000\n",
         [](const Config& c) {
             EXPECT_EQ(c.listenPortMin, 1);
             EXPECT_EQ(c.listenPortMax, 65535);
         }},
        {"statistics", "[LoggingConfig]\nlogging_interval=30x\nlogging_submit_interval=-5\nlogging_percentage=150\n",
         [](const Config& c) {
             // Reading stops at the first character that is not a digit, and the result is then
             // clamped: 30x gives 30, -5 gives 0 and 150 gives 100.
             EXPECT_EQ(c.logging_interval, 30);
             EXPECT_EQ(c.logging_submit_interval, 0);
             EXPECT_EQ(c.logging_percentage, 100);
         }},
        {"session numbers",
         "[RasterbarConfig]\nURLSeedWaitRetry=9\nMaxPeerListSize=99999999999\nMaxPausedPeerListSize=12\n"
         "MaxPexPeers= 3\nConnectionSpeed=abc\nNumActiveWebSeeds=-2\nNumTestingWebSeeds=4\n",
         [kMax](const Config& c) {
             EXPECT_EQ(c.URLSeedWaitRetry, 9);
             EXPECT_EQ(c.MaxPeerListSize, kMax);
             EXPECT_EQ(c.MaxPausedPeerListSize, 12);
             EXPECT_EQ(c.MaxPexPeers, 3);
             EXPECT_EQ(c.ConnectionSpeed, 0);
             EXPECT_EQ(c.NumActiveWebSeeds, 0);
             EXPECT_EQ(c.NumTestingWebSeeds, 4);
         }},
        {"foreground profile", "[Downloader]\ndownload_rate_limit=50000\nconnections_limit=70\n",
         [](const Config& c) {
             EXPECT_EQ(c.Profile(RateProfileIndex::Downloader), (RateProfile{0, 50000, 0, 0, 70}));
             // The background profile was put back to its defaults, its upload limits kept.
             EXPECT_EQ(c.Profile(RateProfileIndex::BackgroundDownloader), (RateProfile{20000, 20000, 0, 3000, 50}));
         }},
        {"background and fast profiles",
         "[BackgroundDownloader]\nlocal_download_rate_limit=1\ndownload_rate_limit=2\nlocal_upload_rate_limit=3\n"
         "upload_rate_limit=4\nconnections_limit=5\n[DownloaderFast]\nupload_rate_limit=-9\n",
         [](const Config& c) {
             // The five distinct numbers show the order of the fields: local download, download,
             // local upload, upload, connections.
             EXPECT_EQ(c.Profile(RateProfileIndex::BackgroundDownloader), (RateProfile{1, 2, 3, 4, 5}));
             EXPECT_EQ(c.Profile(RateProfileIndex::DownloaderFast), (RateProfile{0, 0, 0, 0, 50}));
         }},
    };
    for (const Case& c : cases) {
        Config config;
        // Both flags start off whatever their defaults are, so a case that finds one on proves
        // that the file set it.
        config.EnablePex = false;
        config.EnableIncomingUDP = false;
        RateProfile& background = config.Profile(RateProfileIndex::BackgroundDownloader);
        // 1000 and 9 differ from the 20000 and 50 that the foreground case expects, which makes
        // the reset of this profile visible.
        background = {1000, 1000, 0, 3000, 9};
        ServerSettingsMap settings;
        ParseServerSettings(c.file, settings);
        config.ApplyServerSettings(settings);
        SCOPED_TRACE(c.what);
        c.check(config);
    }
}

TEST(ServerSettingsFile, NumbersReadAsAtoiDoes) {
    struct Case {
        const char* text;
        std::int32_t value;
    };
    // Blanks are allowed before the sign but not after it, so "- 1" is 0. Values beyond 32 bits
    // stop at the nearest limit. The lowest one is written as a subtraction because 2147483648
    // does not fit an int.
    const Case cases[] = {
        {"42", 42},
        {"  42", 42},
        {"+7", 7},
        {"-13", -13},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"- 1", 0},
        {"2147483647", 2147483647},
        {"2147483648", 2147483647},
        {"-2147483649", -2147483647 - 1},
        {"99999999999999999999", 2147483647},
    };
    for (const Case& c : cases) EXPECT_EQ(ServerSettingNumber(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace Quillmar::App
