/*
 * Turns INI-form text into a flat map whose keys carry their section, so "Port=80" under "[Net]"
 * is stored as "[Net]Port".
 */
#include "app/serversettings/ServerSettingsFile.h"

#include <fstream>
#include <sstream>
#include <string>

namespace Quillmar::App {

namespace {

std::string Printable(std::string_view line) {
    std::string kept;
    kept.reserve(line.size());
    for (char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        // This also drops the "\r" of Windows line ends, so a line holding nothing else counts as
        // blank.
        if (byte >= 0x20 && byte < 0x80) kept += c;
    }
    return kept;
}

}  // namespace

void ParseServerSettings(std::string_view text, ServerSettingsMap& settings) {
    settings.clear();
    std::string section;
    while (!text.empty()) {
        // Whole lines, however long: a long line is one entry, never several.
        const std::size_t end = text.find('\n');
        const std::string line = Printable(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            section = line;
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        // Only the first "=" splits: "a=b=c" stores "b=c" under "a". try_emplace leaves an
        // existing key alone, so a later duplicate is ignored.
        settings.try_emplace(section + line.substr(0, equals), line.substr(equals + 1));
    }
}

bool ReadServerSettingsFile(const std::filesystem::path& file, ServerSettingsMap& settings) {
    settings.clear();
    std::ifstream stream(file, std::ios::binary);
    if (!stream) return false;
    std::ostringstream content;
    content << stream.rdbuf();
    // An empty file sets the failbit of `content`, but str() still gives an empty text, so the
    // result is true with an empty map.
    ParseServerSettings(content.str(), settings);
    return true;
}

}  // namespace Quillmar::App
