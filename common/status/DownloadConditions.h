#pragma once
// The sorted set of network and tracker condition codes the download manager
// keeps, plus the session's byte counters, copied into every status record.

#include <cstdint>
#include <vector>

namespace Download {

class DownloadConditions {
public:
    DownloadConditions() = default;

    bool Contains(std::int32_t code) const;
    // Adds a code once; codes stay ordered by severity, highest first, and
    // codes of equal severity keep the order in which they were added.
    void Add(std::int32_t code);
    void Remove(std::int32_t code);
    // 1 without codes, 3 when a severe code (8, 12, 13, 15) is present, else 2.
    int Classify() const;

    static int Severity(std::int32_t code);

    const std::vector<std::int32_t>& Codes() const { return codes_; }
    void SetSessionDownloaded(std::int64_t bytes) { sessionDownloaded_ = bytes; }
    void SetSessionUploaded(std::int64_t bytes) { sessionUploaded_ = bytes; }
    std::int64_t GetSessionDownloaded() const { return sessionDownloaded_; }
    std::int64_t GetSessionUploaded() const { return sessionUploaded_; }

private:
    std::vector<std::int32_t> codes_;
    std::int32_t reserved0_ = 0;
    std::int64_t sessionDownloaded_ = 0;
    std::int64_t reserved1_ = 0;
    std::int64_t sessionUploaded_ = 0;
    std::int64_t reserved2_ = 0;
};

// Condition codes the download manager adds and removes.
enum ConditionCode : std::int32_t {
    kConditionPortMappingFailed = 1,
    kConditionTrackerNotResponding = 2,
    kConditionListenFailed = 4,
    kConditionPeerToPeerDisabled = 6,
    kConditionDownloadExpired = 13,
    kConditionTrackerRejected = 14,
    kConditionNoInternet = 15,
};

}  // namespace Download
