#include "app/environment/GameLocale.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/environment/GameId.h"
#include "archive/kvrpack/KvrPack.h"
#include "core/log/Log.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WholeFile.h"

namespace Quillmar::App {
namespace {

using Testing::WriteWholeFile;

TEST(GameLocaleText, InterfaceSettingsGiveLanguageThenCountry) {
    using namespace std::string_literals;
    const struct {
        std::string text;
        const char* locale;
    } cases[] = {
        {"[Game]\nLanguage=de\n", "de"},
        {"Language=en\r\nCountry=GB\r\n", "enGB"},
        {"Country=BR\nLanguage=pt\n", "ptBR"},
        {"Language=esES\nCountry=MX\nLanguage=fr\n", "esMX"},
        // The text ends right after the key: nothing is read past it.
        {"Country=US\nLanguage=", ""},
        {"Language=d", "d"},
        {"Language=ko\nCountry=K", "koK"},
        // The text ends at its first zero byte.
        {"Locale=1\0Language=de"s, ""},
        {"Language=d\0e"s, "d"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(LocaleFromInterfaceSettings(c.text), c.locale) << c.text;
}

TEST(GameLocaleText, ConfigurationTextNeedsFiveCharactersAfterTheQuote) {
    const struct {
        const char* text;
        const char* locale;
    } cases[] = {
        {"SET gxRes \"800x600\"\nSET locale \"frFR\"\n", "frFR"},
        {"SET locale \"frFR\"", "frFR"},
        {"SET locale \"frFR", ""},
        {"SET locale \"enGB\"\nSET locale \"deDE\"\n", "enGB"},
        {"set locale \"frFR\"\n", ""},
        {"SET  locale \"frFR\"\n", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(LocaleFromConfigurationText(c.text), c.locale) << c.text;
}

// A game folder made by the test: files by name, the interface archive
// written by our own archive writer.
class GameFolder {
public:
    GameFolder& File(const std::string& name, const std::string& content = "x") {
        std::filesystem::create_directories((folder_ / name).parent_path());
        WriteWholeFile(folder_ / name, content);
        return *this;
    }
    GameFolder& InterfaceArchive(std::vector<std::pair<std::string, std::string>> files) {
        Kvr::Pack::ArchiveSpec spec;
        for (auto& [name, content] : files)
            spec.files.push_back({name, Kvr::Pack::Bytes(content.begin(), content.end())});
        std::filesystem::create_directories(folder_ / "Data");
        EXPECT_TRUE(Kvr::Pack::Build(spec).WriteFile((folder_ / "Data/interface.KVR").string()));
        return *this;
    }
    const std::filesystem::path& Path() const { return folder_.Path(); }

private:
    Testing::TemporaryFolder folder_{"quillmar-game"};
};

class GameLocaleTest : public ::testing::Test {
protected:
    // Archive reads log their failures: into a folder of the test's own.
    void SetUp() override { Log::SetChannelOption(0, Log::kOptionBaseDirectory, logs_.Text().c_str()); }
    void TearDown() override {
        Log::CloseIdleFilesNow(0);
        Log::SetChannelOption(0, Log::kOptionBaseDirectory, nullptr);
    }
    Testing::TemporaryFolder logs_{"quillmar-game-logs"};
};

TEST_F(GameLocaleTest, FirstGameProbesArchiveThenConfigurationThenLocaleArchives) {
    const struct {
        const char* what;
        std::function<void(GameFolder&)> make;
        const char* locale;
    } cases[] = {
        {"nothing at all", [](GameFolder&) {}, "enUS"},
        {"the interface settings say de, no locale archive is probed",
         [](GameFolder& g) {
             g.InterfaceArchive({{"vyr.ini", "Language=de\n"}}).File("Data/frFR/locale-frFR.KVR");
         },
         "de"},
        {"language and country from the archive",
         [](GameFolder& g) {
             g.InterfaceArchive({{"Vyr.ini", "Language=en\nCountry=GB\n"}});
         },
         "enGB"},
        {"an archive without the settings file",
         [](GameFolder& g) {
             g.InterfaceArchive({{"other.ini", "Language=de\n"}})
                 .File("KBX/Config.kbx", "SET locale \"frFR\"\n")
                 .File("Data/frFR/locale-frFR.KVR");
         },
         "frFR"},
        {"settings without a language",
         [](GameFolder& g) {
             g.InterfaceArchive({{"vyr.ini", "Country=US\nLanguage="}}).File("Data/koKR/locale-koKR.KVR");
         },
         "koKR"},
        {"a file in the archive's place that is no archive",
         [](GameFolder& g) { g.File("Data/interface.KVR", "Language=de\n").File("Vyr.mfil"); }, "enUS"},
        {"only the deDE locale archive", [](GameFolder& g) { g.File("Data/deDE/locale-deDE.KVR"); }, "deDE"},
        {"configuration frFR with its locale archive",
         [](GameFolder& g) {
             g.File("KBX/Config.kbx", "SET locale \"frFR\"\n")
                 .File("Data/deDE/locale-deDE.KVR")
                 .File("Data/frFR/locale-frFR.KVR");
         },
         "frFR"},
        {"configuration frFR without its locale archive",
         [](GameFolder& g) {
             g.File("KBX/Config.kbx", "SET locale \"frFR\"\n")
                 .File("Data/ruRU/locale-ruRU.KVR")
                 .File("Data/ptPT/locale-ptPT.KVR");
         },
         "ptPT"},
        {"configuration frFR kept by Vyr.mfil",
         [](GameFolder& g) { g.File("KBX/Config.kbx", "SET locale \"frFR\"\n").File("Vyr.mfil"); }, "frFR"},
        {"the installer's configuration when the first has none",
         [](GameFolder& g) {
             g.File("KBX/Config.kbx", "SET locale \"frF")
                 .File("KBX/RunOnce-Installer.kbx", "SET locale \"zhTW\"\n")
                 .File("Vyr.mfil");
         },
         "zhTW"},
        {"the first configuration decides",
         [](GameFolder& g) {
             g.File("KBX/Config.kbx", "SET locale \"esMX\"\n")
                 .File("KBX/RunOnce-Installer.kbx", "SET locale \"zhTW\"\n")
                 .File("Vyr.mfil");
         },
         "esMX"},
        {"no locale archive at all", [](GameFolder& g) { g.File("KBX/Config.kbx", "SET locale \"frFR\"\n"); }, "enUS"},
    };
    for (const auto& c : cases) {
        GameFolder game;
        c.make(game);
        EXPECT_EQ(ComputeGameLocale(kGameVyr, game.Path()), c.locale) << c.what;
        EXPECT_EQ(ComputeGameLocale(kNoGame, game.Path()), c.locale) << c.what;
    }
}

TEST_F(GameLocaleTest, OtherGamesTakeTheFirstCodeWhoseDataExists) {
    GameFolder game;
    EXPECT_EQ(ComputeGameLocale(kGameGravenholt, game.Path()), "enUS");
    EXPECT_EQ(ComputeGameLocale(kGameDR2, game.Path()), "enUS");
    game.File("Data_Q3/PC/KVRs/zhCN.KVR").File("Data_Q3/PC/KVRs/deDE.KVR").File("Mods/Core.DR2Mod/enTW.DR2Data");
    EXPECT_EQ(ComputeGameLocale(kGameGravenholt, game.Path()), "deDE");
    EXPECT_EQ(ComputeGameLocale(kGameDR2, game.Path()), "enTW");
    // The locale archives of the first game are no data of the others.
    game.File("Data/ptPT/locale-ptPT.KVR").File("Mods/Core.DR2Mod/ptPT.DR2Data");
    EXPECT_EQ(ComputeGameLocale(kGameDR2, game.Path()), "enTW");
}

TEST_F(GameLocaleTest, ProbeSetsTheInterfaceLocaleWhileNoGameIsKnownAndKeepsTheFirstGamesLocale) {
    GameFolder program, working;
    working.File("Data/deDE/locale-deDE.KVR");
    std::vector<std::string> set;
    GameProbe probe({program.Path(), working.Path(), [&set](const std::string& locale, std::int32_t game) {
                         set.push_back(locale + "/" + std::to_string(game));
                     }});

    EXPECT_EQ(probe.GetGameLocale(), "deDE");
    // Computed once: a locale archive added later changes nothing.
    std::filesystem::remove(working.Path() / "Data/deDE/locale-deDE.KVR");
    EXPECT_EQ(probe.GetGameLocale(), "deDE");
    EXPECT_EQ(set, (std::vector<std::string>{"deDE/0", "deDE/0"}));

    program.File("Gravenholt III.exe");
    working.File("Data_Q3/PC/KVRs/koKR.KVR");
    EXPECT_EQ(probe.GetGameLocale(), "koKR");
    EXPECT_EQ(set.back(), "koKR/2");
    EXPECT_EQ(probe.GameId(), kGameGravenholt);
    // With the game known the interface locale is left alone.
    EXPECT_EQ(probe.GetGameLocale(), "koKR");
    EXPECT_EQ(set.size(), 3u);
    probe.SetUserInterfaceLocale();
    EXPECT_EQ(set.back(), "koKR/2");
}

}  // namespace
}  // namespace Quillmar::App
