#pragma once
// What one announce tells the tracker, and the HTTP announce address made
// from it.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace Quillmar::Engine {

enum class AnnounceEvent { None, Completed, Started, Stopped };

struct AnnounceRequest {
    std::array<char, 20> infoHash{};
    std::array<char, 20> peerId{};
    int port = 0;
    std::int64_t uploaded = 0;
    std::int64_t downloaded = 0;
    std::int64_t left = 0;
    std::int64_t corrupt = 0;
    std::int64_t redundant = 0;
    int numWant = 200;
    std::uint32_t key = 0;
    // Payload taken from direct web seeds; sent only with statistics on.
    std::int64_t direct = 0;
    bool sendStatistics = true;
    // Whether we accept encrypted incoming connections.
    bool supportCrypto = true;
    std::string trackerId;
    AnnounceEvent event = AnnounceEvent::None;
};

// The event's name in an announce ("started", ...); empty for None.
std::string_view AnnounceEventName(AnnounceEvent event);

// Percent-escapes every byte but the unreserved ones (letters, digits, "-",
// "_", ".", "~").
std::string EscapeQueryValue(std::string_view bytes);

// The tracker's announce address with the query of this announce appended
// (after "&" when the address already has a query).
std::string BuildAnnounceUrl(std::string_view trackerUrl, const AnnounceRequest& request);

}  // namespace Quillmar::Engine
