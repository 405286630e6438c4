/*
 * Forwards each call unchanged to the implementation object, which holds the state, so that users
 * of the public header need nothing of the torrent library. Nothing is checked, locked or queued
 * on the way: the rules on threads and call order are those of CDownloadManagerImpl.
 */
#include "engine/manager/CDownloadManager.h"

#include "engine/manager/DownloadManagerImpl.h"

namespace Engine {

// impl_ is made here and not replaced later, so the calls below use it without a null test.
// Options and seams are moved on; the host stays a reference.
CDownloadManager::CDownloadManager(DownloadHost& host, ManagerOptions options, std::shared_ptr<EngineSeams> seams)
    : impl_(std::make_unique<CDownloadManagerImpl>(host, std::move(options), std::move(seams))) {}

// Defined here, where CDownloadManagerImpl is complete: with the forward declaration alone the
// unique_ptr could not delete it.
CDownloadManager::~CDownloadManager() = default;

bool CDownloadManager::AddTorrent(std::shared_ptr<TorrentDescription> description, const std::string& priorityFile) {
    return impl_->AddTorrent(std::move(description), priorityFile);
}

void CDownloadManager::Start() { impl_->Start(); }
void CDownloadManager::Abort(bool wait) { impl_->Abort(wait); }
void CDownloadManager::SetEnableP2P(bool enable) { impl_->SetEnableP2P(enable); }
void CDownloadManager::RequestSettingsRebuild() { impl_->RequestSettingsRebuild(); }
void CDownloadManager::PauseTorrentSession() { impl_->PauseTorrentSession(); }
void CDownloadManager::Resume() { impl_->Resume(); }
std::string CDownloadManager::GetDisplayName() const { return impl_->GetDisplayName(); }
std::string CDownloadManager::GetInfoHashHex() const { return impl_->GetInfoHashHex(); }
int CDownloadManager::GetDownloadType() const { return impl_->GetDownloadType(); }
int CDownloadManager::GetAutoLaunch() const { return impl_->GetAutoLaunch(); }
std::string CDownloadManager::GetLaunchTarget() const { return impl_->GetLaunchTarget(); }
void CDownloadManager::AddAcceptedTags(const std::vector<std::string>& tags) { impl_->AddAcceptedTags(tags); }
bool CDownloadManager::HasPausedSessions() const { return impl_->HasPausedSessions(); }
void CDownloadManager::PauseSession(const std::string& name) { impl_->PauseSession(name); }
void CDownloadManager::ResumeSession(const std::string& name) { impl_->ResumeSession(name); }
bool CDownloadManager::IsEntryAccepted(std::span<const std::string> tags) const { return impl_->IsEntryAccepted(tags); }

}  // namespace Engine
