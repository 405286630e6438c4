/*
 * Packs progress and error reports into channel messages and rebuilds 64-bit values that travel as
 * two 32-bit arguments.
 */
#include "control/launcher/LauncherMessages.h"

#include <string>

namespace CommChannel {
namespace {

// Going through unsigned keeps the bit pattern: 0x180000000 gives a low word of INT32_MIN and a
// high word of 1.
std::int32_t LowWord(std::int64_t value) { return static_cast<std::int32_t>(static_cast<std::uint64_t>(value)); }
std::int32_t HighWord(std::int64_t value) { return static_cast<std::int32_t>(static_cast<std::uint64_t>(value) >> 32); }

}  // namespace

ChannelMessage MakeProgressMessage(std::int64_t doneBytes, std::int64_t totalBytes, std::int32_t downloadRate) {
    ChannelMessage message;
    message.type = CC_MSG_PROGRESS;
    message.args[0] = LowWord(doneBytes);
    message.args[3] = HighWord(doneBytes);
    message.args[1] = LowWord(totalBytes);
    message.args[4] = HighWord(totalBytes);
    message.args[2] = downloadRate;
    return message;
}

ChannelMessage MakeErrorTextMessage(std::string_view text, std::int32_t value) {
    ChannelMessage message;
    message.type = CC_MSG_ERROR_TEXT;
    message.args[0] = value;
    message.args[2] = 1;
    message.payload = std::string(text);
    // The NUL counts in the payload's size, so an empty text still sends one byte.
    message.payload.push_back('\0');
    return message;
}

std::int64_t JoinWords(std::int32_t low, std::int32_t high) {
    // The low word is widened as unsigned; sign extension of a negative one would overwrite the
    // high word with ones.
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(high)) << 32) |
                                     static_cast<std::uint32_t>(low));
}

}  // namespace CommChannel
