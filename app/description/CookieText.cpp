/*
 * Turns "name=data" text into a cookie name and cookie data, from text in memory or from a small
 * file. The file reader ends in the same apply step as text handed in directly, so a cookie from
 * either source passes the split and the character check before an output is written.
 */
#include "app/description/CookieText.h"

#include "app/description/ReadOnlyFile.h"

#include <algorithm>

namespace Quillmar::App {
namespace {

// A cookie file is a one-line text; anything larger is not a cookie.
constexpr std::uint64_t kMaxCookieFileBytes = 64 * 1024;

}  // namespace

std::optional<CookieParts> SplitCookieText(std::string_view text) {
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    // Only the first "=" separates: "a=b=c" gives the name "a" and the data "b=c".
    return CookieParts{std::string(text.substr(0, equals)), std::string(text.substr(equals + 1))};
}

bool IsSafeCookieText(std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](char c) {
        // Without the cast, a byte such as 0xE9 is negative where char is signed and would be
        // refused as a control character.
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t') || byte == 0x7F;
    });
}

bool ApplyCookieText(std::string_view text, std::string& name, std::string& data, const LogSink& log) {
    auto parts = SplitCookieText(text);
    if (!parts) return false;
    if (!IsSafeCookieText(text)) {
        LogLine(log, "The download cookie was refused: it holds a line end or another control character.\n");
        return false;
    }
    name = std::move(parts->name);
    data = std::move(parts->data);
    return true;
}

bool ReadCookieFile(const std::filesystem::path& file, std::string& name, std::string& data, const LogSink& log) {
    const auto opened = ReadOnlyFile::Open(file);
    if (!opened || opened->Size() == 0) return false;
    // The size is tested before the read, so an oversized file is never loaded.
    if (opened->Size() > kMaxCookieFileBytes) {
        LogLine(log, "The cookie file \"" + file.string() + "\" is too large to hold a cookie.\n");
        return false;
    }
    const auto bytes = opened->ReadRange(0, opened->Size());
    if (!bytes) return false;
    // Line ends at the end must go before the check, which would refuse them; one in the middle
    // stays and gets the cookie refused.
    std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    return ApplyCookieText(text, name, data, log);
}

}  // namespace Quillmar::App
