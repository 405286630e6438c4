#pragma once
// The UDP tracker protocol's packets: the connect exchange that gives a
// connection id, and the announce with its reply or error. All numbers are
// in network order.

#include "engine/tracker/AnnounceReply.h"
#include "engine/tracker/AnnounceRequest.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Quillmar::Engine {

std::array<std::byte, 16> UdpConnectRequest(std::uint32_t transaction);

// The connection id of a connect reply to this transaction; nothing for any
// other datagram.
std::optional<std::uint64_t> ParseUdpConnectReply(std::span<const std::byte> datagram, std::uint32_t transaction);

// The announce: the request's figures, event, key, wanted peers and port.
// No address, and no direct-seed figure: the protocol has no place for it.
std::array<std::byte, 98> UdpAnnounceRequest(std::uint64_t connection, std::uint32_t transaction,
                                             const AnnounceRequest& request);

enum class UdpReplyKind {
    Other,  // not an answer to this transaction: keep waiting
    Reply,
    Error,  // the tracker's error text is in the reply's failure reason
};

// Reads an announce reply or error for this transaction into `reply`
// (interval, counts, compact IPv4 peers; "direct" stays empty).
UdpReplyKind ParseUdpAnnounceReply(std::span<const std::byte> datagram, std::uint32_t transaction,
                                   AnnounceReply& reply);

}  // namespace Quillmar::Engine
