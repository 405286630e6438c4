#pragma once
// The record the download thread fills once a second and hands to the window,
// the agent reporter and the launcher.

#include "common/status/DownloadConditions.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Download {

// Download states; their names are keys of the localized string table.
enum DownloadState : std::int32_t {
    kStateNone = -1,
    kStateInitializing = 0,
    kStateInitializing2 = 1,
    kStateCheckingExisting = 2,
    kStateDownloading = 3,
    kStateDownloadComplete = 4,
    kStateFailed = 5,
};
const char* DownloadStateName(std::int32_t state);

// Status text slots.
enum StatusTextSlot : std::int32_t {
    kTextPeerIdInfo = 0,
    kTextInfoHashInfo = 1,
    kTextPublicAddressInfo = 2,
    kTextLocalAddressInfo = 3,
    kTextCompletedInfo = 4,
    kTextUploadedInfo = 5,
    kTextDownloadedInfo = 6,
    kTextUploadRateInfo = 7,
    kTextDownloadRateInfo = 8,
    kTextDownloadSpeed = 9,
    kTextSavePath = 10,
    kTextTorrentName = 12,
};

using PeerRow = std::array<std::string, 15>;

class DownloadStatus {
public:
    // Reading a slot that was never set creates it empty.
    const std::string& GetText(std::int32_t slot) { return texts_[slot]; }
    void SetText(std::int32_t slot, std::string text) { texts_[slot] = std::move(text); }
    const std::map<std::int32_t, std::string>& Texts() const { return texts_; }

    void AddEntry(PeerRow row) { peerRows_.push_back(std::move(row)); }
    const std::vector<PeerRow>& GetPeerRows() const { return peerRows_; }
    std::vector<std::int32_t>& GetFinishedPieces() { return finishedPieces_; }
    const std::vector<std::int32_t>& GetFinishedPieces() const { return finishedPieces_; }
    std::vector<std::int32_t>& GetConditionCodes() { return conditionCodes_; }
    const std::vector<std::int32_t>& GetConditionCodes() const { return conditionCodes_; }

    std::int32_t GetPieceCount() const { return pieceCount_; }
    void SetPieceCount(std::int32_t count) { pieceCount_ = count; }
    std::int64_t GetTotalBytes() const { return totalBytes_; }
    void SetTotalBytes(std::int64_t bytes) { totalBytes_ = bytes; }
    std::int64_t GetDownloadedBytes() const { return downloadedBytes_; }
    void SetDownloadedBytes(std::int64_t bytes) { downloadedBytes_ = bytes; }
    std::int64_t GetDoneBytes() const { return doneBytes_; }
    void SetDoneBytes(std::int64_t bytes) { doneBytes_ = bytes; }
    std::int64_t GetUploadedBytes() const { return uploadedBytes_; }
    void SetUploadedBytes(std::int64_t bytes) { uploadedBytes_ = bytes; }
    // Total minus done, as computed (negative when done exceeds total).
    std::int64_t GetRemainingBytes() const { return totalBytes_ - doneBytes_; }
    // Done divided by total; 0 when the total is 0.
    double GetFractionDone() const;
    // Progress in thousandths, computed in integers and clamped to 0..1000.
    std::int32_t GetPermilleDone() const;

    std::int32_t GetDownloadRate() const { return downloadRate_; }
    void SetDownloadRate(std::int32_t rate) { downloadRate_ = rate; }
    std::int32_t GetStateCode() const { return stateCode_; }
    void SetStateCode(std::int32_t state) { stateCode_ = state; }
    DownloadConditions& GetConditions() { return conditions_; }
    const DownloadConditions& GetConditions() const { return conditions_; }

private:
    std::map<std::int32_t, std::string> texts_;
    std::vector<std::int32_t> conditionCodes_;
    std::vector<PeerRow> peerRows_;
    std::vector<std::int32_t> finishedPieces_;
    std::int32_t pieceCount_ = 0;
    std::int64_t totalBytes_ = 0;
    std::int64_t downloadedBytes_ = 0;
    std::int64_t doneBytes_ = 0;
    std::int64_t uploadedBytes_ = 0;
    std::int32_t stateCode_ = kStateNone;
    std::int32_t downloadRate_ = 0;
    DownloadConditions conditions_;
};

// Owns at most one status record.
class DownloadStatusHolder {
public:
    void Create() { record_ = std::make_unique<DownloadStatus>(); }
    void Destroy() { record_.reset(); }
    // Takes ownership of another record; the previous one is destroyed.
    void Replace(std::unique_ptr<DownloadStatus> record) { record_ = std::move(record); }
    // Gives this holder a fresh empty record and returns the filled one.
    std::unique_ptr<DownloadStatus> TakeAndRenew();

    DownloadStatus* Get() { return record_.get(); }
    const DownloadStatus* Get() const { return record_.get(); }
    explicit operator bool() const { return record_ != nullptr; }

private:
    std::unique_ptr<DownloadStatus> record_;
};

}  // namespace Download
