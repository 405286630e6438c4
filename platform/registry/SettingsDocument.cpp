/*
 * Turns INI-form text into an ordered list of keys with typed values and back again, and answers
 * lookups and edits on that list. Parse splits the text into lines, Unescape and ParseValue decode
 * each entry, and Format reverses this with Escape and FormatValue. Lookups are linear scans that
 * fold only ASCII letters, and Parse and Set use the same comparison, so neither adds a second key
 * or name that differs only in case. Pointers returned by Find and FindKey point into the
 * document's vectors and last only until the next change.
 */
#include "platform/registry/SettingsDocument.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <utility>

namespace Quillmar::Platform {
namespace {

constexpr std::string_view kDwordPrefix = "dword:";
constexpr std::string_view kStringPrefix = "sz:";

char FoldCase(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return FoldCase(x) == FoldCase(y); });
}

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Writes exactly two digits, which Unescape relies on: byte 0x0A becomes "\x0A", with 0 from the
// high four bits and A from the low four.
void AppendHexEscape(std::string& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 15];
}

// Escapes "\" and control bytes; in names also "=" (the separator) and a
// leading "[" (which would read as a section line).
std::string Escape(std::string_view text, bool isName) {
    // Escaping line feeds keeps an entry on one line, and escaping "=" lets Parse split at the
    // first one. The name "[a=b" becomes "\x5Ba\x3Db", while the same bytes as a text stay
    // unchanged.
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\\') {
            out += "\\\\";
        } else if (IsControl(c) || (isName && (c == '=' || (i == 0 && c == '[')))) {
            AppendHexEscape(out, c);
        } else {
            out += char(c);
        }
    }
    return out;
}

// Returns -1 for a character that is not a hex digit; lower case is accepted although Escape
// writes upper case.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Gives nothing for a backslash that starts neither "\\" nor "\x" with two hex digits, including
// one at the end of the text. Parse then skips the whole line rather than storing a half-decoded
// value.
std::optional<std::string> Unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '\\') {
            out += '\\';
            i += 1;
        } else if (i + 3 < text.size() && text[i + 1] == 'x' && HexDigit(text[i + 2]) >= 0 &&
                   HexDigit(text[i + 3]) >= 0) {
            // For "\x41" this is 4 * 16 + 1 = 65, the letter A. The index moves on by 3 here and
            // by 1 in the loop, past all four characters.
            out += char(HexDigit(text[i + 2]) * 16 + HexDigit(text[i + 3]));
            i += 3;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

std::optional<std::uint32_t> ParseDword(std::string_view digits) {
    // strtoull would also accept leading blanks and a sign, and would wrap "-1" to a huge number,
    // so the first character has to be a digit.
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
    const std::string copy(digits);
    // strtoull reports overflow only through errno, so an old error must be cleared before the
    // call.
    errno = 0;
    char* end = nullptr;
    // Base 0 lets the prefix choose the base: "16" and "0x10" both give 16, and "010" gives 8.
    const unsigned long long value = std::strtoull(copy.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || value > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

std::optional<StoredValue> ParseValue(std::string_view data) {
    if (data.starts_with(kDwordPrefix)) {
        const auto number = ParseDword(data.substr(kDwordPrefix.size()));
        if (!number) return std::nullopt;
        return StoredValue::Dword(*number);
    }
    if (data.starts_with(kStringPrefix)) {
        auto text = Unescape(data.substr(kStringPrefix.size()));
        if (!text) return std::nullopt;
        return StoredValue::String(std::move(*text));
    }
    // Data of another type is kept whole, prefix included, so "hex:01,02" survives a rewrite. The
    // known prefixes match in lower case only, so "DWORD:1" also ends up here.
    if (data.find(':') == std::string_view::npos) return std::nullopt;
    return StoredValue{ValueType::Other, 0, std::string(data)};
}

std::string FormatValue(const StoredValue& value) {
    switch (value.type) {
    // Numbers are written in decimal whatever form they were read in, so "dword:0x10" comes back
    // as "dword:16".
    case ValueType::Dword: return std::string(kDwordPrefix) + std::to_string(value.number);
    case ValueType::String: return std::string(kStringPrefix) + Escape(value.text, false);
    case ValueType::Other: break;
    }
    // Kept exactly as it was read from its line.
    return value.text;
}

}  // namespace

// Section lines are written without escaping, so a line break in a path would split its line.
// Brackets are harmless because Parse strips only the outermost pair: "[a]b]" reads as "a]b".
bool IsStorableKeyPath(std::string_view keyPath) {
    return !keyPath.empty() && std::none_of(keyPath.begin(), keyPath.end(),
                                            [](char c) { return IsControl(static_cast<unsigned char>(c)); });
}

SettingsDocument SettingsDocument::Parse(std::string_view text) {
    SettingsDocument document;
    SettingsKey* current = nullptr;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a line feed is still read; the rest then becomes empty, which ends
        // the loop.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);

        if (line.starts_with('[') && line.ends_with(']') && line.size() > 2) {
            const std::string_view path = line.substr(1, line.size() - 2);
            // A section that appears again, in any letter case, continues the first one, so its
            // values are merged under one key.
            current = document.FindKey(path);
            // Adding a key may move the others in memory, but current is replaced by the new
            // element at that same moment, so it never dangles.
            if (current == nullptr) current = &document.keys_.emplace_back(SettingsKey{std::string(path), {}});
            continue;
        }
        // Lines outside a section, without "=" or with a broken value are skipped.
        const std::size_t equals = line.find('=');
        if (current == nullptr || equals == std::string_view::npos) continue;
        auto name = Unescape(line.substr(0, equals));
        auto value = ParseValue(line.substr(equals + 1));
        if (!name || !value) continue;
        // The first entry of a name wins; later ones in the same key are dropped.
        const bool seen = std::any_of(current->values.begin(), current->values.end(),
                                      [&](const NamedValue& v) { return EqualsIgnoringCase(v.name, *name); });
        if (!seen) current->values.push_back({std::move(*name), std::move(*value)});
    }
    return document;
}

std::string SettingsDocument::Format() const {
    std::string out;
    for (const SettingsKey& key : keys_) {
        // A key without values still gets its section line, so it survives being written and read.
        out += '[' + key.path + "]\n";
        for (const NamedValue& value : key.values) {
            const std::string data = FormatValue(value.value);
            out += Escape(value.name, true) + '=' + data;
            // Reading takes one CR before the line end as part of the line
            // end, so raw text that ends in CR gets one more to keep its own.
            if (data.ends_with('\r')) out += '\r';
            out += '\n';
        }
        out += '\n';
    }
    return out;
}

const SettingsKey* SettingsDocument::FindKey(std::string_view keyPath) const {
    const auto it = std::find_if(keys_.begin(), keys_.end(),
                                 [&](const SettingsKey& key) { return EqualsIgnoringCase(key.path, keyPath); });
    return it == keys_.end() ? nullptr : &*it;
}

SettingsKey* SettingsDocument::FindKey(std::string_view keyPath) {
    // Dropping const is allowed because this overload runs only on a document that is not const
    // itself.
    return const_cast<SettingsKey*>(std::as_const(*this).FindKey(keyPath));
}

const StoredValue* SettingsDocument::Find(std::string_view keyPath, std::string_view name) const {
    const SettingsKey* key = FindKey(keyPath);
    if (key == nullptr) return nullptr;
    for (const NamedValue& value : key->values)
        if (EqualsIgnoringCase(value.name, name)) return &value.value;
    return nullptr;
}

bool SettingsDocument::HasSubkeys(std::string_view keyPath) const {
    // The size test comes first so that the index is in range, and it demands at least one
    // character after the separator. For "A\B", the path "a\b\c" counts (5 > 4, separator at index
    // 3), but "A\Bc" does not.
    return std::any_of(keys_.begin(), keys_.end(), [&](const SettingsKey& key) {
        return key.path.size() > keyPath.size() + 1 && key.path[keyPath.size()] == '\\' &&
               EqualsIgnoringCase(std::string_view(key.path).substr(0, keyPath.size()), keyPath);
    });
}

// A key also exists when only a deeper one is stored: with just "A\B" in the list, "A" is reported
// as present.
bool SettingsDocument::HasKey(std::string_view keyPath) const {
    return FindKey(keyPath) != nullptr || HasSubkeys(keyPath);
}

void SettingsDocument::Set(std::string_view keyPath, std::string_view name, const StoredValue& value) {
    SettingsKey* key = FindKey(keyPath);
    if (key == nullptr) key = &keys_.emplace_back(SettingsKey{std::string(keyPath), {}});
    for (NamedValue& existing : key->values) {
        if (EqualsIgnoringCase(existing.name, name)) {
            // Only the value changes; the name keeps the spelling and position it was first stored
            // with.
            existing.value = value;
            return;
        }
    }
    key->values.push_back({std::string(name), value});
}

bool SettingsDocument::RemoveKey(std::string_view keyPath) {
    const auto before = keys_.size();
    std::erase_if(keys_, [&](const SettingsKey& key) { return EqualsIgnoringCase(key.path, keyPath); });
    return keys_.size() != before;
}

}  // namespace Quillmar::Platform
