#pragma once
// The process-wide storage abort flag: set once by the download manager at
// shutdown and never cleared. Storage progress callbacks answer "stop" once it
// is set, so that storage work still running on the disk thread ends early.

#include <atomic>

namespace Engine {

inline std::atomic<bool> StorageAbortFlag{false};

inline void SetStorageAbortFlag() { StorageAbortFlag.store(true); }
inline bool IsStorageAbortSet() { return StorageAbortFlag.load(); }

}  // namespace Engine
