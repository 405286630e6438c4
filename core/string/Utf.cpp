/*
 * Converts texts between UTF-8 and UTF-16 into bounded buffers, one code point at a time.
 * Malformed input does not stop a conversion: it becomes the replacement character and reading
 * goes on. Both converters return 0 when they meet the terminator, a positive value when the
 * destination is full and a negative one when the given input length runs out first. Utf8ToWide
 * can also report how far it got, so a caller can continue with the next piece of input.
 */
#include "core/string/Utf.h"

#include <cstdint>

namespace Quillmar::String {

namespace {

// The largest size_t, so the limit tests do not end the loop and the text's own terminator has to.
constexpr std::size_t kUnlimited = static_cast<std::size_t>(-1);

constexpr bool IsHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
constexpr bool IsLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
constexpr bool IsSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDFFF; }
constexpr bool IsContinuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

// Sequence length announced by a lead byte in the classic table (1 to 6);
// 0 for a continuation byte or 0xFE/0xFF.
constexpr int SequenceLength(std::uint8_t lead) {
    // Lengths 5 and 6 are no longer valid UTF-8, but recognising them lets Utf8ToWide consume such
    // a sequence whole and write one replacement for it.
    if (lead < 0x80) return 1;
    if (lead < 0xC0) return 0;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    if (lead < 0xF8) return 4;
    if (lead < 0xFC) return 5;
    if (lead < 0xFE) return 6;
    return 0;
}

// Smallest code point each length may carry; anything below is overlong.
constexpr char32_t kMinimumForLength[5] = {0, 0, 0x80, 0x800, 0x10000};

}  // namespace

// Writes up to 4 bytes without a terminator and checks neither the room nor the code point. For
// U+20AC the three-byte branch gives 0xE2 0x82 0xAC.
std::size_t EncodeUtf8(char32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// Needs at least one readable unit, as text[0] is read unconditionally. The pair 0xD83D 0xDE00
// gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. An unpaired surrogate consumes one unit, so the
// unit after it is decoded on its own.
char32_t DecodeUtf16(const char16_t* text, std::size_t available, std::size_t& consumed) {
    const char32_t unit = text[0];
    consumed = 1;
    if (!IsSurrogate(unit)) return unit;
    if (IsHighSurrogate(unit) && available > 1 && IsLowSurrogate(text[1])) {
        consumed = 2;
        return 0x10000 + ((unit - 0xD800) << 10) + (char32_t{text[1]} - 0xDC00);
    }
    return kReplacementCharacter;
}

int Utf8ToWide(char16_t* destination, std::size_t size, const char* text, std::ptrdiff_t inputLength,
               std::size_t* unitsWritten, std::size_t* bytesRead) {
    std::size_t written = 0;
    std::size_t read = 0;
    // Shared exit that terminates the output and publishes both counts on whichever path is taken.
    // Index written is always free, because the room test in the loop keeps one unit back.
    auto finish = [&](int result) {
        if (destination != nullptr && size > 0) destination[written] = u'\0';
        if (unitsWritten != nullptr) *unitsWritten = written;
        if (bytesRead != nullptr) *bytesRead = read;
        return result;
    };
    if (destination == nullptr || size == 0) return finish(1);

    const auto* in = reinterpret_cast<const std::uint8_t*>(text == nullptr ? "" : text);
    const std::size_t limit = inputLength < 0 ? kUnlimited : static_cast<std::size_t>(inputLength);
    for (;;) {
        // Tested before the byte is read, since a text given with a length need not have a
        // terminator.
        if (read >= limit) return finish(-1);
        const std::uint8_t lead = in[read];
        if (lead == 0) return finish(0);

        const int length = SequenceLength(lead);
        char32_t cp = kReplacementCharacter;
        std::size_t consumed = 1;
        if (length == 1) {
            cp = lead;
        } else if (length > 1) {
            // The mask keeps the payload bits of the lead byte: 0x1F for length 2, 0x0F for 3,
            // 0x07 for 4. For 0xE2 0x82 0xAC the value goes from 0x2 to 0x82 to 0x20AC.
            char32_t value = lead & (0x7F >> length);
            std::size_t k = 1;
            // A zero byte is not a continuation byte, so this also stops at the terminator when
            // there is no limit.
            while (k < static_cast<std::size_t>(length) && read + k < limit && IsContinuation(in[read + k])) {
                value = (value << 6) | (in[read + k] & 0x3F);
                ++k;
            }
            // When the limit cuts the sequence, read still points at its lead byte, and the result
            // is minus the full sequence length; the caller passes the sequence again from there.
            if (k < static_cast<std::size_t>(length)) {
                // Cut short by the input limit: let the caller supply the rest.
                if (read + k >= limit) return finish(-length);
                // The offending byte is not consumed: 0xE2 0x82 0x41 gives one replacement
                // character and then 'A'.
                consumed = k;  // cut short by a byte that is not a continuation
            } else {
                consumed = k;
                // The length test must come first, as the table ends at index 4. The others reject
                // overlong forms (0xC0 0x80 has value 0, below 0x80), encoded surrogates (0xED
                // 0xA0 0x80 is 0xD800) and values above the Unicode range (0xF4 0x90 0x80 0x80 is
                // 0x110000).
                const bool valid =
                    length <= 4 && value >= kMinimumForLength[length] && !IsSurrogate(value) && value <= 0x10FFFF;
                if (valid) cp = value;
            }
        }

        const std::size_t units = cp > 0xFFFF ? 2 : 1;
        // A surrogate pair is written whole or not at all: with size 3 and one unit written, 1 + 2
        // reaches 3 and the conversion stops. Because read has not moved yet, bytesRead leaves
        // this character for the next call.
        if (written + units >= size) return finish(1);  // the terminator must still fit
        if (units == 2) {
            // For 0x1F600 the offset is 0xF600, whose upper ten bits give 0xD83D and lower ten
            // bits 0xDE00.
            destination[written++] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            destination[written++] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            destination[written++] = static_cast<char16_t>(cp);
        }
        read += consumed;
    }
}

int WideToUtf8(char* destination, std::size_t size, const char16_t* text, std::ptrdiff_t inputLength) {
    if (destination == nullptr || size == 0) return 1;
    if (text == nullptr) text = u"";
    const std::size_t limit = inputLength < 0 ? kUnlimited : static_cast<std::size_t>(inputLength);
    std::size_t written = 0;
    std::size_t read = 0;
    for (;;) {
        // With an explicit length and no terminator inside it, -1 is the normal end: the whole
        // input was converted and the output is terminated.
        if (read >= limit) {
            destination[written] = '\0';
            return -1;
        }
        if (text[read] == u'\0') {
            destination[written] = '\0';
            return 0;
        }
        std::size_t consumed = 0;
        // Passing the units left keeps the decoder inside the limit; a high surrogate in the last
        // unit becomes U+FFFD and is not reported as cut input.
        const char32_t cp = DecodeUtf16(text + read, limit - read, consumed);
        char bytes[4];
        const std::size_t count = EncodeUtf8(cp, bytes);
        // Encoding into a local array first means a character that does not fit leaves no partial
        // bytes behind. The result is the byte count that character needed, 1 to 4.
        if (written + count >= size) {
            destination[written] = '\0';
            return static_cast<int>(count);
        }
        for (std::size_t i = 0; i < count; ++i) destination[written++] = bytes[i];
        read += consumed;
    }
}

}  // namespace Quillmar::String
