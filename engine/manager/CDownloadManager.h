#pragma once
// The download driver of the process: one BitTorrent session, the current
// torrent and the download thread. A thin facade over CDownloadManagerImpl,
// free of the torrent library's types.

#include "engine/api/DownloadManager.h"
#include "engine/manager/ManagerOptions.h"

#include <memory>
#include <span>
#include <string>
#include <vector>

namespace Engine {

class CDownloadManagerImpl;
struct EngineSeams;

class CDownloadManager final : public IDownloadManager {
public:
    // The host must outlive the manager. Seams left empty are done without.
    explicit CDownloadManager(DownloadHost& host, ManagerOptions options = {},
                              std::shared_ptr<EngineSeams> seams = nullptr);
    // Waits for the download thread to end, then closes the session.
    ~CDownloadManager() override;

    bool AddTorrent(std::shared_ptr<TorrentDescription> description, const std::string& priorityFile) override;
    void Start() override;
    void Abort(bool wait) override;
    void SetEnableP2P(bool enable) override;
    void RequestSettingsRebuild() override;
    void PauseTorrentSession() override;
    void Resume() override;

    std::string GetDisplayName() const override;
    std::string GetInfoHashHex() const override;
    int GetDownloadType() const override;
    int GetAutoLaunch() const override;
    std::string GetLaunchTarget() const override;

    void AddAcceptedTags(const std::vector<std::string>& tags) override;
    bool HasPausedSessions() const override;
    void PauseSession(const std::string& name) override;
    void ResumeSession(const std::string& name) override;

    // Whether a file entry with these "tags" is accepted: every tag is.
    bool IsEntryAccepted(std::span<const std::string> tags) const;

    CDownloadManagerImpl& Impl() { return *impl_; }

private:
    std::unique_ptr<CDownloadManagerImpl> impl_;
};

}  // namespace Engine
