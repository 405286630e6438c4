/*
 * Asks Config for session settings by id through its three typed getters and checks the names, the
 * default values and the rules behind the changing ones. AnswerOf puts one question to all three
 * getters and folds the result into a single variant, so a test compares one value and also
 * notices an id that two getters claim. The later tests write Config's public fields, or the
 * fields of a FakeRunMode registered with it, and ask again on the same object, because answers
 * must follow the present state and not the state at construction.
 */
#include "common/config/Config.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace Quillmar::App {
namespace {

using Answer = std::variant<std::monostate, bool, std::int32_t, std::string>;

// The answer of whichever getter answers the id; monostate when none does.
Answer AnswerOf(const Config& config, SessionSettingId id) {
    // These start values reach the caller only after the matching getter has returned true, so a
    // getter that answers false may leave its output as it was.
    bool flag = false;
    std::int32_t number = 0;
    std::string text;
    const bool byBool = config.GetBoolSetting(id, flag);
    const bool byInt = config.GetIntSetting(id, number);
    const bool byString = config.GetStringSetting(id, text);
    // Two getters claiming one id would make the sum 2 and hide one value behind the other. EXPECT
    // is used because gtest's ASSERT macros need a function that returns void.
    EXPECT_LE(int(byBool) + int(byInt) + int(byString), 1) << static_cast<int>(id);
    if (byBool) return flag;
    if (byInt) return number;
    if (byString) return text;
    return {};
}

TEST(SessionSettingNames, EveryIdHasItsNameAndBack) {
    // Pins chosen ids to their numbers and names. The round trip below would still pass if two
    // settings swapped places, so it cannot stand in for this list.
    const std::vector<std::pair<int, const char*>> named = {{0, "EnableOutgoingTCP"},    {3, "EnableIncomingUDP"},
                                                            {4, "StrictEndGameMode"},    {6, "UserAgent"},
                                                            {7, "ConnectionsLimit"},     {10, "MaxPausedPeerListSize"},
                                                            {13, "EnableFullFileCheck"}, {15, "LocalDownloadRateLimit"},
                                                            {19, "ListenPortMax"},       {20, "EnableP2P"},
                                                            {22, "NumTestingWebSeeds"}};
    for (const auto& [id, name] : named) {
        EXPECT_EQ(GetSessionSettingName(static_cast<SessionSettingId>(id)), name);
    }
    // Walks the ids from 0 to the count. If two ids shared a name, the lookup could return just
    // one of them, and the other id would fail here.
    for (int id = 0; id < kSessionSettingCount; ++id) {
        const auto settingId = static_cast<SessionSettingId>(id);
        EXPECT_EQ(FindSessionSettingId(GetSessionSettingName(settingId)), settingId) << id;
    }
}

TEST(SessionSettingNames, UnknownIdsAndNames) {
    // -1 and the count itself are the nearest values outside the valid range on either side; both
    // give an empty name rather than an error.
    EXPECT_EQ(GetSessionSettingName(static_cast<SessionSettingId>(-1)), "");
    EXPECT_EQ(GetSessionSettingName(static_cast<SessionSettingId>(kSessionSettingCount)), "");
    // The match is exact: other letter case, a trailing space, a mere prefix and a section in
    // front all miss. The empty name must miss too, since that is what an unknown id is called.
    for (const char* name : {"", "enablep2p", "EnableP2P ", "Enable", "[RasterbarConfig]EnableP2P"}) {
        EXPECT_EQ(FindSessionSettingId(name), std::nullopt) << name;
    }
}

TEST(SessionSettingAnswers, DefaultConfigurationAnswersEveryId) {
    // The position in this list is the setting id, so an entry put in or left out shifts those
    // after it.
    const std::vector<Answer> expected = {
        true,
        true,
        true,
        true,                                          // 0-3 Enable{Outgoing,Incoming}{TCP,UDP}
        false,                                         // 4 StrictEndGameMode
        std::int32_t{5},                               // 5 URLSeedWaitRetry
        std::string("QuillmarDownloader/3.0.0.1652"),  // 6 UserAgent
        std::int32_t{50},
        std::int32_t{4},
        std::int32_t{300},  // 7-9
        std::int32_t{300},
        std::int32_t{10},  // 10-11
        true,              // 12 EnablePex
        true,              // 13 full check outside background mode
        std::int32_t{0},
        std::int32_t{0},
        std::int32_t{0},
        std::int32_t{0},  // 14-17 rates, unlimited
        Answer{},
        Answer{},  // 18-19 through GetListenPortRange only
        true,      // 20 EnableP2P
        std::int32_t{5},
        std::int32_t{2},  // 21-22 web seeds
    };
    // The loop indexes expected by id up to the count, so a list of another length has to end the
    // test here, before a read past its end.
    ASSERT_EQ(expected.size(), std::size_t(kSessionSettingCount));
    const Config config;
    for (int id = 0; id < kSessionSettingCount; ++id) {
        EXPECT_EQ(AnswerOf(config, static_cast<SessionSettingId>(id)), expected[std::size_t(id)])
            << GetSessionSettingName(static_cast<SessionSettingId>(id));
    }
    EXPECT_EQ(AnswerOf(config, static_cast<SessionSettingId>(kSessionSettingCount)), Answer{});
    // The pair supplies the two values that ids 18 and 19 leave unanswered above, with 6999 as
    // ListenPortMax.
    EXPECT_EQ(config.GetListenPortRange(), std::make_pair(6881, 6999));
}

TEST(SessionSettingAnswers, FlagsFollowTheirFields) {
    // The constructor argument ends up in EnableP2P, as the first expectation shows.
    // EnableOutgoingTCP is left alone as a control: it must stay true while its neighbours are
    // switched off.
    Config config(false);
    config.EnableOutgoingUDP = false;
    config.EnableIncomingTCP = false;
    config.EnablePex = false;
    EXPECT_EQ(AnswerOf(config, SessionSettingId::EnableP2P), Answer{false});
    EXPECT_EQ(AnswerOf(config, SessionSettingId::EnableOutgoingTCP), Answer{true});
    EXPECT_EQ(AnswerOf(config, SessionSettingId::EnableOutgoingUDP), Answer{false});
    EXPECT_EQ(AnswerOf(config, SessionSettingId::EnableIncomingTCP), Answer{false});
    EXPECT_EQ(AnswerOf(config, SessionSettingId::EnablePex), Answer{false});
    // The field set later wins over the constructor argument.
    config.EnableP2P = true;
    EXPECT_EQ(AnswerOf(config, SessionSettingId::EnableP2P), Answer{true});
}

// Run-mode answers as the controller gives them.
class FakeRunMode : public RunModeQueries {
public:
    bool IsBackgroundMode() const override { return background; }
    bool UseBackgroundProfile() const override {
        // Runs the program's own selection rule on the three flags, so the fake supplies inputs
        // and does not repeat the rule.
        return SelectsBackgroundProfile(background, userIdle, fullSpeedBackground);
    }

    bool background = false;
    bool userIdle = false;
    bool fullSpeedBackground = false;
};

// The first three fields go to FakeRunMode, while fullfilecheck is set on the Config itself.
struct ModeCase {
    bool background;
    bool userIdle;
    bool fullSpeedBackground;
    bool fullfilecheck;
    RateProfileIndex expectedProfile;
    bool expectedFullCheck;
};

TEST(SessionSettingAnswers, RateProfileAndFullCheckFollowTheRunMode) {
    // The background profile needs background mode with neither an idle user nor full speed. The
    // full check is on outside background mode or when fullfilecheck is set, whatever the profile:
    // background with an idle user and no fullfilecheck gives the Downloader profile and still no
    // full check.
    const ModeCase cases[] = {
        {false, false, false, false, RateProfileIndex::Downloader, true},
        {false, true, false, false, RateProfileIndex::Downloader, true},
        {true, false, false, false, RateProfileIndex::BackgroundDownloader, false},
        {true, false, false, true, RateProfileIndex::BackgroundDownloader, true},
        {true, true, false, false, RateProfileIndex::Downloader, false},
        {true, false, true, false, RateProfileIndex::Downloader, false},
        {true, true, true, true, RateProfileIndex::Downloader, true},
    };
    Config config;
    // Fifteen different numbers, so a value from the wrong profile or the wrong field cannot match
    // by chance: 13 is the third field of the second profile.
    config.rateProfiles = {{{1, 2, 3, 4, 5}, {11, 12, 13, 14, 15}, {21, 22, 23, 24, 25}}};
    FakeRunMode mode;
    // Config gets the address and sees later changes to mode, so mode has to live for as long as
    // config is asked.
    config.SetRunModeQueries(&mode);
    // One configuration, the mode changed between questions: the profile is chosen at each call.
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "background " << c.background << " idle " << c.userIdle << " full speed "
                                        << c.fullSpeedBackground);
        mode.background = c.background;
        mode.userIdle = c.userIdle;
        mode.fullSpeedBackground = c.fullSpeedBackground;
        config.fullfilecheck = c.fullfilecheck;
        // The profile is fetched by its index, independent of the run mode, and so can serve as
        // the expectation for what the getters choose by themselves.
        const RateProfile& profile = config.Profile(c.expectedProfile);
        EXPECT_EQ(AnswerOf(config, SessionSettingId::ConnectionsLimit), Answer{profile.connectionsLimit});
        EXPECT_EQ(AnswerOf(config, SessionSettingId::DownloadRateLimit), Answer{profile.downloadRateLimit});
        EXPECT_EQ(AnswerOf(config, SessionSettingId::LocalDownloadRateLimit), Answer{profile.localDownloadRateLimit});
        EXPECT_EQ(AnswerOf(config, SessionSettingId::UploadRateLimit), Answer{profile.uploadRateLimit});
        EXPECT_EQ(AnswerOf(config, SessionSettingId::LocalUploadRateLimit), Answer{profile.localUploadRateLimit});
        EXPECT_EQ(AnswerOf(config, SessionSettingId::EnableFullFileCheck), Answer{c.expectedFullCheck});
    }
}

TEST(SessionSettingAnswers, WithoutRunModeTheBackgroundFlagDecides) {
    Config config;
    // No RunModeQueries is set in this test, so Config falls back to its own background field: the
    // download rates become 20000 and the full check goes off.
    config.background = true;
    EXPECT_EQ(AnswerOf(config, SessionSettingId::DownloadRateLimit), Answer{std::int32_t{20000}});
    EXPECT_EQ(AnswerOf(config, SessionSettingId::LocalDownloadRateLimit), Answer{std::int32_t{20000}});
    EXPECT_EQ(AnswerOf(config, SessionSettingId::EnableFullFileCheck), Answer{false});
    // Clearing the flag on the same object brings back 0, which means unlimited, so nothing of the
    // earlier answers was kept.
    config.background = false;
    EXPECT_EQ(AnswerOf(config, SessionSettingId::DownloadRateLimit), Answer{std::int32_t{0}});
    EXPECT_EQ(AnswerOf(config, SessionSettingId::EnableFullFileCheck), Answer{true});
}

}  // namespace
}  // namespace Quillmar::App
