/*
 * Maps status codes to their phrases by binary search in a constant table and builds status lines
 * from the result. StatusLine relies on ReasonPhrase returning an empty view for an unknown code,
 * and on the table holding 500 as its fallback.
 */
#include "control/http/ReasonPhrases.h"

#include <algorithm>
#include <array>
#include <utility>

namespace Agent {
namespace {

using Entry = std::pair<int, std::string_view>;

// Sorted by code.
constexpr std::array<Entry, 54> kPhrases{{
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {306, "Switch Proxy"},
    {307, "Temporary Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request-URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Requested Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Unordered Collection"},
    {426, "Upgrade Required"},
    {449, "Retry With"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {509, "Bandwidth Limit Exceeded"},
    {510, "Not Extended"},
}};

// The binary search in ReasonPhrase needs this order, so a misplaced entry stops the build. It
// also catches an array size larger than the list: the spare entries would have code 0 after 510.
// Two entries with the same code would still pass.
static_assert(std::is_sorted(kPhrases.begin(), kPhrases.end(),
                             [](const Entry& a, const Entry& b) { return a.first < b.first; }));

}  // namespace

std::string_view ReasonPhrase(int code) {
    const auto found = std::lower_bound(kPhrases.begin(), kPhrases.end(), code,
                                        [](const Entry& entry, int value) { return entry.first < value; });
    // lower_bound gives the first entry not below the code, which need not be a match: 421 lands
    // on 422, and 600 on the end. The end must be tested before the entry is read. A returned
    // phrase views a string literal, so it stays valid for the whole run.
    if (found == kPhrases.end() || found->first != code) return {};
    return found->second;
}

std::string StatusLine(int code) {
    std::string_view phrase = ReasonPhrase(code);
    if (phrase.empty()) {
        // The code changes along with the phrase, so the number and text sent agree: 299 becomes
        // "500 Internal Server Error".
        code = 500;
        phrase = ReasonPhrase(code);
    }
    std::string line = "HTTP/1.0 ";
    line += std::to_string(code);
    line += ' ';
    line += phrase;
    line += "\r\n";
    return line;
}

}  // namespace Agent
