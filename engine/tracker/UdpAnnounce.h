#pragma once
// One announce to a UDP tracker ("udp://host:port"): the connect exchange
// when no connection id is fresh, then the announce, each datagram sent
// again after a growing wait when no answer comes.

#include "engine/tracker/AnnounceOutcome.h"
#include "engine/tracker/AnnounceRequest.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace Quillmar::Engine {

struct UdpTiming {
    // The wait for the first answer; each resend waits twice as long.
    std::chrono::milliseconds firstWait{5000};
    int attempts = 3;
};

// A tracker's connection id, usable for a minute after it came.
struct UdpConnection {
    std::optional<std::uint64_t> id;
    std::chrono::steady_clock::time_point obtained{};
};

AnnounceOutcome UdpAnnounce(const std::string& trackerUrl, const AnnounceRequest& request, UdpConnection& connection,
                            const UdpTiming& timing, const std::atomic<bool>& cancel);

}  // namespace Quillmar::Engine
