/*
 * Works out a game's four-letter locale from the files it has installed. Two of the games are
 * probed by one file per locale code; the first game goes through its interface archive, then its
 * configuration files, then its locale archives. GameProbe keeps the detected id and the first
 * game's locale under one mutex, and passes the locale on through the setLocale callback.
 */
#include "app/environment/GameLocale.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "app/environment/GameId.h"
#include "archive/kavro/Kavro.h"

namespace Quillmar::App {
namespace {

constexpr std::string_view kDefaultLocale = "enUS";

bool Exists(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

std::optional<std::string> ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Up to `count` characters after the first occurrence of the key, stopping
// where the text ends.
std::string AfterKey(std::string_view text, std::string_view key, std::size_t count) {
    const std::size_t found = text.find(key);
    if (found == std::string_view::npos) return {};
    // substr cuts the count at the end of the text, so a key at the very end gives an empty
    // string.
    return std::string(text.substr(found + key.size(), count));
}

// The first code whose file (the name made of the code) exists under the base.
template <std::size_t N, typename NameOf>
std::string FirstPresent(const std::array<std::string_view, N>& codes, const std::filesystem::path& base,
                         NameOf nameOf) {
    // The order of the codes decides when several files exist; with none, the answer is the
    // default, "enUS".
    for (std::string_view code : codes)
        if (Exists(base / nameOf(code))) return std::string(code);
    return std::string(kDefaultLocale);
}

std::string LocaleArchive(std::string_view code) {
    // For "deDE" this gives "Data/deDE/locale-deDE.KVR".
    std::string name("Data/");
    name.append(code).append("/locale-").append(code).append(".KVR");
    return name;
}

std::string FirstGameLocale(const std::filesystem::path& base) {
    if (const auto settings = ReadInterfaceSettings(base / "Data/interface.KVR")) {
        // A locale found here is returned as it is, without the check for an installed locale
        // archive made below.
        std::string locale = LocaleFromInterfaceSettings(*settings);
        if (!locale.empty()) return locale;
    }
    std::string locale;
    for (const char* name : {"KBX/Config.kbx", "KBX/RunOnce-Installer.kbx"}) {
        // A file without the setting leaves the locale empty, so the second file is tried; the
        // first one that has it wins.
        if (const auto text = ReadFile(base / name)) locale = LocaleFromConfigurationText(*text);
        if (!locale.empty()) break;
    }
    if (locale.empty()) locale = kDefaultLocale;
    // The configured locale is kept when either "Vyr.mfil" or its own locale archive exists.
    // Otherwise the installed archives decide, and the default remains if there are none.
    if (!Exists(base / "Vyr.mfil") && !Exists(base / LocaleArchive(locale)))
        locale = FirstPresent(kLocaleArchiveLocales, base, LocaleArchive);
    return locale;
}

}  // namespace

std::string LocaleFromInterfaceSettings(std::string_view text) {
    // The text is read as a zero-terminated string.
    text = text.substr(0, text.find('\0'));
    // "Language=de" and "Country=DE" give "deDE"; without a country the result is just "de".
    std::string locale = AfterKey(text, "Language=", 2);
    if (locale.empty()) return {};
    return locale + AfterKey(text, "Country=", 2);
}

std::string LocaleFromConfigurationText(std::string_view text) {
    constexpr std::string_view kKey = "SET locale \"";
    const std::size_t found = text.find(kKey);
    // The key is tested first, since the subtraction means nothing without a match. The fifth
    // character, normally the closing quote, must be present but is not compared.
    if (found == std::string_view::npos || text.size() - (found + kKey.size()) < 5) return {};
    return std::string(text.substr(found + kKey.size(), 4));
}

std::optional<std::string> ReadInterfaceSettings(const std::filesystem::path& archive) {
    if (!Exists(archive)) return std::nullopt;
    Kavro::KvrArchiveHandle handle = 0;
    if (!Kavro::KFileOpenArchive(archive.c_str(), 0, 0, handle)) return std::nullopt;
    std::optional<std::string> text;
    void* buffer = nullptr;
    std::uint32_t size = 0;
    if (Kavro::KFileLoadFile(handle, "vyr.ini", buffer, &size, 1, 0)) {
        // The text is copied out before the library's buffer is released.
        text.emplace(static_cast<const char*>(buffer), size);
        Kavro::KFileUnloadFile(buffer);
    }
    // Closed again, so that the archive takes no part in later lookups.
    Kavro::KFileCloseArchive(handle);
    return text;
}

std::string ComputeGameLocale(std::int32_t gameId, const std::filesystem::path& base) {
    switch (gameId) {
    case kGameGravenholt:
        return FirstPresent(kProbeLocales, base,
                            [](std::string_view code) { return "Data_Q3/PC/KVRs/" + std::string(code) + ".KVR"; });
    case kGameDR2:
        return FirstPresent(kProbeLocales, base,
                            [](std::string_view code) { return "Mods/Core.DR2Mod/" + std::string(code) + ".DR2Data"; });
    // kNoGame and unknown ids are treated as the first game.
    default: return FirstGameLocale(base);
    }
}

std::int32_t GameProbe::GameId() const {
    std::lock_guard guard(mutex_);
    return gameId_;
}

std::int32_t GameProbe::DetectGameId() {
    // The disk is probed before the mutex is taken, so GameId() does not wait for it.
    const std::int32_t detected = App::DetectGameId(options_.programDirectory);
    std::lock_guard guard(mutex_);
    gameId_ = detected;
    return detected;
}

// The caller must hold mutex_, because this fills firstGameLocale_. The other two games are probed
// anew at each call.
std::string GameProbe::LocaleOf(std::int32_t gameId) {
    if (gameId == kGameGravenholt || gameId == kGameDR2) return ComputeGameLocale(gameId, options_.workingFolder);
    if (!firstGameLocale_) firstGameLocale_ = ComputeGameLocale(kGameVyr, options_.workingFolder);
    return *firstGameLocale_;
}

std::string GameProbe::GetGameLocale() {
    std::lock_guard guard(mutex_);
    // A known game returns here without calling setLocale. While none is found, each call detects
    // again.
    if (gameId_ != kNoGame) return LocaleOf(gameId_);
    gameId_ = App::DetectGameId(options_.programDirectory);
    std::string locale = LocaleOf(gameId_);
    // Runs with mutex_ held, so the callback must not call back into this probe: the mutex is not
    // recursive.
    if (options_.setLocale) options_.setLocale(locale, gameId_);
    return locale;
}

void GameProbe::SetUserInterfaceLocale() {
    const std::string locale = GetGameLocale();
    // GetGameLocale has released the mutex by now, so GameId() can take it again.
    if (options_.setLocale) options_.setLocale(locale, GameId());
}

}  // namespace Quillmar::App
