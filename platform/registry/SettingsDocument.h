#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Quillmar::Platform {

// Kind of a stored value. Other covers any type this program does not write
// itself (kept as its raw text so that a rewrite preserves it).
enum class ValueType { Dword, String, Other };

struct StoredValue {
    ValueType type = ValueType::String;
    std::uint32_t number = 0;  // Dword
    std::string text;          // String: the bytes as stored; Other: the raw "type:data" text of its line

    static StoredValue Dword(std::uint32_t value) { return {ValueType::Dword, value, {}}; }
    static StoredValue String(std::string value) { return {ValueType::String, 0, std::move(value)}; }

    bool operator==(const StoredValue&) const = default;
};

struct NamedValue {
    std::string name;
    StoredValue value;
};

// One key: its full path (components separated by "\") and its values in the
// order they were first written.
struct SettingsKey {
    std::string path;
    std::vector<NamedValue> values;
};

// The whole store as text in INI form:
//   [Software\Maker\Product]
//   Value Name=dword:1
//   Other Name=sz:some text
// Names and texts escape "\" as "\\" and control bytes (and "=" in names) as "\xHH".
class SettingsDocument {
public:
    static SettingsDocument Parse(std::string_view text);
    std::string Format() const;

    // Key paths and value names compare without regard to ASCII letter case.
    const StoredValue* Find(std::string_view keyPath, std::string_view name) const;
    bool HasKey(std::string_view keyPath) const;
    bool HasSubkeys(std::string_view keyPath) const;
    void Set(std::string_view keyPath, std::string_view name, const StoredValue& value);
    bool RemoveKey(std::string_view keyPath);

    const std::vector<SettingsKey>& Keys() const { return keys_; }

private:
    SettingsKey* FindKey(std::string_view keyPath);
    const SettingsKey* FindKey(std::string_view keyPath) const;

    std::vector<SettingsKey> keys_;
};

// A key path can be stored when it is not empty and holds no control bytes
// (it has to fit on one section line).
bool IsStorableKeyPath(std::string_view keyPath);

}  // namespace Quillmar::Platform
