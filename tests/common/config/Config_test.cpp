/*
 * Checks the default settings, the reset of the background rate profile and the lifetime of the
 * single Config instance. The first two tests use objects of their own. The last one works on the
 * shared instance and destroys it again, so that no state is left for other tests.
 */
#include "common/config/Config.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace Quillmar::App {
namespace {

TEST(ConfigDefaults, ProfilesSaveDirectoryAndSeeding) {
    const Config config;
    EXPECT_EQ(config.Profile(RateProfileIndex::Downloader), (RateProfile{0, 0, 0, 0, 50}));
    EXPECT_EQ(config.Profile(RateProfileIndex::BackgroundDownloader), (RateProfile{20000, 20000, 0, 0, 50}));
    EXPECT_EQ(config.Profile(RateProfileIndex::DownloaderFast), (RateProfile{0, 0, 0, 0, 50}));
    EXPECT_EQ(kRateProfileNames[1], "BackgroundDownloader");
    EXPECT_EQ(config.saveDirectory, std::filesystem::current_path().string());
    EXPECT_FALSE(config.IsSeedingRequested());
    EXPECT_EQ(config.logging_interval, 10);
    EXPECT_EQ(config.logging_submit_interval, 360);
    EXPECT_EQ(config.logging_percentage, 10);
}

TEST(ConfigProfiles, ResetBackgroundProfileKeepsUploadLimits) {
    Config config;
    // A value unlike the defaults in every field shows which fields the reset touches: here the
    // first two and the last.
    for (RateProfile& profile : config.rateProfiles) profile = {7, 7, 7, 7, 7};
    config.ResetBackgroundProfile();
    EXPECT_EQ(config.Profile(RateProfileIndex::BackgroundDownloader), (RateProfile{20000, 20000, 7, 7, 50}));
    EXPECT_EQ(config.Profile(RateProfileIndex::Downloader), (RateProfile{7, 7, 7, 7, 7}));
    EXPECT_EQ(config.Profile(RateProfileIndex::DownloaderFast), (RateProfile{7, 7, 7, 7, 7}));
}

TEST(ConfigInstance, CreatedOnceAndDestroyed) {
    Config& created = Config::Create(false);
    EXPECT_FALSE(created.EnableP2P);
    EXPECT_EQ(&Config::Instance(), &created);
    // A second Create returns the existing instance and ignores its argument, so EnableP2P stays
    // false.
    EXPECT_EQ(&Config::Create(true), &created);
    EXPECT_FALSE(Config::Instance().EnableP2P);
    Config::Destroy();

    // After Destroy, Instance builds a new object by itself, with EnableP2P on.
    EXPECT_TRUE(Config::Instance().EnableP2P);
    Config::Destroy();
}

}  // namespace
}  // namespace Quillmar::App
