#pragma once
// The built-in source of the string table, generated at build time from
// LocalizedStrings.txt: one entry per key, with a text for every locale.

#include <array>
#include <span>

namespace Quillmar::App {

// The order of the texts in a source entry (it differs from the order of
// the locales' maps).
inline constexpr std::array<const char*, 16> kSourceColumns = {
    "enUS", "csCZ", "deDE", "enGB", "esES", "esMX", "frFR", "itIT",
    "jaJP", "koKR", "plPL", "ptBR", "ptPT", "ruRU", "zhCN", "zhTW",
};

struct StringTableSourceEntry {
    const char* key;
    std::array<const char*, 16> texts;  // in the order of kSourceColumns
};

std::span<const StringTableSourceEntry> StringTableSource();

}  // namespace Quillmar::App
