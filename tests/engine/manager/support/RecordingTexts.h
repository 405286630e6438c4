/*
 * Replaces the status text builders with ones that return their own label and raw arguments.
 * Comparing a status slot with such a string checks both the builder chosen and the values passed,
 * independent of units, rounding or wording. EscapeText is the exception: it returns the text
 * itself, with unprintable bytes escaped.
 */
#pragma once
// Text builders that spell out their call, so that a test sees which builder
// filled a slot and with what.

#include "engine/api/StatusTexts.h"

#include <string>

namespace EngineTest {

class RecordingTexts final : public Engine::StatusTexts {
public:
    std::string EscapeText(std::string_view bytes) const override;
    // The id goes in byte for byte, without passing through EscapeText.
    std::string FormatPeerIDInfo(std::string_view id) const override { return "PeerID(" + std::string(id) + ")"; }
    std::string FormatDownloadHashInfo(std::string_view hex) const override { return "Hash(" + std::string(hex) + ")"; }
    std::string FormatPublicAddressInfo(std::string_view address, int port) const override {
        return "Public(" + std::string(address) + ":" + std::to_string(port) + ")";
    }
    std::string FormatLocalAddressInfo(std::string_view address, int port) const override {
        return "Local(" + std::string(address) + ":" + std::to_string(port) + ")";
    }
    // The percentage is printed as given, not worked out here: 5, 10 and 50 give
    // Completed(5,10,50), and a wrong percentage from the caller stays visible.
    std::string FormatCompletedInfo(std::int64_t done, std::int64_t total, int percent) const override {
        return "Completed(" + std::to_string(done) + "," + std::to_string(total) + "," + std::to_string(percent) + ")";
    }
    std::string FormatUploadedInfo(std::int64_t bytes) const override {
        return "Uploaded(" + std::to_string(bytes) + ")";
    }
    std::string FormatDownloadedInfo(std::int64_t bytes) const override {
        return "Downloaded(" + std::to_string(bytes) + ")";
    }
    std::string FormatUploadRateInfo(std::uint32_t rate) const override {
        return "UpRate(" + std::to_string(rate) + ")";
    }
    std::string FormatDownloadRateInfo(std::uint32_t rate) const override {
        return "DownRate(" + std::to_string(rate) + ")";
    }
    std::string FormatDownloadSpeedText(int speedClass) const override {
        return "Speed(" + std::to_string(speedClass) + ")";
    }
    // The label differs from UpRate and DownRate, so a slot filled by the general rate builder can
    // be told apart.
    std::string FormatTransferRate(std::uint32_t rate) const override { return "Rate(" + std::to_string(rate) + ")"; }
    std::string FormatByteSize(std::int64_t bytes) const override { return "Size(" + std::to_string(bytes) + ")"; }
};

}  // namespace EngineTest
