/*
 * Builds the lines of the connection-info view and makes raw bytes printable. Each line formats
 * its values first, using the size and rate functions where they apply, and then fills one
 * localized template. Addresses are cut to a fixed length before that, so the raw form and the
 * full line show the same text. The functions share no state.
 */
#include "ui/text/StatusInfoTexts.h"

#include "core/string/Format.h"
#include "ui/text/LocalizedText.h"
#include "ui/text/SizeTexts.h"

namespace Download {
namespace {

constexpr std::size_t kAddressTextSize = 32;  // 31 characters and the terminator
constexpr std::string_view kFileNameCharacters = "\"*/:<>?\\|";

// The size counts a terminator, so 32 leaves 31 characters. It must be at least 1, as 0 would wrap
// around in the subtraction.
std::string Cut(std::string text, std::size_t size) {
    if (text.size() >= size) text.resize(size - 1);
    return text;
}

}  // namespace

// The result cannot be turned back into bytes: nothing marks the hexadecimal digits, so byte 0x0A
// and the letter "a" both give "a".
std::string EscapeText(std::string_view bytes, bool fileNameRule) {
    std::string text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        // Where char is signed, a byte such as 0x80 would be negative and print as "ffffff80", too
        // long for the buffer below.
        const auto byte = static_cast<unsigned char>(c);
        const bool printable = byte >= 0x20 && byte <= 0x7E;
        if (printable && !(fileNameRule && kFileNameCharacters.find(c) != std::string_view::npos)) {
            text += c;
            continue;
        }
        char hex[4];
        Quillmar::String::Format(hex, sizeof hex, "%x", static_cast<unsigned>(byte));
        text += hex;
    }
    return text;
}

std::string FormatCompletedInfo(std::int64_t doneBytes, std::int64_t totalBytes, int percent) {
    return FormatLocalizedText("CompletedInfo", FormatByteSize(doneBytes), FormatByteSize(totalBytes), percent);
}

std::string FormatDownloadedInfo(std::int64_t bytes) {
    return FormatLocalizedText("DownloadedInfo", FormatByteSize(bytes));
}

std::string FormatUploadedInfo(std::int64_t bytes) {
    return FormatLocalizedText("UploadedInfo", FormatByteSize(bytes));
}

std::string FormatDownloadRateInfo(std::uint32_t bytesPerSecond) {
    return FormatLocalizedText("DownloadRateInfo", FormatTransferRate(bytesPerSecond));
}

std::string FormatUploadRateInfo(std::uint32_t bytesPerSecond) {
    return FormatLocalizedText("UploadRateInfo", FormatTransferRate(bytesPerSecond));
}

std::string FormatPeerIDInfo(std::string_view escapedPeerId) {
    // The copy is needed because the template arguments accept std::string and C strings but no
    // string_view.
    return FormatLocalizedText("PeerIDInfo", std::string(escapedPeerId));
}

std::string FormatLocalAddressInfo(std::string_view address, int port, bool raw) {
    std::string text;
    // The cut applies to address and port together, so an address of 31 or more characters loses
    // its port entirely.
    if (!address.empty()) text = Cut(std::string(address) + ":" + std::to_string(port), kAddressTextSize);
    return raw ? text : FormatLocalizedText("LocalAddressInfo", text);
}

// The port is accepted but ignored.
std::string FormatPublicAddressInfo(std::string_view address, int, bool raw) {
    const std::string text = Cut(std::string(address), kAddressTextSize);
    return raw ? text : FormatLocalizedText("PublicAddressInfo", text);
}

std::string FormatDownloadHashInfo(std::string_view infoHashHex) {
    return FormatLocalizedText("DownloadHashInfo", std::string(infoHashHex));
}

std::string FormatDownloadSpeedText(int speedClass) {
    std::string speed;
    switch (speedClass) {
    case 0: speed = GetLocalizedString("DownloadSpeedNormal"); break;
    case 1: speed = GetLocalizedString("DownloadSpeedSlow"); break;
    case 2: speed = GetLocalizedString("DownloadSpeedFast"); break;
    // An unknown class leaves the speed empty, and the template is still filled with it.
    default: break;
    }
    return FormatLocalizedText("DownloadSpeed", speed);
}

}  // namespace Download
