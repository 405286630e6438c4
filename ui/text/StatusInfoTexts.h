#pragma once
// The status lines of the connection-info view and the printable form of
// raw bytes.

#include <cstdint>
#include <string>
#include <string_view>

namespace Download {

// Printable ASCII is copied; every other byte is written as its value in
// lower-case hexadecimal without leading zeros (0x0A becomes "a"). With the
// file-name rule the characters " * / : < > ? \ | are written so as well.
std::string EscapeText(std::string_view bytes, bool fileNameRule);

std::string FormatCompletedInfo(std::int64_t doneBytes, std::int64_t totalBytes, int percent);
std::string FormatDownloadedInfo(std::int64_t bytes);
std::string FormatUploadedInfo(std::int64_t bytes);
std::string FormatDownloadRateInfo(std::uint32_t bytesPerSecond);
std::string FormatUploadRateInfo(std::uint32_t bytesPerSecond);
// Takes the peer id as EscapeText gave it.
std::string FormatPeerIDInfo(std::string_view escapedPeerId);
// "address:port" (empty without an address) and the address alone, at most
// 31 characters; raw gives that text without the line's template.
std::string FormatLocalAddressInfo(std::string_view address, int port, bool raw = false);
std::string FormatPublicAddressInfo(std::string_view address, int port, bool raw = false);
std::string FormatDownloadHashInfo(std::string_view infoHashHex);
// Speed class 0 normal, 1 slow, 2 fast; any other shows no speed.
std::string FormatDownloadSpeedText(int speedClass);

}  // namespace Download
