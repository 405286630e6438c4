#pragma once
// The sixteen locales of the string table, their codes, and how a locale is
// chosen from a language id, a locale name or the process environment.

#include <array>
#include <cstdint>
#include <string_view>

namespace Quillmar::App {

// In the order of the string table's maps.
enum class Locale : std::uint8_t {
    enUS,
    deDE,
    enGB,
    csCZ,
    esES,
    esMX,
    frFR,
    itIT,
    jaJP,
    koKR,
    ruRU,
    plPL,
    ptBR,
    ptPT,
    zhCN,
    zhTW,
};
inline constexpr std::size_t kLocaleCount = 16;

inline constexpr std::array<std::string_view, kLocaleCount> kLocaleNames = {
    "enUS", "deDE", "enGB", "csCZ", "esES", "esMX", "frFR", "itIT",
    "jaJP", "koKR", "ruRU", "plPL", "ptBR", "ptPT", "zhCN", "zhTW",
};

inline constexpr std::string_view LocaleName(Locale locale) { return kLocaleNames[static_cast<std::size_t>(locale)]; }

// The four letters of the locale's name as a big-endian word: 0x656E5553
// for enUS.
std::int32_t LocaleCode(Locale locale);

// The locale of a language id of the Windows numbering (1031 deDE, 2057
// enGB, ...); any id without a locale of its own gives enUS.
Locale LocaleFromLangId(int langId);

// The locale of a name ("German", "deDE", "de_DE", compared ignoring letter
// case); a null name or one of no locale gives enUS.
Locale LocaleFromName(const char* name);

// The locale named by the first of LC_ALL, LC_MESSAGES and LANG that is set
// and not empty, its ".codeset" and "@modifier" left out ("de_DE.UTF-8"
// gives deDE). "C", "POSIX", an unknown name and no setting give enUS.
Locale LocaleFromEnvironment(const char* lcAll, const char* lcMessages, const char* lang);
// The same with this process's environment.
Locale LocaleFromProcessEnvironment();

}  // namespace Quillmar::App
