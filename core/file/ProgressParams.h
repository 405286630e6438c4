#pragma once
// The parameters of a storage-file open and of preallocation.

#include <cstdint>

namespace Quillmar::Storage {

struct ProgressParams {
    // Answers whether to go on, given the bytes done so far.
    using Callback = bool (*)(std::int64_t done, void* object);

    static constexpr std::int32_t kInitialised = 1;
    static constexpr std::int32_t kSlowPreallocationFilled = 3;
    static constexpr std::int32_t kFastPreallocationDone = 4;
    static constexpr std::int32_t kStopped = 5;  // the callback asked to stop
    static constexpr std::int32_t kDefaultChunk = 1000000;

    std::uint64_t targetSize = 0;  // the expected total length: the preallocation target
    std::int32_t status = kInitialised;
    Callback callback = nullptr;
    void* callbackObject = nullptr;
    std::int32_t chunkSize = kDefaultChunk;  // bytes per write of the slow preallocation
    bool sparse = false;

    // Back to the defaults: 0, initialised, no callback, 1000000, not sparse.
    void Init() { *this = ProgressParams{}; }
};

}  // namespace Quillmar::Storage
