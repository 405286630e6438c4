/*
 * Builds and reads the datagrams of a UDP tracker exchange as plain bytes; nothing here sends,
 * waits or keeps state between calls. The two builders fill fixed-size packets through Writer, and
 * the two parsers take replies apart with Read once Answers has checked length and transaction.
 * The connection id from a connect reply goes into the announce, and the transaction number of a
 * request must be given again to the parser of its reply.
 */
#include "engine/tracker/UdpTrackerProtocol.h"

#include <climits>
#include <cstring>

namespace lt = libtorrent;

namespace Quillmar::Engine {
namespace {

constexpr std::uint64_t kProtocolId = 0x41727101980;
constexpr std::uint32_t kActionConnect = 0;
constexpr std::uint32_t kActionAnnounce = 1;
constexpr std::uint32_t kActionError = 3;

// Puts values one after another into a buffer it does not own, so the order of the Put calls is
// the packet's layout. The room left is not checked: the widths must add up to the array's size.
class Writer {
public:
    explicit Writer(std::span<std::byte> out) : out_(out) {}
    template <class T>
    void Put(T value) {
        // Highest byte first: a 32-bit value goes out with shifts 24, 16, 8 and 0. A negative
        // number keeps its two's complement bytes, so a 32-bit -1 becomes four 0xff bytes.
        for (int shift = int(sizeof(T) * 8) - 8; shift >= 0; shift -= 8)
            out_[at_++] = static_cast<std::byte>(static_cast<std::uint64_t>(value) >> shift);
    }
    void Put(std::span<const char> bytes) {
        std::memcpy(out_.data() + at_, bytes.data(), bytes.size());
        at_ += bytes.size();
    }

private:
    std::span<std::byte> out_;
    std::size_t at_ = 0;
};

// Bounds are the caller's duty: at + size must lie within the datagram, and size must not pass 8.
// The bytes 01 02 give 258.
std::uint64_t Read(std::span<const std::byte> in, std::size_t at, std::size_t size) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value = value << 8 | std::to_integer<std::uint64_t>(in[at + i]);
    return value;
}

std::uint32_t EventNumber(AnnounceEvent event) {
    switch (event) {
    case AnnounceEvent::Completed: return 1;
    case AnnounceEvent::Started: return 2;
    case AnnounceEvent::Stopped: return 3;
    case AnnounceEvent::None: break;
    }
    return 0;
}

// An action and transaction header that answers ours.
bool Answers(std::span<const std::byte> datagram, std::uint32_t transaction, std::size_t minimum) {
    // The length is tested first, and the minimum must be at least 8, because the transaction sits
    // in bytes 4 to 7.
    return datagram.size() >= minimum && Read(datagram, 4, 4) == transaction;
}

}  // namespace

std::array<std::byte, 16> UdpConnectRequest(std::uint32_t transaction) {
    std::array<std::byte, 16> packet{};
    Writer writer(packet);
    writer.Put(kProtocolId);
    writer.Put(kActionConnect);
    writer.Put(transaction);
    return packet;
}

std::optional<std::uint64_t> ParseUdpConnectReply(std::span<const std::byte> datagram, std::uint32_t transaction) {
    if (!Answers(datagram, transaction, 16) || Read(datagram, 0, 4) != kActionConnect) return std::nullopt;
    return Read(datagram, 8, 8);
}

std::array<std::byte, 98> UdpAnnounceRequest(std::uint64_t connection, std::uint32_t transaction,
                                             const AnnounceRequest& request) {
    std::array<std::byte, 98> packet{};
    Writer writer(packet);
    // Each value's type sets its width, so changing a type would shift every field after it.
    writer.Put(connection);
    writer.Put(kActionAnnounce);
    writer.Put(transaction);
    writer.Put(std::span<const char>(request.infoHash));
    writer.Put(std::span<const char>(request.peerId));
    writer.Put(request.downloaded);
    writer.Put(request.left);
    writer.Put(request.uploaded);
    writer.Put(EventNumber(request.event));
    writer.Put(std::uint32_t{0});  // address: the one the datagram comes from
    writer.Put(request.key);
    writer.Put(static_cast<std::int32_t>(request.numWant));
    writer.Put(static_cast<std::uint16_t>(request.port));
    return packet;
}

UdpReplyKind ParseUdpAnnounceReply(std::span<const std::byte> datagram, std::uint32_t transaction,
                                   AnnounceReply& reply) {
    if (!Answers(datagram, transaction, 8)) return UdpReplyKind::Other;
    const std::uint32_t action = static_cast<std::uint32_t>(Read(datagram, 0, 4));
    // Cleared as soon as the transaction matches, so nothing of an earlier reply mixes in, even
    // when Other is returned below.
    reply = AnnounceReply{};
    if (action == kActionError) {
        const std::span<const std::byte> text = datagram.subspan(8);
        reply.failed = true;
        reply.failureReason.assign(reinterpret_cast<const char*>(text.data()), text.size());
        return UdpReplyKind::Error;
    }
    if (action != kActionAnnounce || datagram.size() < 20) return UdpReplyKind::Other;
    const std::uint64_t interval = Read(datagram, 8, 4);
    // Zero or a number too big for int leaves the interval at its default.
    if (interval > 0 && interval <= INT_MAX) reply.interval = static_cast<int>(interval);
    reply.incomplete = static_cast<std::int64_t>(Read(datagram, 12, 4));
    reply.complete = static_cast<std::int64_t>(Read(datagram, 16, 4));
    // Whole 6-byte entries only; a cut-off last one is dropped.
    for (std::size_t at = 20; at + 6 <= datagram.size(); at += 6) {
        // A datagram of 33 bytes gives entries at 20 and 26; the byte at 32 starts no whole one.
        const auto port = static_cast<std::uint16_t>(Read(datagram, at + 4, 2));
        if (port == 0) continue;
        reply.peers.emplace_back(lt::address_v4(static_cast<std::uint32_t>(Read(datagram, at, 4))), port);
    }
    return UdpReplyKind::Reply;
}

}  // namespace Quillmar::Engine
