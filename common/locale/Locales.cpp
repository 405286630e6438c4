/*
 * Maps language ids, locale names and POSIX locale settings to Locale values, and packs a locale's
 * name into a number. The environment functions pick one setting, cut it down to its name and pass
 * it to the name lookup, so they share its table and its enUS fallback. Nothing here keeps state;
 * StringTable stores the chosen locale.
 */
#include "common/locale/Locales.h"

#include "core/string/String.h"

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>

namespace Quillmar::App {
namespace {

// enUS has no row because the lookup's fallback already yields it.
constexpr std::pair<int, Locale> kLangIds[] = {
    {1042, Locale::koKR}, {2057, Locale::enGB}, {3082, Locale::esES}, {2058, Locale::esMX}, {1036, Locale::frFR},
    {1031, Locale::deDE}, {2052, Locale::zhCN}, {1028, Locale::zhTW}, {1049, Locale::ruRU}, {1029, Locale::csCZ},
    {1040, Locale::itIT}, {1041, Locale::jaJP}, {1045, Locale::plPL}, {1046, Locale::ptBR}, {2070, Locale::ptPT},
};

struct NameGroup {
    std::initializer_list<const char*> names;
    Locale locale;
};

// Tested in this order; the first group holding the name decides.
const NameGroup kNameGroups[] = {
    {{"English", "enUS", "en_US"}, Locale::enUS},
    {{"Korean", "koKR", "ko_KR"}, Locale::koKR},
    {{"French", "frFR", "fr_FR"}, Locale::frFR},
    {{"German", "deDE", "de_DE"}, Locale::deDE},
    {{"Spanish", "esES", "es_ES"}, Locale::esES},
    {{"zh_TW", "zhTW", "enTW"}, Locale::zhTW},
    {{"zh_CN", "zhCN", "enCN"}, Locale::zhCN},
    {{"en_GB", "enGB"}, Locale::enGB},
    {{"es_MX", "esMX"}, Locale::esMX},
    {{"Russian", "ru_RU", "ruRU"}, Locale::ruRU},
    {{"cs_CZ", "csCZ"}, Locale::csCZ},
    {{"it_IT", "itIT"}, Locale::itIT},
    {{"ja_JP", "jaJP"}, Locale::jaJP},
    {{"pl_PL", "plPL"}, Locale::plPL},
    {{"pt_BR", "ptBR"}, Locale::ptBR},
    {{"pt_PT", "ptPT"}, Locale::ptPT},
};

bool IsSet(const char* value) { return value != nullptr && value[0] != '\0'; }

}  // namespace

std::int32_t LocaleCode(Locale locale) {
    const std::string_view name = LocaleName(locale);
    std::uint32_t code = 0;
    // Each step moves the earlier letters up one byte, so deDE gives 0x64654445. Four letters fill
    // the 32 bits exactly; a longer name would lose its first letters. The unsigned char cast
    // keeps a negative char from setting the upper bits.
    for (const char letter : name) code = (code << 8) | static_cast<unsigned char>(letter);
    return static_cast<std::int32_t>(code);
}

Locale LocaleFromLangId(int langId) {
    for (const auto& [id, locale] : kLangIds) {
        if (id == langId) return locale;
    }
    return Locale::enUS;
}

Locale LocaleFromName(const char* name) {
    if (name == nullptr) return Locale::enUS;
    for (const NameGroup& group : kNameGroups) {
        for (const char* candidate : group.names) {
            if (String::EqualI(name, candidate)) return group.locale;
        }
    }
    return Locale::enUS;
}

Locale LocaleFromEnvironment(const char* lcAll, const char* lcMessages, const char* lang) {
    // An empty variable counts as unset and passes the choice on. A set but unknown one does not:
    // LC_ALL=C gives enUS even when LANG is de_DE.
    const char* value = IsSet(lcAll) ? lcAll : IsSet(lcMessages) ? lcMessages : IsSet(lang) ? lang : nullptr;
    if (value == nullptr) return Locale::enUS;
    // "language_TERRITORY.codeset@modifier": the name ends at the codeset or
    // the modifier. "C" and "POSIX" belong to no group and so give enUS.
    std::string name(value);
    // Without the cut, "de_DE.UTF-8" would match no candidate; resized to 5 characters it becomes
    // "de_DE".
    name.resize(name.find_first_of(".@") == std::string::npos ? name.size() : name.find_first_of(".@"));
    return LocaleFromName(name.c_str());
}

Locale LocaleFromProcessEnvironment() {
    return LocaleFromEnvironment(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}

}  // namespace Quillmar::App
