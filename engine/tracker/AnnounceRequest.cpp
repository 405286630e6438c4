/*
 * Builds the GET address of an HTTP announce by appending the request's fields to the tracker's
 * address as query parameters. Binary and free text values are percent-escaped on the way, numbers
 * are formatted in one go, and optional parameters follow only when they are set.
 */
#include "engine/tracker/AnnounceRequest.h"

#include <cinttypes>
#include <cstdio>

namespace Quillmar::Engine {

// The views refer to string literals, so they stay valid for the whole run.
std::string_view AnnounceEventName(AnnounceEvent event) {
    switch (event) {
    case AnnounceEvent::Completed: return "completed";
    case AnnounceEvent::Started: return "started";
    case AnnounceEvent::Stopped: return "stopped";
    case AnnounceEvent::None: break;
    }
    return {};
}

std::string EscapeQueryValue(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    // The worst case is three characters for each byte, so the string never has to grow.
    escaped.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '_' || byte == '.' ||
                                byte == '~';
        if (unreserved) {
            escaped += c;
        } else {
            escaped += '%';
            // Byte 0x1F becomes "%1F".
            escaped += kHex[byte >> 4];
            escaped += kHex[byte & 15];
        }
    }
    return escaped;
}

std::string BuildAnnounceUrl(std::string_view trackerUrl, const AnnounceRequest& request) {
    std::string url(trackerUrl);
    url += url.find('?') == std::string::npos ? '?' : '&';
    // The explicit size matters: the hash is raw bytes and may hold zeros, which must be escaped
    // too, not end the text.
    url += "info_hash=" + EscapeQueryValue({request.infoHash.data(), request.infoHash.size()});
    url += "&peer_id=" + EscapeQueryValue({request.peerId.data(), request.peerId.size()});

    // At their widest the fixed text and the numbers take about 250 characters, so the buffer has
    // room to spare. Check this again when adding parameters.
    char figures[512];
    std::snprintf(figures, sizeof figures,
                  "&port=%d&uploaded=%" PRId64 "&downloaded=%" PRId64 "&left=%" PRId64 "&corrupt=%" PRId64
                  "&redundant=%" PRId64 "&compact=1&numwant=%d&key=%x&no_peer_id=1&direct=%" PRId64,
                  request.port, request.uploaded, request.downloaded, request.left, request.corrupt, request.redundant,
                  request.numWant, static_cast<unsigned>(request.key),
                  request.sendStatistics ? request.direct : std::int64_t{0});
    url += figures;
    if (request.supportCrypto) url += "&supportcrypto=1";
    if (!request.trackerId.empty()) url += "&trackerid=" + EscapeQueryValue(request.trackerId);
    if (request.event != AnnounceEvent::None) url += "&event=" + std::string(AnnounceEventName(request.event));
    return url;
}

}  // namespace Quillmar::Engine
