/*
 * Checks and rewrites text a byte at a time: one entry point makes a string valid UTF-8, the other
 * escapes the path of a web address. Both work on a copy and hold no state. The repair steps
 * through the text by the sequence length a helper reports, where 0 means the first byte starts
 * nothing valid.
 */
#include "engine/torrentkeys/TextEncoding.h"

#include <cstdint>
#include <cstring>

namespace Quillmar::Engine {
namespace {

// Length of the valid UTF-8 sequence at the start of `text`, or 0.
std::size_t ValidSequenceLength(std::string_view text) {
    // Reads byte 0 unconditionally, so `text` must not be empty. The cast keeps bytes from 0x80 up
    // from turning negative in the mask tests.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    std::uint32_t codePoint = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        codePoint = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes 0x02, 0x82, 0x20AC.
        codePoint = (codePoint << 6) | (byte(i) & 0x3F);
    }
    // Indexed by length, the least code point that needs that many bytes. C0 AF decodes to 0x2F,
    // below 0x80, so it is refused as overlong.
    static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (codePoint < kSmallest[length] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
    return length;
}

bool IsKeptInPath(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("/-_!.~*()", c) != nullptr;
}

// Characters that may stand in an address without making it need encoding.
bool IsAllowedUnencoded(char c) { return c != '\0' && (IsKeptInPath(c) || std::strchr("%+;?:@=&,$", c) != nullptr); }

}  // namespace

bool RepairUtf8(std::string& text) {
    std::string repaired;
    repaired.reserve(text.size());
    bool valid = true;
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t length = ValidSequenceLength(rest);
        if (length == 0) {
            repaired += '_';
            // Only one byte is dropped, so a valid sequence right after a bad byte is still found.
            // A cut-short E2 82 becomes "__".
            rest.remove_prefix(1);
            valid = false;
        } else {
            repaired.append(rest.substr(0, length));
            rest.remove_prefix(length);
        }
    }
    if (!valid) text = std::move(repaired);
    return valid;
}

std::string MaybeUrlEncode(std::string_view url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos || scheme == 0) return std::string(url);
    const std::size_t pathStart = url.find('/', scheme + 3);
    // A "/" directly after "://" means an empty host.
    if (pathStart == std::string_view::npos || pathStart == scheme + 3) return std::string(url);
    const std::string_view path = url.substr(pathStart);
    bool needsEncoding = false;
    for (const char c : path) needsEncoding = needsEncoding || !IsAllowedUnencoded(c);
    if (!needsEncoding) return std::string(url);

    static constexpr char kHex[] = "0123456789abcdef";
    std::string encoded(url.substr(0, pathStart));
    for (const char c : path) {
        if (IsKeptInPath(c)) {
            encoded += c;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 15];
        }
    }
    return encoded;
}

}  // namespace Quillmar::Engine
