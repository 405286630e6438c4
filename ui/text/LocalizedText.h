#pragma once
// Texts of the current locale by key, and texts built from a localized
// printf template and typed arguments.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace Quillmar::App {
class StringTable;
}

namespace Download {

// The text of the key in the current locale; "{key}" for a key the table lacks.
std::string GetLocalizedString(std::string_view key);

// The localized text with every "|" removed.
std::string GetMenuText(std::string_view key);

// In deDE every "." of a number text becomes ","; other locales keep it.
std::string LocalizeDecimalSeparator(std::string_view numberText);

// Whether a printf template can be filled with arguments of the given kinds,
// one letter per argument in order: 'i' int, 'l' long long, 'f' double, 's'
// text. Every conversion must read an argument of its kind ("%s" an 's',
// "%d" and "%x" an 'i', "%lld" an 'l', "%.2f" an 'f'), by order or by
// position ("%2$s", every position up to the highest one used); "%%" reads
// none, and trailing arguments may go unused. '*', "%n", "%p" and the
// lengths other than "ll" and "I64" never match.
bool TemplateTakes(std::string_view format, std::string_view kinds);

namespace Detail {

template <class T>
constexpr char ArgumentKind() {
    using U = std::decay_t<T>;
    if constexpr (std::is_same_v<U, int>)
        return 'i';
    else if constexpr (std::is_same_v<U, long long> || std::is_same_v<U, long>)
        return 'l';
    else if constexpr (std::is_same_v<U, double>)
        return 'f';
    else if constexpr (std::is_same_v<U, std::string> || std::is_same_v<U, const char*> || std::is_same_v<U, char*>)
        return 's';
    else
        static_assert(sizeof(T) == 0, "a localized template takes int, long long, double or text arguments");
}

inline int Pass(int value) { return value; }
inline long long Pass(long value) { return value; }
inline long long Pass(long long value) { return value; }
inline double Pass(double value) { return value; }
inline const char* Pass(const std::string& text) { return text.c_str(); }
inline const char* Pass(const char* text) { return text; }

// The key's template in the current locale filled with the arguments (of the
// given kinds) into at most limit bytes. A translation whose conversions do
// not take these arguments is not used: the English template takes its place
// (and "{key}" when that does not fit either), so that no translation can
// make the formatter read an argument of another type.
std::string FormatTemplate(std::size_t limit, std::string_view key, const char* kinds, ...);
// The same with the texts of the given table.
std::string FormatTemplateIn(const Quillmar::App::StringTable& table, std::size_t limit, std::string_view key,
                             const char* kinds, ...);

}  // namespace Detail

// The localized template of the key filled with the arguments, at most
// limit - 1 bytes.
template <class... Args>
std::string FormatLocalizedTextWithin(std::size_t limit, std::string_view key, const Args&... args) {
    static constexpr char kinds[] = {Detail::ArgumentKind<Args>()..., '\0'};
    return Detail::FormatTemplate(limit, key, kinds, Detail::Pass(args)...);
}

// The same into at most 1024 bytes.
template <class... Args>
std::string FormatLocalizedText(std::string_view key, const Args&... args) {
    return FormatLocalizedTextWithin(1024, key, args...);
}

}  // namespace Download
