/*
 * Derives progress figures and state names from a status record, and lets a holder give away its
 * filled record while staying usable.
 */
#include "common/status/DownloadStatus.h"

namespace Download {

const char* DownloadStateName(std::int32_t state) {
    switch (state) {
    case kStateInitializing:
    case kStateInitializing2: return "Initializing";
    case kStateCheckingExisting: return "CheckingExisting";
    case kStateDownloading: return "Downloading";
    case kStateDownloadComplete: return "DownloadComplete";
    case kStateFailed: return "Failed";
    default: return "";
    }
}

double DownloadStatus::GetFractionDone() const {
    if (totalBytes_ == 0) return 0.0;
    return static_cast<double>(doneBytes_) / static_cast<double>(totalBytes_);
}

std::int32_t DownloadStatus::GetPermilleDone() const {
    if (totalBytes_ <= 0 || doneBytes_ <= 0) return 0;
    // Since done below total truncates, 1999 of 2000 bytes gives 999; 1000 appears only once done
    // reaches total.
    if (doneBytes_ >= totalBytes_) return 1000;
    // done < total here; the product is formed in 128 bits so it cannot overflow.
    return static_cast<std::int32_t>(static_cast<__int128>(doneBytes_) * 1000 / totalBytes_);
}

// The caller becomes the owner of the result, which is null if the holder was empty.
std::unique_ptr<DownloadStatus> DownloadStatusHolder::TakeAndRenew() {
    auto filled = std::move(record_);
    record_ = std::make_unique<DownloadStatus>();
    return filled;
}

}  // namespace Download
