// The UDP tracker's answers over arbitrary datagrams: connect and announce
// replies are read or passed over, never trusted beyond their length.

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/tracker/UdpTrackerProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Quillmar::Engine;
    const std::span<const std::byte> datagram(reinterpret_cast<const std::byte*>(data), size);
    const std::uint32_t transaction = size >= 8 ? (data[4] << 24 | data[5] << 16 | data[6] << 8 | data[7]) : 0;
    (void)ParseUdpConnectReply(datagram, transaction);
    AnnounceReply reply;
    const UdpReplyKind kind = ParseUdpAnnounceReply(datagram, transaction, reply);
    if (kind == UdpReplyKind::Reply && (reply.interval <= 0 || reply.peers.size() * 6 + 20 > size)) __builtin_trap();
    for (const auto& peer : reply.peers)
        if (peer.port() == 0) __builtin_trap();
    return 0;
}
