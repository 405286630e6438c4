#pragma once
// The message types the downloader and the game launcher exchange over the
// launcher channel, and how their arguments are laid out.

#include "control/launcher/ChannelMessage.h"

#include <cstdint>
#include <string_view>

namespace CommChannel {

inline constexpr std::uint16_t CC_MSG_REGISTER = 0x8001;         // downloader -> launcher, waits
inline constexpr std::uint16_t CC_MSG_CLOSE = 0x8002;            // both ways
inline constexpr std::uint16_t CC_MSG_PROGRESS = 0x8003;         // downloader -> launcher
inline constexpr std::uint16_t CC_MSG_ERROR_TEXT = 0x8004;       // downloader -> launcher
inline constexpr std::uint16_t CC_MSG_WINDOW_QUERY = 0x8005;     // launcher -> downloader
inline constexpr std::uint16_t CC_MSG_LAUNCHER_TEXT = 0x8007;    // launcher -> downloader
inline constexpr std::uint16_t CC_MSG_LAUNCHER_VALUES = 0x8009;  // launcher -> downloader
inline constexpr std::uint16_t CC_MSG_TAGS = 0x800A;             // launcher -> downloader
inline constexpr std::uint16_t CC_MSG_NOTIFY = 0x800C;           // launcher -> downloader

// The a0 of a registration.
inline constexpr std::int32_t kRegisterValue = 1000;

// PROGRESS: the done bytes in a0 (low word) and a3 (high word), the total in
// a1 and a4, the download rate in a2.
ChannelMessage MakeProgressMessage(std::int64_t doneBytes, std::int64_t totalBytes, std::int32_t downloadRate);
// ERROR_TEXT: a0 the value, a2 1, the text and its NUL as the payload.
ChannelMessage MakeErrorTextMessage(std::string_view text, std::int32_t value);

// The 64-bit value of a (low word, high word) pair of arguments.
std::int64_t JoinWords(std::int32_t low, std::int32_t high);

}  // namespace CommChannel
