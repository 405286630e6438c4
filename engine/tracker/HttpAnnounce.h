#pragma once
// One announce over HTTP(S) on the core HTTP client: a GET of the announce
// address, straight to the tracker (no proxy, no cookies), the reply body
// bounded and read whole.

#include "engine/tracker/AnnounceOutcome.h"

#include <atomic>
#include <chrono>
#include <string>

namespace Quillmar::Engine {

// Waits for the answer at most `timeout` in all, and ends early (Cancelled)
// once `cancel` turns true.
AnnounceOutcome HttpAnnounce(const std::string& announceUrl, const std::string& userAgent,
                             std::chrono::milliseconds timeout, const std::atomic<bool>& cancel);

}  // namespace Quillmar::Engine
