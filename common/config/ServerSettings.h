#pragma once
// The server-side settings as read from the settings file: each key is the
// section line (brackets included) followed directly by the name, or the name
// alone before the first section line; compared as byte strings.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace Quillmar::App {

using ServerSettingsMap = std::map<std::string, std::string, std::less<>>;

// The value's number as C's atoi reads it (leading blanks, a sign, digits up
// to the first other character; no digits give 0), held to the 32-bit range.
std::int32_t ServerSettingNumber(std::string_view text);

// Each reader leaves the value alone when the key is absent or empty. Numbers
// are held to [low, high]; the ports' reader also ignores -1; a flag is true
// only for the exact text "1".
void ReadServerInteger(const ServerSettingsMap& settings, std::string_view key, std::int32_t& value, std::int32_t low,
                       std::int32_t high);
void ReadServerPort(const ServerSettingsMap& settings, std::string_view key, std::int32_t& value);
void ReadServerFlag(const ServerSettingsMap& settings, std::string_view key, bool& value);

}  // namespace Quillmar::App
