#pragma once
// Where the program logs, and whether it logs at all.

#include <cstdint>
#include <string>
#include <string_view>

namespace Quillmar::App {

class Config;

// The log type and file of all program messages.
inline constexpr std::int32_t kDownloaderLogType = 4;
inline constexpr std::string_view kDownloaderLogName = "Logs/Downloader.log";

// The file name of all program messages, relative to the log folder.
std::string_view GetDownloaderLogPath();

// The "logFolder" option made to end in exactly one separator; without the
// option, the program's own folder (empty when it cannot be found).
std::string ChooseLogFolder(const Config& config);

// Logging stays on when the "log" option, the registry value "Logging" or
// "hiddenProcessing" is non-zero, or when one of the games' program files
// lies directly in the log folder (the downloader sits in a game's folder).
bool KeepsLoggingOn(const Config& config, std::uint32_t registryLogging, const std::string& logFolder);

// Sets the default log type's folder, turns logging off unless it stays on,
// and writes the version line.
void SetupLogging(const Config& config);

// One line of "Logs/Downloader.log", written as it is.
void WriteDownloaderLog(std::string_view text);

}  // namespace Quillmar::App
