#pragma once
// The localized text builders the status collection fills the record's text
// slots with. The user interface provides them; the engine only calls them.

#include <cstdint>
#include <string>
#include <string_view>

namespace Engine {

class StatusTexts {
public:
    virtual ~StatusTexts() = default;

    // Printable form of raw bytes (without the file-name rule).
    virtual std::string EscapeText(std::string_view bytes) const = 0;
    // Takes the already escaped peer id.
    virtual std::string FormatPeerIDInfo(std::string_view escapedPeerId) const = 0;
    virtual std::string FormatDownloadHashInfo(std::string_view infoHashHex) const = 0;
    virtual std::string FormatPublicAddressInfo(std::string_view address, int port) const = 0;
    virtual std::string FormatLocalAddressInfo(std::string_view address, int port) const = 0;
    virtual std::string FormatCompletedInfo(std::int64_t done, std::int64_t total, int percent) const = 0;
    virtual std::string FormatUploadedInfo(std::int64_t bytes) const = 0;
    virtual std::string FormatDownloadedInfo(std::int64_t bytes) const = 0;
    virtual std::string FormatUploadRateInfo(std::uint32_t bytesPerSecond) const = 0;
    virtual std::string FormatDownloadRateInfo(std::uint32_t bytesPerSecond) const = 0;
    // Speed class 0 normal, 1 slow (background throttle), 2 fast.
    virtual std::string FormatDownloadSpeedText(int speedClass) const = 0;
    virtual std::string FormatTransferRate(std::uint32_t bytesPerSecond) const = 0;
    virtual std::string FormatByteSize(std::int64_t bytes) const = 0;
};

}  // namespace Engine
