#pragma once
// The locale of the installed game, told by the files the game keeps in its
// folder: its interface archive, its configuration files and the locale
// archives installed. Relative names are probed against a base folder (the
// working folder when it is empty).

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace Quillmar::App {

// The locale codes probed, in order.
inline constexpr std::array<std::string_view, 17> kProbeLocales{"enUS", "enGB", "esES", "esMX", "csCZ", "deDE",
                                                                "frFR", "itIT", "jaJP", "koKR", "plPL", "ptBR",
                                                                "ruRU", "zhCN", "enCN", "zhTW", "enTW"};
// The same with "ptPT" after "ptBR", for the locale archives of the first game.
inline constexpr std::array<std::string_view, 18> kLocaleArchiveLocales{"enUS", "enGB", "esES", "esMX", "csCZ", "deDE",
                                                                        "frFR", "itIT", "jaJP", "koKR", "plPL", "ptBR",
                                                                        "ptPT", "ruRU", "zhCN", "enCN", "zhTW", "enTW"};

// The locale of the interface settings text: the two characters after the
// first "Language=", then those after the first "Country=" when there is one.
// Fewer characters are taken where the text ends (or holds a zero byte)
// sooner; empty when there is no language.
std::string LocaleFromInterfaceSettings(std::string_view text);
// The four characters after the first `SET locale "` of a configuration
// text, when at least five follow it; empty otherwise.
std::string LocaleFromConfigurationText(std::string_view text);

// The settings text inside the interface archive of the first game; nothing
// when the archive or the file is missing or cannot be read.
std::optional<std::string> ReadInterfaceSettings(const std::filesystem::path& archive);

// The locale of a game from the files under the base folder.
std::string ComputeGameLocale(std::int32_t gameId, const std::filesystem::path& base = {});

// The process's game id and locale: the game is detected in the program's
// folder, the locale probed under the working folder. The first game's
// locale (also used while no game is found) is computed once and kept.
class GameProbe {
public:
    struct Options {
        std::filesystem::path programDirectory;
        // Where relative probe names are looked for; empty: the working folder.
        std::filesystem::path workingFolder;
        // Makes the user-interface texts follow the locale found for the
        // game (kNoGame while none is installed).
        std::function<void(const std::string& locale, std::int32_t gameId)> setLocale;
    };

    explicit GameProbe(Options options) : options_(std::move(options)) {}

    std::int32_t GameId() const;
    // Detects the game anew and keeps the answer.
    std::int32_t DetectGameId();
    // While no game is known: detects it, computes its locale and sets the
    // user-interface locale to it. Always: the locale of the current game.
    std::string GetGameLocale();
    // Sets the user-interface locale to the game's.
    void SetUserInterfaceLocale();

private:
    std::string LocaleOf(std::int32_t gameId);

    Options options_;
    mutable std::mutex mutex_;
    std::int32_t gameId_ = 0;
    std::optional<std::string> firstGameLocale_;
};

}  // namespace Quillmar::App
