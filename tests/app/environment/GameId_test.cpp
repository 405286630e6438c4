#include "app/environment/GameId.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/TemporaryFolder.h"

namespace Quillmar::App {
namespace {

TEST(DetectGameId, FirstExecutableInTheOrderDecides) {
    const struct {
        std::vector<std::string> files;
        std::int32_t id;
    } cases[] = {
        {{}, kNoGame},
        {{"Readme.txt", "vyr.exe"}, kNoGame},  // names are matched exactly
        {{"Vyr.exe"}, kGameVyr},
        {{"Gravenholt III.exe"}, kGameGravenholt},
        {{"DR2.exe"}, kGameDR2},
        {{"DR2.exe", "Vyr.exe"}, kGameVyr},
        {{"Gravenholt III.exe", "DR2.exe"}, kGameDR2},
        {{"Gravenholt III.exe", "DR2.exe", "Vyr.exe"}, kGameVyr},
    };
    for (const auto& c : cases) {
        Testing::TemporaryFolder folder;
        std::string listed;
        for (const std::string& file : c.files) {
            std::ofstream(folder / file) << "x";
            listed += "'" + file + "' ";
        }
        EXPECT_EQ(DetectGameId(folder.Path()), c.id) << listed;
    }
}

TEST(DetectGameId, AMissingFolderIsNoGame) { EXPECT_EQ(DetectGameId("/nonexistent/quillmar/folder"), kNoGame); }

TEST(GameFiles, PerGameNamesAndTheFirstGamesForNone) {
    EXPECT_EQ(GetDefaultResponseName(kGameVyr), "Vyr.tfil");
    EXPECT_EQ(GetDefaultResponseName(kGameGravenholt), "Gravenholt III.tfil");
    EXPECT_EQ(GetDefaultResponseName(kGameDR2), "DR2.tfil");
    EXPECT_EQ(GetDefaultResponseName(kNoGame), "");
    EXPECT_EQ(GetGameWindowClassKey(kGameGravenholt), "Q3Class");
    EXPECT_EQ(GetGameWindowTitleKey(kGameDR2), "DR2Title");
    EXPECT_EQ(GetGameWindowClassKey(kNoGame), "VyrClass");
    EXPECT_EQ(GetGameWindowTitleKey(kNoGame), "VyrTitle");
}

}  // namespace
}  // namespace Quillmar::App
