#pragma once

#include "app/description/LogSink.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace Quillmar::App {

// The cookie that authorises web-seed requests, sent as "name=data".
struct CookieParts {
    std::string name;
    std::string data;
};

// "name=data" split at the first "="; nullopt without one.
std::optional<CookieParts> SplitCookieText(std::string_view text);

// A cookie travels in an HTTP header: it may hold no line end and no other
// control character (a tab is allowed).
bool IsSafeCookieText(std::string_view text);

// Sets name and data from a "name=data" text when it has a "=" and is safe;
// a refused cookie is logged and leaves both unchanged. Returns whether they were set.
bool ApplyCookieText(std::string_view text, std::string& name, std::string& data, const LogSink& log);

// The cookie file named by "cookiefile": its whole text, without the line
// ends at its end, applied as above. A missing or unreadable file changes nothing.
bool ReadCookieFile(const std::filesystem::path& file, std::string& name, std::string& data, const LogSink& log);

}  // namespace Quillmar::App
