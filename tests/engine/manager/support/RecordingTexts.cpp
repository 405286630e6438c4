/*
 * Escapes bytes outside printable ASCII as hexadecimal, so "A" followed by a newline becomes
 * A\x0A.
 */
#include "RecordingTexts.h"

#include <cstdio>

namespace EngineTest {

std::string RecordingTexts::EscapeText(std::string_view bytes) const {
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f) {
            text.push_back(c);
        } else {
            char escaped[8];
            // An escape takes four characters plus the terminator. The unsigned byte prevents sign
            // extension, which would print more digits.
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            text += escaped;
        }
    }
    return text;
}

}  // namespace EngineTest
