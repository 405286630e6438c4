/*
 * Turns messages into the bytes of the launcher channel and back. EncodeFrames is the sending
 * side: it builds the record with EncodeRecord and puts a length before each block. On the
 * receiving side the caller reads a prefix, checks it through DecodeBlockLength, passes the record
 * to DecodeRecord and then fetches the payload itself, using the length that call returns.
 */
#include "control/launcher/ChannelMessage.h"

namespace CommChannel {
namespace {

constexpr std::size_t kOffsetFlags = 1;
constexpr std::size_t kOffsetType = 4;
constexpr std::size_t kOffsetArgs = 8;
constexpr std::size_t kOffsetRequestId = 36;
constexpr std::size_t kOffsetConnection = 40;
constexpr std::size_t kOffsetPayloadLength = 44;
constexpr std::size_t kOffsetPayloadPointer = 48;

// Low byte first whatever the host's order: 0x7001 is stored as 01 70.
void Put16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

void Put32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint16_t Get16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] | (at[1] << 8)); }

// Each byte is widened to unsigned before its shift, because a byte of 0x80 or more shifted by 24
// would not fit a signed int.
std::uint32_t Get32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
           (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}

void AppendBlockLength(std::string& out, std::uint32_t length) {
    std::uint8_t bytes[kBlockLengthSize];
    Put32(bytes, length);
    out.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

}  // namespace

Record EncodeRecord(const ChannelMessage& message) {
    // Zeroed first, so the reserved bytes 2, 3, 6 and 7 go out as 0.
    Record record{};
    record[0] = message.byteOrder;
    record[kOffsetFlags] = message.flags;
    Put16(&record[kOffsetType], message.type);
    for (std::size_t i = 0; i < message.args.size(); ++i)
        Put32(&record[kOffsetArgs + 4 * i], static_cast<std::uint32_t>(message.args[i]));
    Put32(&record[kOffsetRequestId], static_cast<std::uint32_t>(message.requestId));
    Put32(&record[kOffsetConnection], static_cast<std::uint32_t>(message.connection));
    Put32(&record[kOffsetPayloadLength], static_cast<std::uint32_t>(message.payload.size()));
    // No address of this process goes on the wire.
    Put32(&record[kOffsetPayloadPointer], 0);
    return record;
}

bool DecodeRecord(std::span<const std::uint8_t> bytes, ChannelMessage& out, std::uint32_t& payloadLength) {
    if (bytes.size() != kRecordSize) return false;
    const std::uint8_t* at = bytes.data();
    // Clears what a reused message still holds, its old payload included.
    out = ChannelMessage{};
    out.byteOrder = at[0];
    out.flags = at[kOffsetFlags];
    out.type = Get16(at + kOffsetType);
    for (std::size_t i = 0; i < out.args.size(); ++i)
        out.args[i] = static_cast<std::int32_t>(Get32(at + kOffsetArgs + 4 * i));
    out.requestId = static_cast<std::int32_t>(Get32(at + kOffsetRequestId));
    out.connection = static_cast<std::int32_t>(Get32(at + kOffsetConnection));
    // Passed on as announced, without a range check; ReceiveMessage compares it with
    // kMaxPayloadLength before allocating.
    payloadLength = Get32(at + kOffsetPayloadLength);
    return true;
}

// A message without payload takes 4 + 52 = 56 bytes and starts with 34 00 00 00; a payload of 5
// bytes adds 4 + 5, which makes 65.
std::string EncodeFrames(const ChannelMessage& message) {
    const Record record = EncodeRecord(message);
    std::string out;
    out.reserve(2 * kBlockLengthSize + kRecordSize + message.payload.size());
    AppendBlockLength(out, kRecordSize);
    out.append(reinterpret_cast<const char*>(record.data()), record.size());
    if (!message.payload.empty()) {
        AppendBlockLength(out, static_cast<std::uint32_t>(message.payload.size()));
        out.append(message.payload);
    }
    return out;
}

std::uint32_t DecodeBlockLength(std::span<const std::uint8_t, kBlockLengthSize> bytes) { return Get32(bytes.data()); }

}  // namespace CommChannel
