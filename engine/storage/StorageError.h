#pragma once
// The storage reports failures to the torrent library as errno-like codes.

#include <cstdint>

namespace Quillmar::Torrent::Rasterbar {

inline constexpr int kErrnoNone = 0;
inline constexpr int kErrnoExists = 17;
inline constexpr int kErrnoNotFound = 2;
inline constexpr int kErrnoAccessDenied = 13;
inline constexpr int kErrnoNoSpace = 28;
inline constexpr int kErrnoIo = 5;

// Where storage-file failures are written.
inline constexpr const char* kStorageErrorLog = "Logs/Downloader_Errors.log";

// The code (in the generic category) of a core error number: 0 and 8 (an
// invalid handle or a failed system call, which the file layer also leaves
// behind after harmless probes) are no error.
int MapCoreErrorToErrno(std::int32_t coreError);

}  // namespace Quillmar::Torrent::Rasterbar
