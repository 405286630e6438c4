#pragma once
// The fixed 52-byte record of the launcher channel and its framing on the
// stream. The record is written and read field by field in little-endian
// order, so its layout never depends on how the compiler lays out a struct.
//
//   0 u8 byte-order flag (always 0)   1 u8 flags      2..3 reserved
//   4 u16 type                        6..7 reserved   8 7 x i32 arguments
//  36 i32 request id                 40 i32 connection (set by the reader)
//  44 u32 payload length             48 u32 payload pointer (always 0 here)
//
// On the stream every block is a u32 little-endian length and that many
// bytes: first the record, then the payload when its length is not 0.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace CommChannel {

inline constexpr std::size_t kRecordSize = 52;
inline constexpr std::size_t kBlockLengthSize = 4;
using Record = std::array<std::uint8_t, kRecordSize>;

// The largest payload a reader accepts. The texts and tag lists of the
// launcher are a few hundred bytes; a peer announcing more is refused before
// anything is allocated.
inline constexpr std::uint32_t kMaxPayloadLength = 64 * 1024;

// Byte 0 of every record this side writes.
inline constexpr std::uint8_t ByteOrderFlag = 0;

// Bits of the flags byte.
inline constexpr std::uint8_t kFlagWantsReply = 0x1;
inline constexpr std::uint8_t kFlagIsReply = 0x2;

// Request ids: 1 to kMaxRequestId wait for a reply (the slot of the pending
// table), above that no reply is wanted.
inline constexpr std::int32_t kMaxRequestId = 50000;
inline constexpr std::int32_t kFirstNoReplyId = 50001;

// Message types of the channel itself.
inline constexpr std::uint16_t CC_MSG_HANDSHAKE = 0x7000;
inline constexpr std::uint16_t CC_MSG_REPLY = 0x7001;
inline constexpr std::uint16_t CC_MSG_DISCONNECTED = 0x7002;

// One message: the record's fields and, beside them, the payload bytes. The
// payload is a std::string, so it is always NUL-terminated on this side
// while its size is the exact length that came over the wire.
struct ChannelMessage {
    std::uint8_t byteOrder = ByteOrderFlag;
    std::uint8_t flags = 0;
    std::uint16_t type = 0;
    std::array<std::int32_t, 7> args{};
    std::int32_t requestId = 0;
    std::int32_t connection = 0;
    std::string payload;

    bool WantsReply() const { return (flags & kFlagWantsReply) != 0; }
    bool IsReply() const { return (flags & kFlagIsReply) != 0; }
};

// The record of a message; its payload length is the payload's size and its
// payload pointer field 0.
Record EncodeRecord(const ChannelMessage& message);

// The fields of a received record. The payload stays empty; the announced
// payload length goes to payloadLength. False when the bytes are not exactly
// one record.
bool DecodeRecord(std::span<const std::uint8_t> bytes, ChannelMessage& out, std::uint32_t& payloadLength);

// The bytes a message takes on the stream: the record block and, when there
// is a payload, the payload block.
std::string EncodeFrames(const ChannelMessage& message);

// The length prefix of a block.
std::uint32_t DecodeBlockLength(std::span<const std::uint8_t, kBlockLengthSize> bytes);

}  // namespace CommChannel
