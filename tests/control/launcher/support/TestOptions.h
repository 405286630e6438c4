/*
 * Gives the channel tests one set of short time-outs and a polling wait for results that arrive on
 * other threads. Tests compare measured times with these values, so changing one can shift their
 * bounds.
 */
#pragma once
// Channel time constants short enough for tests, and a bounded wait.

#include "control/launcher/CommChannel.h"

#include <chrono>
#include <functional>
#include <thread>

namespace CommChannel::Testing {

inline ChannelOptions FastOptions() {
    using namespace std::chrono_literals;
    ChannelOptions options;
    options.replyExpiry = 300ms;
    options.connectTimeout = 400ms;
    options.connectRetryPause = 50ms;
    options.receiveWait = 500ms;
    options.emptyReceivePause = 10ms;
    options.readerWait = 20ms;
    options.replyCheck = 20ms;
    options.sendDeadline = 300ms;
    return options;
}

// Checks before it sleeps, so a condition that already holds returns at once.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds wait = std::chrono::seconds(3)) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace CommChannel::Testing
