// The launcher channel's record decoder over arbitrary bytes: any input
// decodes only when it is exactly one record, and a decoded record encodes
// back to the same bytes, except the payload pointer, which this side never
// puts on the wire.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "control/launcher/ChannelMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CommChannel::ChannelMessage message;
    std::uint32_t payloadLength = 0;
    const bool decoded = CommChannel::DecodeRecord(std::span(data, size), message, payloadLength);
    if (decoded != (size == CommChannel::kRecordSize)) std::abort();
    if (!decoded) {
        if (size > CommChannel::kRecordSize) {
            // The leading record of a longer stream.
            if (!CommChannel::DecodeRecord(std::span(data, CommChannel::kRecordSize), message, payloadLength))
                std::abort();
        } else {
            return 0;
        }
    }
    if (!message.payload.empty()) std::abort();
    if (payloadLength > CommChannel::kMaxPayloadLength) return 0;
    message.payload.assign(payloadLength, 'p');
    const CommChannel::Record again = CommChannel::EncodeRecord(message);
    if (std::memcmp(again.data(), data, 48) != 0) std::abort();
    for (std::size_t i = 48; i < CommChannel::kRecordSize; ++i)
        if (again[i] != 0) std::abort();
    return 0;
}
