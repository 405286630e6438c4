/*
 * Lets the engine show localized status texts without depending on the window code: the engine
 * calls the StatusTexts interface, and each method here passes its arguments to the builder of the
 * same name in the window's text code. No state is kept between calls, and no value is checked or
 * converted on the way.
 */
#include "app/startup/LocalizedStatusTexts.h"

#include "ui/text/SizeTexts.h"
#include "ui/text/StatusInfoTexts.h"

namespace Quillmar::App {

std::string LocalizedStatusTexts::EscapeText(std::string_view bytes) const {
    // The engine's interface has no counterpart for the second argument, so it is fixed to false
    // for all engine texts.
    return Download::EscapeText(bytes, false);
}

std::string LocalizedStatusTexts::FormatPeerIDInfo(std::string_view escapedPeerId) const {
    // The id is passed on as it comes, so the caller must have escaped it already, for example
    // with EscapeText.
    return Download::FormatPeerIDInfo(escapedPeerId);
}

std::string LocalizedStatusTexts::FormatDownloadHashInfo(std::string_view infoHashHex) const {
    return Download::FormatDownloadHashInfo(infoHashHex);
}

std::string LocalizedStatusTexts::FormatPublicAddressInfo(std::string_view address, int port) const {
    return Download::FormatPublicAddressInfo(address, port);
}

std::string LocalizedStatusTexts::FormatLocalAddressInfo(std::string_view address, int port) const {
    return Download::FormatLocalAddressInfo(address, port);
}

std::string LocalizedStatusTexts::FormatCompletedInfo(std::int64_t done, std::int64_t total, int percent) const {
    // The percentage is the caller's; it is not worked out from done and total here.
    return Download::FormatCompletedInfo(done, total, percent);
}

std::string LocalizedStatusTexts::FormatUploadedInfo(std::int64_t bytes) const {
    return Download::FormatUploadedInfo(bytes);
}

std::string LocalizedStatusTexts::FormatDownloadedInfo(std::int64_t bytes) const {
    return Download::FormatDownloadedInfo(bytes);
}

std::string LocalizedStatusTexts::FormatUploadRateInfo(std::uint32_t bytesPerSecond) const {
    return Download::FormatUploadRateInfo(bytesPerSecond);
}

std::string LocalizedStatusTexts::FormatDownloadRateInfo(std::uint32_t bytesPerSecond) const {
    return Download::FormatDownloadRateInfo(bytesPerSecond);
}

std::string LocalizedStatusTexts::FormatDownloadSpeedText(int speedClass) const {
    return Download::FormatDownloadSpeedText(speedClass);
}

std::string LocalizedStatusTexts::FormatTransferRate(std::uint32_t bytesPerSecond) const {
    return Download::FormatTransferRate(bytesPerSecond);
}

std::string LocalizedStatusTexts::FormatByteSize(std::int64_t bytes) const { return Download::FormatByteSize(bytes); }

}  // namespace Quillmar::App
