#pragma once
// How long storage work asks whether to go on: journal reading, streaming
// opens and merges check it between steps and stop when it answers false.

#include "engine/api/StorageAbortFlag.h"

#include <atomic>
#include <cstdint>

namespace Quillmar::Torrent::Rasterbar {

class ProgressCallback {
public:
    virtual ~ProgressCallback() = default;
    // True: go on.
    virtual bool Continue() = 0;
    virtual bool ContinueWithProgress(std::int64_t done, std::int64_t total) = 0;
};

// Answers "go on" while the storage abort flag is clear; the counts are
// ignored. The flag is read without a lock: a late read only delays the stop
// by one check.
class QlmStorageProgressCallback final : public ProgressCallback {
public:
    explicit QlmStorageProgressCallback(const std::atomic<bool>* abortFlag = &::Engine::StorageAbortFlag)
        : abortFlag_(abortFlag) {}

    bool Continue() override { return !abortFlag_->load(std::memory_order_relaxed); }
    bool ContinueWithProgress(std::int64_t, std::int64_t) override { return Continue(); }

private:
    const std::atomic<bool>* abortFlag_;
};

}  // namespace Quillmar::Torrent::Rasterbar
