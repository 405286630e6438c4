#pragma once
// An announce reply, read from the tracker's bencoded answer. Every field is
// checked for its type and range; a field that fails its check is left at
// its default, as if the tracker had not sent it.

#include <libtorrent/address.hpp>
#include <libtorrent/socket.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Quillmar::Engine {

// Longest reply body read; a longer one is refused whole.
inline constexpr std::size_t kMaxAnnounceReplyBytes = 1 << 20;

// The reply's "direct" dictionary: the direct web seeds to use and their
// download-rate limit.
struct DirectReply {
    std::vector<std::string> urls;  // http and https addresses only, URL-encoded where needed
    int threshold = 0;              // bytes per second; not positive: no change
    // The dictionary carried a "url" text that is empty or holds at least
    // one usable address.
    bool hasUrls = false;

    bool operator==(const DirectReply&) const = default;
};

struct AnnounceReply {
    int interval = 1800;    // seconds until the next announce
    int minInterval = 60;   // seconds before which the tracker wants no announce
    std::string trackerId;  // "tracker id"; empty when none came
    std::string failureReason;
    bool failed = false;  // the reply carried a "failure reason"
    std::string warningMessage;
    std::vector<libtorrent::tcp::endpoint> peers;  // "peers" and "peers6"
    std::optional<std::int64_t> complete;
    std::optional<std::int64_t> incomplete;
    std::optional<libtorrent::address> externalIp;
    DirectReply direct;
};

// False (with the reason in `error`) when the body is too long, is not
// complete bencoding, or is not a dictionary.
bool ParseAnnounceReply(std::span<const char> body, AnnounceReply& reply, std::string& error);

// The parts of a "direct" "url" text: split at "|", empty parts dropped,
// each URL-encoded where needed; parts that are not http or https addresses
// with a host, or that hold control characters or spaces, are dropped.
std::vector<std::string> SplitDirectUrls(std::string_view text);

}  // namespace Quillmar::Engine
