#pragma once
// The localized string table: one map from key to text per locale, built
// from the generated source table, and the current locale whose map every
// lookup reads.

#include "common/locale/Locales.h"
#include "common/locale/StringTableSource.h"
#include "core/module/ModuleRegistry.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Quillmar::App {

class StringTable {
public:
    // Fills one map per locale from the source (a later entry with the same
    // key replaces the text) with the given locale current.
    StringTable(std::span<const StringTableSourceEntry> source, Locale current);
    StringTable(const StringTable&) = delete;
    StringTable& operator=(const StringTable&) = delete;

    // The process's table, built from the built-in source on first use with
    // the locale of the process environment.
    static StringTable& Process();

    // The text of the key in the current locale; null when the table lacks it.
    const std::string* Find(std::string_view key) const { return Find(CurrentLocale(), key); }
    const std::string* Find(Locale locale, std::string_view key) const;
    // The keys of a locale's map, in key order.
    std::vector<std::string_view> Keys(Locale locale) const;

    Locale CurrentLocale() const { return current_.load(std::memory_order_acquire); }
    void SetCurrentLocale(Locale locale) { current_.store(locale, std::memory_order_release); }
    // The current locale as its four-letter code (0x656E5553 for enUS).
    std::int32_t GetCurrentLocale() const { return LocaleCode(CurrentLocale()); }

    // Chooses the locale of a language id, of the process environment, or of
    // a name (enUS first, so that a name of no locale leaves enUS).
    void PickLocaleFromLangId(int langId) { SetCurrentLocale(LocaleFromLangId(langId)); }
    void PickLocaleFromEnvironment() { SetCurrentLocale(LocaleFromProcessEnvironment()); }
    void SetLocaleByName(const char* name);

private:
    using TextMap = std::map<std::string, std::string, std::less<>>;

    ModuleRef module_{"Quillmar::Using::GlobalUse"};
    std::array<TextMap, kLocaleCount> maps_;
    // Read by the download thread while the main thread may set it.
    std::atomic<Locale> current_;
};

// Builds the process's table now (a lookup would build it as well).
void InitStringTables();
// SetLocaleByName on the process's table.
void SetLocale(const char* name);
// The current locale code of the process's table.
std::int32_t GetCurrentLocale();

}  // namespace Quillmar::App
