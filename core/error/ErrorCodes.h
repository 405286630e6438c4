#pragma once
// Core error codes (the calling thread's last error) and the source numbers
// that tell which part of the program pushed an error text.

#include <cstdint>

namespace Quillmar::Error {

// File layer.
inline constexpr std::int32_t kCopySourceNotOpened = 2;
inline constexpr std::int32_t kOpenFailed = 4;
inline constexpr std::int32_t kReadFailed = 5;
inline constexpr std::int32_t kWriteFailed = 6;
// End of file reached while reading (the read still succeeds); also a failed
// fast preallocation.
inline constexpr std::int32_t kEndOfFile = 7;
inline constexpr std::int32_t kFastPreallocationFailed = 7;
// Invalid handle or argument, or a failed system call.
inline constexpr std::int32_t kInvalidOrSystemFailure = 8;
// Not supported; also a failed or cancelled slow preallocation.
inline constexpr std::int32_t kNotSupported = 9;
inline constexpr std::int32_t kSlowPreallocationFailed = 9;
inline constexpr std::int32_t kDiskFull = 11;

// Sockets (kept in the process-wide network error, not on the thread's chain).
inline constexpr std::int32_t kSocketCreate = 8000;
inline constexpr std::int32_t kSocketNonBlocking = 8001;
inline constexpr std::int32_t kSocketBlocking = 8002;
inline constexpr std::int32_t kSocketReuseAddress = 8005;
inline constexpr std::int32_t kSocketBind = 8007;
inline constexpr std::int32_t kSocketListen = 8008;
inline constexpr std::int32_t kSocketConnect = 8009;
inline constexpr std::int32_t kSocketStartup = 8010;
inline constexpr std::int32_t kConnectWouldBlock = 9000;
inline constexpr std::int32_t kTransferWouldBlock = 9001;

// Source numbers, carried as the argument of every pushed text.
inline constexpr std::uint32_t kSourceFileLayer = 1;
inline constexpr std::uint32_t kSourceLockFile = 2;
inline constexpr std::uint32_t kSourceArchive = 4;  // archive library and patch application
inline constexpr std::uint32_t kSourceStreamingOpen = 20;
inline constexpr std::uint32_t kSourceStreamingFetch = 21;
inline constexpr std::uint32_t kSourceStorageHeaderRebuild = 22;

}  // namespace Quillmar::Error
