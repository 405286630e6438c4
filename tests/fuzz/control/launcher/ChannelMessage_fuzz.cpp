// The launcher channel's record decoder over arbitrary bytes: any input
// decodes only when it is exactly one record, and a decoded record encodes
// back to the same bytes, except the reserved bytes and the payload pointer,
// which this side always writes as zeros.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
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
    for (std::size_t i = 0; i < CommChannel::kRecordSize; ++i) {
        const bool zeroOnOurSide = i == 2 || i == 3 || i == 6 || i == 7 || i >= 48;
        if (again[i] != (zeroOnOurSide ? 0 : data[i])) std::abort();
    }
    return 0;
}
