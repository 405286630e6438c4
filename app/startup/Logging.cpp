/*
 * Decides where the program log goes and whether it is kept, then writes to it. SetupLogging picks
 * the folder, uses it both as the log's base directory and as the place to look for a game, and
 * writes the version line last, once the channel is set.
 */
#include "app/startup/Logging.h"

#include "common/config/Config.h"
#include "app/registry/Registry.h"
#include "common/sysinfo/ProgramVersion.h"
#include "core/log/Log.h"
#include "core/string/Path.h"
#include "core/system/ProgramPaths.h"

#include <array>
#include <filesystem>
#include <limits.h>
#include <system_error>

namespace Quillmar::App {
namespace {

constexpr std::array<std::string_view, 3> kGameProgramFiles = {"Vyr.exe", "DR2.exe", "Gravenholt III.exe"};

std::string ProgramFolder() {
    std::array<char, PATH_MAX> folder{};
    // An empty result makes SetupLogging leave the log's base directory as it is.
    if (!Process::GetExecutableDirectory(folder)) return {};
    return folder.data();
}

}  // namespace

std::string_view GetDownloaderLogPath() { return kDownloaderLogName; }

std::string ChooseLogFolder(const Config& config) {
    if (config.logFolder.empty()) return ProgramFolder();
    std::string folder = config.logFolder;
    // Drops repeated separators at the end but keeps one: "/tmp/logs//" becomes "/tmp/logs/", and
    // "//" becomes "/". A folder without one, such as "logs", gets it below.
    while (folder.size() > 1 && Path::IsSeparator(folder.back()) && Path::IsSeparator(folder[folder.size() - 2])) {
        folder.pop_back();
    }
    if (!Path::IsSeparator(folder.back())) folder += '/';
    return folder;
}

bool KeepsLoggingOn(const Config& config, std::uint32_t registryLogging, const std::string& logFolder) {
    if (config.log || registryLogging != 0 || config.hiddenProcessing != 0) return true;
    for (std::string_view program : kGameProgramFiles) {
        std::error_code error;
        // The error_code form does not throw, so a folder that cannot be examined counts as having
        // no game.
        if (std::filesystem::exists(logFolder + std::string(program), error)) return true;
    }
    return false;
}

void SetupLogging(const Config& config) {
    const std::string folder = ChooseLogFolder(config);
    if (!folder.empty()) Log::SetChannelOption(0, Log::kOptionBaseDirectory, folder.c_str());
    // Starts at 0, so a read that leaves it untouched does not keep logging on.
    std::uint32_t registryLogging = 0;
    RegistryReadDword(kDownloaderSubkey, kLoggingValue, registryLogging);
    if (!KeepsLoggingOn(config, registryLogging, folder)) Log::SetChannelOption(0, Log::kOptionDisabled, 1);
    Log::Printf(kDownloaderLogType, kDownloaderLogName, "Downloader version %s\n", GetProgramVersionText().c_str());
}

void WriteDownloaderLog(std::string_view text) { Log::WriteText(kDownloaderLogType, kDownloaderLogName, text); }

}  // namespace Quillmar::App
