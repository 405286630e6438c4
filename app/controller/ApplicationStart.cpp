// The start of the download: the description, the destination and the
// download thread.

#include "app/controller/Application.h"

#include "app/description/DescriptionSources.h"
#include "app/description/TrackerCheck.h"

#include <utility>

namespace Quillmar::App {
namespace {

// Marks a configuration without a choice of its own, so that the description's value applies.
constexpr std::int32_t kChoosePathNotGiven = -1;
constexpr std::int32_t kChoosePathAsk = 1;

}  // namespace

// Runs the whole start in order: background checks first, then StartDownload, and the manager's
// Start only after the torrent was added without error.
void Application::StartDownloaderThread() {
    if (IsBackgroundMode()) {
        GameEnvironment* game = setup_.gameEnvironment.get();
        if (game && game->IsOtherInstanceBlocking()) {
            NotifyUI(Engine::kEventReportError, kStartErrorDestinationInUse);
            return;
        }
        ApplyUIBackgroundState();
        // Must precede StartDownload, which reads the game's number from the same object to search
        // for the description.
        if (game) game->ProbeGameEnvironment();
        // The launcher's tags decide which tagged entries the download keeps.
        if (setup_.launcherTags && downloadManager_) downloadManager_->AddAcceptedTags(setup_.launcherTags());
    }
    if (const int error = StartDownload(); error != 0) {
        ReportStartError(error);
        return;
    }
    if (downloadManager_) downloadManager_->Start();
}

// Finds, parses and checks the description, takes the destination's lock and adds the torrent.
// Returns 0, or the start error of the first step that failed.
int Application::StartDownload() {
    DescriptionSourceOptions options;
    options.responseFile = config_.responsefile;
    options.cookieFile = config_.cookiefile;
    options.backgroundMode = IsBackgroundMode();
    options.gameId = setup_.gameEnvironment ? setup_.gameEnvironment->GameId() : 0;
    options.programFile = setup_.programPath;
    options.allowedPaneDomains = setup_.allowedPaneDomains;

    DescriptionSourceResult found;
    // Serves as input and output: it goes in with the configured cookie, mode and pane address,
    // and the search may replace them.
    found.cookieName = config_.cookieName;
    found.cookieData = config_.cookieData;
    found.downloadMode = GetDownloadMode();
    found.paneUrl = paneUrl_;
    const StartCheck sources = FindDownloadDescription(options, found, setup_.log);
    // Copied back before the error is tested, because ReportError picks its text by the download
    // mode, even after a failed search.
    config_.responsefile = found.responseFile;
    config_.cookieName = std::move(found.cookieName);
    config_.cookieData = std::move(found.cookieData);
    SetDownloadMode(found.downloadMode);
    paneUrl_ = std::move(found.paneUrl);
    if (sources.error != 0) {
        Log(sources.logText);
        return sources.error;
    }

    std::string parseError;
    std::shared_ptr<Engine::TorrentDescription> description;
    if (setup_.parseDescription) description = setup_.parseDescription(found.description, parseError);
    found.description = {};  // the bytes are not needed once parsed
    // Null also when no parser was given; the logged reason is then empty.
    if (!description) {
        Log("The download description is not valid: " + parseError + "\n");
        return kStartErrorNoDescription;
    }

    if (GetDownloadMode() == kCookieAuthorisedMode) {
        const StartCheck trackers =
            CheckTrackersForMode(GetDownloadMode(), description->AnnounceUrls(), setup_.serviceTrackers);
        if (trackers.error != 0) {
            Log(trackers.logText);
            return trackers.error;
        }
        // Attached only after the announce addresses passed the check, so a refused description
        // never receives the cookie. Name "id" and data "abc" give "id=abc".
        description->SetCookie(config_.cookieName + "=" + config_.cookieData);
    }

    // The lock is taken before the torrent is added, so a second downloader for the same
    // destination stops before it adds anything.
    if (!PrepareSavePath(config_.saveDirectory, description->Name())) return kStartErrorDestinationInUse;
    if (!downloadManager_ || !downloadManager_->AddTorrent(description, config_.priorityfile))
        return kStartErrorAddRefused;
    return 0;
}

// Records the folder only on success; RunLaunchTarget later tests the launch target against it.
bool Application::ChooseSavePathFor(std::string& path, int choosePath, const std::string& keyHex) {
    if (!ChooseSavePath(path, choosePath, keyHex)) return false;
    downloadFolder_ = path;
    return true;
}

// Background mode forces 0, then the configured value counts, then the description's. With -1
// configured and 1 in the description the user is asked; with 0 configured the description's 1 is
// ignored.
bool Application::ChooseSavePath(std::string& path, int descriptionChoosePath, const std::string& key) {
    if (IsBackgroundMode())
        config_.choosepath = 0;
    else if (config_.choosepath == kChoosePathNotGiven)
        config_.choosepath = descriptionChoosePath;

    // Any value but 1 takes the configured directory without asking.
    if (config_.choosepath != kChoosePathAsk) {
        path = config_.saveDirectory;
        return true;
    }
    const InstallPathEntry remembered = RememberedDestination(key);
    const bool authorised = GetDownloadMode() == kCookieAuthorisedMode;
    // Only an authorised download reuses its remembered folder, which skips the dialog.
    if (std::string folder; authorised && remembered.ReadPath(folder)) {
        path = std::move(folder);
        return true;
    }
    // The path passed in is the dialog's first proposal; the configured directory replaces an
    // empty one.
    if (path.empty()) path = config_.saveDirectory;
    // A cancelled dialog leaves before the configuration or the remembered entry changes.
    if (!ChooseDestination(path)) return false;
    config_.saveDirectory = path;
    // Kept until OnDownloadFinished deletes it, so an interrupted download finds its folder again.
    if (authorised) remembered.WritePath(path);
    return true;
}

// Each info hash has its own key: "ab12" gives "Downloader\ab12".
InstallPathEntry Application::RememberedDestination(const std::string& infoHashHex) const {
    return InstallPathEntry("Downloader\\" + infoHashHex, setup_.settingsStore);
}

// The callback writes to local variables by reference, so this relies on CallUI having run it
// before returning. If it is not run, the answer is false.
bool Application::ChooseDestination(std::string& path) {
    bool chosen = false;
    CallUI([&](Download::CommonUI& ui) { chosen = ui.ChooseDestination(path); });
    return chosen;
}

bool Application::PrepareSavePath(std::string_view directory, std::string_view name) {
    // Worked out before the application lock is taken, as resolving the path reads the file
    // system.
    const std::string instance = InstanceName(directory, name);
    AutoLock lock(applicationLock_);
    std::string error;
    const InstanceLock::Result result = InstanceLock::TryAcquire(instance, setup_.lockFolder, instanceLock_, error);
    if (result == InstanceLock::Result::InUse)
        Log("Another downloader is already using this destination.\n");
    else if (result == InstanceLock::Result::Failed)
        Log("The destination cannot be marked as in use: " + error + "\n");
    // A lock that failed counts like one in use: both stop the start, and only the log tells them
    // apart.
    return result == InstanceLock::Result::Acquired;
}

}  // namespace Quillmar::App
