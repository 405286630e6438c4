/*
 * Declares the engine's status text interface as implemented with the window's text builders. The
 * manager options hold one instance through a shared pointer.
 */
#pragma once
// The engine's status texts, built by the window's localized text builders.

#include "engine/api/StatusTexts.h"

namespace Quillmar::App {

// Has no data members and only const methods, so one object can serve several callers without
// state of its own to protect.
class LocalizedStatusTexts final : public ::Engine::StatusTexts {
public:
    std::string EscapeText(std::string_view bytes) const override;
    // Takes text that is already escaped, unlike EscapeText, which takes the raw bytes.
    std::string FormatPeerIDInfo(std::string_view escapedPeerId) const override;
    std::string FormatDownloadHashInfo(std::string_view infoHashHex) const override;
    std::string FormatPublicAddressInfo(std::string_view address, int port) const override;
    std::string FormatLocalAddressInfo(std::string_view address, int port) const override;
    // The three values are independent inputs, so the caller must keep percent in step with done
    // and total.
    std::string FormatCompletedInfo(std::int64_t done, std::int64_t total, int percent) const override;
    std::string FormatUploadedInfo(std::int64_t bytes) const override;
    std::string FormatDownloadedInfo(std::int64_t bytes) const override;
    std::string FormatUploadRateInfo(std::uint32_t bytesPerSecond) const override;
    std::string FormatDownloadRateInfo(std::uint32_t bytesPerSecond) const override;
    std::string FormatDownloadSpeedText(int speedClass) const override;
    std::string FormatTransferRate(std::uint32_t bytesPerSecond) const override;
    std::string FormatByteSize(std::int64_t bytes) const override;
};

}  // namespace Quillmar::App
