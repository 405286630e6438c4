/*
 * Stateless checks and text helpers for the head of a request and the status line of a reply.
 * PrepareRequest runs the checks before it creates a handle, so refused input ends the request
 * early. HeaderLine uses ReasonPhrase while the reply comes in.
 */
#include "core/url/RequestText.h"

#include <curl/curl.h>

#include <cstring>
#include <memory>

namespace Quillmar::URL {

bool IsSafeHeaderText(std::string_view text) {
    // The explicit length 3 keeps the NUL in the set; built from the bare literal, the view would
    // stop before it.
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool IsToken(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        bool token = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                     std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
        // strchr also matches the terminator of its set, so without the second test a NUL would
        // pass as a token character.
        if (!token || c == '\0') return false;
    }
    return true;
}

// Start 500 with end -1 gives "bytes=500-"; start -1 with end 499 gives "bytes=0-499", the first
// 500 bytes and not the last.
std::string RangeValue(std::int64_t start, std::int64_t end) {
    if (start == -1 && end == -1) return {};
    std::string value = "bytes=" + std::to_string(start == -1 ? 0 : start) + "-";
    if (end != -1) value += std::to_string(end);
    return value;
}

bool IsHttpUrl(std::string_view url) {
    if (url.empty() || !IsSafeHeaderText(url)) return false;
    for (char c : url)
        if (static_cast<unsigned char>(c) <= 0x20) return false;
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    if (!parsed) return false;
    std::string text(url);
    // The flag lets other schemes parse, so ftp is turned away by the comparison below. Text
    // without a scheme already fails here.
    if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return false;
    char* scheme = nullptr;
    char* host = nullptr;
    bool ok = curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
              curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host &&
              (std::strcmp(scheme, "http") == 0 || std::strcmp(scheme, "https") == 0);
    curl_free(scheme);
    curl_free(host);
    return ok;
}

// The result points into statusLine and must be copied if it is to outlive it. In "HTTP/1.1 404
// Not Found" the blanks at 8 and 12 are found, and the rest from 12 on is trimmed.
std::string_view ReasonPhrase(std::string_view statusLine) {
    const std::string_view line = statusLine.substr(0, statusLine.find_first_of("\r\n"));
    std::size_t at = line.find(' ');
    if (at != std::string_view::npos) at = line.find_first_not_of(' ', at);
    if (at != std::string_view::npos) at = line.find(' ', at);
    if (at == std::string_view::npos) return {};
    std::string_view phrase = line.substr(at);
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!phrase.empty() && blank(phrase.front())) phrase.remove_prefix(1);
    while (!phrase.empty() && blank(phrase.back())) phrase.remove_suffix(1);
    return phrase;
}

}  // namespace Quillmar::URL
