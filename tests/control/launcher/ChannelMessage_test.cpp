/*
 * Pins the byte layout that EncodeRecord and EncodeFrames produce and DecodeRecord reads back. A
 * message travels as a fixed 52-byte record behind a four-byte length, and its payload follows as
 * a second block with a length of its own. The tests compare the record with bytes written by
 * hand, take extreme values through encode and decode, and try sizes one byte off.
 */
#include "control/launcher/ChannelMessage.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace CommChannel {
namespace {

// The record of a message with every field set, written out by hand.
TEST(ChannelMessage, RecordHasEveryFieldAtItsOffsetInLittleEndian) {
    ChannelMessage message;
    message.flags = kFlagWantsReply | kFlagIsReply;
    message.type = 0x800A;
    // The multiples give each argument four different bytes, so a swapped byte or argument shows:
    // i = 1 gives 0x02040608, stored as 08 06 04 02.
    for (int i = 0; i < 7; ++i) message.args[i] = 0x01020304 * (i + 1);
    message.args[6] = -2;
    message.requestId = 50002;
    message.connection = 7;
    message.payload = "abc";

    const std::vector<std::uint8_t> expected = {
        0x00, 0x03, 0x00, 0x00, 0x0A, 0x80, 0x00, 0x00,  // byte order, flags, reserved, type, reserved
        0x04, 0x03, 0x02, 0x01, 0x08, 0x06, 0x04, 0x02,  // a0, a1
        0x0C, 0x09, 0x06, 0x03, 0x10, 0x0C, 0x08, 0x04,  // a2, a3
        0x14, 0x0F, 0x0A, 0x05, 0x18, 0x12, 0x0C, 0x06,  // a4, a5
        0xFE, 0xFF, 0xFF, 0xFF,                          // a6
        0x52, 0xC3, 0x00, 0x00,                          // request id 50002
        0x07, 0x00, 0x00, 0x00,                          // connection
        0x03, 0x00, 0x00, 0x00,                          // payload length
        0x00, 0x00, 0x00, 0x00,                          // no pointer on the wire
    };
    const Record record = EncodeRecord(message);
    EXPECT_EQ(std::vector<std::uint8_t>(record.begin(), record.end()), expected);

    const std::string frames = EncodeFrames(message);
    // Length 52, the record, length 3, then the payload: 63 bytes. The explicit size in the
    // strings below keeps their NUL bytes.
    ASSERT_EQ(frames.size(), 4u + 52u + 4u + 3u);
    EXPECT_EQ(frames.substr(0, 4), std::string("\x34\0\0\0", 4));
    EXPECT_EQ(frames.substr(56, 4), std::string("\x03\0\0\0", 4));
    EXPECT_EQ(frames.substr(60), "abc");
}

TEST(ChannelMessage, DecodeGivesBackTheFieldsAndTheAnnouncedLength) {
    ChannelMessage message;
    message.type = 0x8003;
    message.args = {INT32_MIN, -1, 0, 1, INT32_MAX, 5, 6};
    message.requestId = INT32_MAX;
    message.payload = std::string(300, 'x');
    ChannelMessage decoded;
    std::uint32_t payloadLength = 0;
    const Record record = EncodeRecord(message);
    ASSERT_TRUE(DecodeRecord(record, decoded, payloadLength));
    EXPECT_EQ(decoded.type, message.type);
    EXPECT_EQ(decoded.args, message.args);
    EXPECT_EQ(decoded.requestId, INT32_MAX);
    EXPECT_EQ(payloadLength, 300u);
    // Only the length comes out of the record; the payload bytes belong to the next block, which
    // DecodeRecord is not given.
    EXPECT_TRUE(decoded.payload.empty());
}

TEST(ChannelMessage, OnlyExactlyOneRecordDecodes) {
    // The same zero bytes decode at 52, so the refusals at 51 and 53 rest on the size alone.
    const std::vector<std::uint8_t> bytes(53, 0);
    ChannelMessage decoded;
    std::uint32_t payloadLength = 0;
    EXPECT_FALSE(DecodeRecord(std::span(bytes).first(51), decoded, payloadLength));
    EXPECT_FALSE(DecodeRecord(bytes, decoded, payloadLength));
    EXPECT_TRUE(DecodeRecord(std::span(bytes).first(52), decoded, payloadLength));
}

}  // namespace
}  // namespace CommChannel
