/*
 * Looks up texts by key and fills localized printf templates without trusting the translation. The
 * typed wrappers in the header reduce each argument to a kind letter and pass both through C
 * varargs to VFormatTemplate. There TemplateTakes compares the template's conversions with the
 * letters before the formatter reads an argument. A mismatch falls back to the English template
 * and then to the key in braces, so callers get some text in either case.
 */
#include "ui/text/LocalizedText.h"

#include "common/locale/StringTable.h"
#include "core/string/Format.h"

#include <algorithm>
#include <cstdarg>
#include <vector>

namespace Download {
namespace {

using Quillmar::App::Locale;
using Quillmar::App::StringTable;

std::string Braced(std::string_view key) { return "{" + std::string(key) + "}"; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The argument kind a conversion reads; 0 for conversions never accepted.
char ConversionKind(char conversion, bool wide) {
    // The length prefix decides the kind: "%d" reads an 'i', "%lld" and "%I64d" read an 'l'. Past
    // this line a prefix is refused, so "%llf" and "%lls" never match.
    if (std::string_view("diouxXc").find(conversion) != std::string_view::npos) return wide ? 'l' : 'i';
    if (wide) return 0;
    if (std::string_view("eEfFgG").find(conversion) != std::string_view::npos) return 'f';
    if (conversion == 's') return 's';
    return 0;
}

}  // namespace

std::string GetLocalizedString(std::string_view key) {
    const std::string* text = StringTable::Process().Find(key);
    return text ? *text : Braced(key);
}

std::string GetMenuText(std::string_view key) {
    std::string text = GetLocalizedString(key);
    std::erase(text, '|');
    return text;
}

std::string LocalizeDecimalSeparator(std::string_view numberText) {
    std::string text(numberText);
    // The replacement touches every point in the text, so pass a bare number and not a finished
    // sentence.
    if (StringTable::Process().CurrentLocale() == Locale::deDE) std::replace(text.begin(), text.end(), '.', ',');
    return text;
}

// Walks the template once, one conversion per round. Each conversion resolves to a 1-based
// position whose letter in kinds must equal the kind it reads. Too many conversions fail; unused
// trailing arguments do not.
bool TemplateTakes(std::string_view format, std::string_view kinds) {
    std::size_t sequential = 0;  // arguments taken in order
    bool positional = false;
    std::uint64_t positionsUsed = 0;
    std::size_t highestPosition = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        // A lone "%" at the end has no conversion to read.
        if (++i == format.size()) return false;
        if (format[i] == '%') continue;

        // An argument position "n$", or else the digits are a width.
        std::size_t position = 0;
        // Looks ahead without moving i, because "%2$s" and "%2d" start alike. Only a "$" after the
        // digits makes them a position; otherwise the width loop below reads them again.
        std::size_t digitsEnd = i;
        while (digitsEnd < format.size() && IsDigit(format[digitsEnd])) ++digitsEnd;
        if (digitsEnd > i && digitsEnd < format.size() && format[digitsEnd] == '$') {
            // Three digits keep the sum small, and a position that long could not pass the final
            // check beyond 64 anyway.
            if (digitsEnd - i > 3) return false;
            for (std::size_t d = i; d < digitsEnd; ++d)
                position = position * 10 + static_cast<std::size_t>(format[d] - '0');
            if (position == 0) return false;
            i = digitsEnd + 1;
        }
        while (i < format.size() && std::string_view(" #+-0").find(format[i]) != std::string_view::npos) ++i;
        while (i < format.size() && IsDigit(format[i])) ++i;
        if (i < format.size() && format[i] == '.') {
            ++i;
            while (i < format.size() && IsDigit(format[i])) ++i;
        }
        bool wide = false;
        if (format.substr(i, 2) == "ll") {
            wide = true;
            i += 2;
        } else if (format.substr(i, 3) == "I64") {
            wide = true;
            i += 3;
        }
        if (i == format.size()) return false;
        const char kind = ConversionKind(format[i], wide);
        if (kind == 0) return false;

        // Positions and argument order do not mix.
        if (position != 0) {
            // A position after an ordered conversion is refused here, and the reverse case in the
            // else branch.
            if (sequential != 0) return false;
            positional = true;
        } else {
            if (positional) return false;
            position = ++sequential;
        }
        if (position > kinds.size() || kinds[position - 1] != kind) return false;
        // Bit n-1 records position n; the guard avoids an undefined shift by 64 or more. For "%3$s
        // %1$d" the bits are 101, but a highest position of 3 needs 111, so the final check
        // refuses the template.
        if (position <= 64) positionsUsed |= std::uint64_t{1} << (position - 1);
        if (position > highestPosition) highestPosition = position;
    }
    // The formatter refuses a template that skips a position below the highest.
    if (positional && (highestPosition > 64 || positionsUsed != (~std::uint64_t{0} >> (64 - highestPosition))))
        return false;
    return true;
}

namespace Detail {

namespace {

std::string VFormatTemplate(const StringTable& table, std::size_t limit, std::string_view key, const char* kinds,
                            va_list arguments) {
    const std::string* text = table.Find(key);
    if (text == nullptr) return Braced(key);
    // Only the template text is examined here, so the argument list is still unread when the
    // English text replaces the translation. The letters must end in a zero byte, which
    // FormatLocalizedTextWithin appends.
    if (!TemplateTakes(*text, kinds)) {
        text = table.Find(Locale::enUS, key);
        if (text == nullptr || !TemplateTakes(*text, kinds)) return Braced(key);
    }
    // A limit of 0 becomes 1, so the formatter never gets an empty buffer.
    std::vector<char> buffer(limit == 0 ? 1 : limit);
    const std::size_t written = Quillmar::String::VFormat(buffer.data(), buffer.size(), text->c_str(), arguments);
    return std::string(buffer.data(), written);
}

}  // namespace

std::string FormatTemplate(std::size_t limit, std::string_view key, const char* kinds, ...) {
    va_list arguments;
    va_start(arguments, kinds);
    std::string text = VFormatTemplate(StringTable::Process(), limit, key, kinds, arguments);
    va_end(arguments);
    return text;
}

std::string FormatTemplateIn(const StringTable& table, std::size_t limit, std::string_view key, const char* kinds,
                             ...) {
    va_list arguments;
    va_start(arguments, kinds);
    std::string text = VFormatTemplate(table, limit, key, kinds, arguments);
    va_end(arguments);
    return text;
}

}  // namespace Detail
}  // namespace Download
