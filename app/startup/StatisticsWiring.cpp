/*
 * Builds the statistics logger that a download manager gets. MakeStatisticsLogger gathers the
 * storage settings, the system description and the program's path, creates the plugin with them
 * and wraps it in a holder, through which the engine reaches the plugin.
 */
#include "app/startup/StatisticsWiring.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "app/registry/Registry.h"
#include "app/startup/Logging.h"
#include "common/sysinfo/OsDescription.h"
#include "core/system/ProgramPaths.h"
#include "engine/stats/quillmar_stats_logger.h"

namespace Quillmar::App {

namespace {

using Engine::Stats::quillmar_stats_logger;

// A literal of its own: InitCrashReporting also spells out 1652, so a new build number has to be
// entered in both places.
constexpr const char* kBuildText = "Downloader v3.0.0.1652";

// The manager's shared pointer to the plugin.
class StatsLoggerHolder final : public ::Engine::StatisticsLogger {
public:
    explicit StatsLoggerHolder(std::shared_ptr<quillmar_stats_logger> plugin) : plugin_(std::move(plugin)) {}

    // Shares ownership of the same object that the two calls below act on, so the plugin stays
    // alive while either side holds it.
    std::shared_ptr<libtorrent::plugin> Plugin() override { return plugin_; }
    void StartLogging(const Start& start) override {
        plugin_->start_logging(start.localAddress, start.interval, start.submitInterval, start.host, start.torrent,
                               start.directPayload);
    }
    void SubmitNow(const std::string& reason, std::function<void()> done) override {
        plugin_->submit_now(reason, std::move(done));
    }

private:
    const std::shared_ptr<quillmar_stats_logger> plugin_;
};

std::string ProgramPath() {
    std::array<char, 4096> path{};
    // Empty when the path cannot be found; the statistics are then set up without it.
    return Process::GetExecutablePath(path) ? std::string(path.data()) : std::string();
}

}  // namespace

std::shared_ptr<::Engine::StatisticsLogger> MakeStatisticsLogger() {
    // Read anew for each logger made; the strings are then moved out, so storage is not to be used
    // after the settings are filled.
    StatisticsStorage storage = ReadStatisticsStorage();
    quillmar_stats_logger::Settings settings;
    settings.bucket = std::move(storage.bucket);
    settings.credentials = {std::move(storage.accessKeyId), std::move(storage.secretKey)};
    settings.osDescription = GetOsDescription();
    settings.process = ProgramPath();
    settings.build = kBuildText;
    auto log = std::make_shared<Engine::Stats::Logging>([](const std::string& text) { WriteDownloaderLog(text); });
    return std::make_shared<StatsLoggerHolder>(
        std::make_shared<quillmar_stats_logger>(std::move(settings), std::move(log)));
}

}  // namespace Quillmar::App
