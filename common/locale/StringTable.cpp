#include "common/locale/StringTable.h"

#include <algorithm>

namespace Quillmar::App {
namespace {

// The map of each source column.
std::array<Locale, kLocaleCount> ColumnLocales() {
    std::array<Locale, kLocaleCount> locales{};
    for (std::size_t column = 0; column < kSourceColumns.size(); ++column) {
        const auto found = std::find(kLocaleNames.begin(), kLocaleNames.end(), kSourceColumns[column]);
        locales[column] = static_cast<Locale>(found - kLocaleNames.begin());
    }
    return locales;
}

}  // namespace

StringTable::StringTable(std::span<const StringTableSourceEntry> source, Locale current) : current_(current) {
    static const std::array<Locale, kLocaleCount> columnLocales = ColumnLocales();
    for (const StringTableSourceEntry& entry : source) {
        for (std::size_t column = 0; column < entry.texts.size(); ++column) {
            maps_[static_cast<std::size_t>(columnLocales[column])].insert_or_assign(entry.key, entry.texts[column]);
        }
    }
}

StringTable& StringTable::Process() {
    // Built on first use rather than before main, so that nothing depends on
    // the order of static initialisation.
    static StringTable table(StringTableSource(), LocaleFromProcessEnvironment());
    return table;
}

const std::string* StringTable::Find(Locale locale, std::string_view key) const {
    const TextMap& map = maps_[static_cast<std::size_t>(locale)];
    const auto found = map.find(key);
    return found == map.end() ? nullptr : &found->second;
}

std::vector<std::string_view> StringTable::Keys(Locale locale) const {
    std::vector<std::string_view> keys;
    for (const auto& [key, text] : maps_[static_cast<std::size_t>(locale)]) keys.emplace_back(key);
    return keys;
}

void StringTable::SetLocaleByName(const char* name) {
    // A name of no locale resets to enUS, whatever was current before.
    SetCurrentLocale(LocaleFromName(name));
}

void InitStringTables() { StringTable::Process(); }

void SetLocale(const char* name) { StringTable::Process().SetLocaleByName(name); }

std::int32_t GetCurrentLocale() { return StringTable::Process().GetCurrentLocale(); }

}  // namespace Quillmar::App
