#pragma once
// The server-side settings file: INI-form text. Bytes below 0x20 and from
// 0x80 up are dropped from every line; blank lines and lines starting with ";"
// are skipped; a line starting with "[" is the section prefix of the lines
// after it, as it stands; any other line with "=" is a name (before the first
// "=") and a value (after it), both untrimmed, stored under the section
// prefix followed by the name. The first value of a key stays.

#include <filesystem>
#include <string_view>

#include "common/config/ServerSettings.h"

namespace Quillmar::App {

// Clears the map and fills it from the text.
void ParseServerSettings(std::string_view text, ServerSettingsMap& settings);

// The same from a file; false (the map cleared) when it cannot be read.
bool ReadServerSettingsFile(const std::filesystem::path& file, ServerSettingsMap& settings);

}  // namespace Quillmar::App
