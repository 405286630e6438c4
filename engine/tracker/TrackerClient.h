#pragma once
// Our own tracker client for one torrent. A thread of its own announces to
// the torrent's trackers (HTTP, HTTPS and UDP), one at a time in list order:
// the one that answered last is used until it fails, then the next is tried
// at once; when every one failed, the round is tried again after a growing
// wait. Events: "started" until a tracker took it, "completed" once when
// asked to, "stopped" when the client stops. Every announce's outcome goes
// to the caller's handler, on the client's thread.

#include "engine/tracker/AnnounceOutcome.h"
#include "engine/tracker/AnnounceRequest.h"
#include "engine/tracker/UdpAnnounce.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Quillmar::Engine {

class TrackerClient {
public:
    // The torrent's transfer figures at the time of an announce.
    struct Figures {
        std::int64_t uploaded = 0;
        std::int64_t downloaded = 0;  // direct-seed payload included
        std::int64_t left = 0;
        std::int64_t corrupt = 0;
        std::int64_t redundant = 0;
        std::int64_t direct = 0;
    };

    struct Options {
        std::vector<std::string> trackers;
        std::array<char, 20> infoHash{};
        // Our peer id prefix (8 characters); the rest is random.
        std::string peerIdPrefix;
        std::string userAgent;
        int numWant = 200;
        bool supportCrypto = true;
        std::function<Figures()> figures;
        std::function<int()> listenPort;
        std::function<void(const AnnounceOutcome&)> onOutcome;
        // Longest wait for an HTTP answer.
        std::chrono::milliseconds httpTimeout{30000};
        UdpTiming udp;
        // Waits after a round in which every tracker failed: the first,
        // doubled after each further failed round up to the last.
        std::chrono::milliseconds firstRetry{5000};
        std::chrono::milliseconds longestRetry{60000};
    };

    explicit TrackerClient(Options options);
    // Ends the thread without a "stopped" announce.
    ~TrackerClient();
    TrackerClient(const TrackerClient&) = delete;
    TrackerClient& operator=(const TrackerClient&) = delete;

    // The first announce ("started") goes out at once.
    void Start();
    // The download is complete: "completed" goes out now, once, unless the
    // torrent was already complete when it started.
    void Completed();
    // Announces "stopped" (waiting at most `wait` for it) when a tracker took
    // "started", then ends the thread.
    void Stop(std::chrono::milliseconds wait);
    // Ends the thread at once, announcing nothing more.
    void Halt();

    const std::array<char, 20>& PeerId() const { return peerId_; }

private:
    using Clock = std::chrono::steady_clock;

    void Loop();
    // One round: the trackers in turn from the current one until one answers.
    bool AnnounceRound(AnnounceEvent event, std::chrono::milliseconds httpTimeout, const std::atomic<bool>& cancel);
    AnnounceOutcome AnnounceTo(std::size_t tracker, AnnounceEvent event, std::chrono::milliseconds httpTimeout,
                               const std::atomic<bool>& cancel);

    const Options options_;
    std::array<char, 20> peerId_{};
    std::uint32_t key_ = 0;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
    bool started_ = false;
    bool completedAsked_ = false;
    bool stopping_ = false;
    std::chrono::milliseconds stopWait_{0};
    // Ends a running announce: set by Stop and Halt.
    std::atomic<bool> cancel_{false};
    std::atomic<bool> neverCancel_{false};

    // Used by the client's thread only.
    bool startedSent_ = false;
    bool completedSent_ = false;
    bool completeAtStart_ = false;
    std::size_t current_ = 0;
    std::string trackerId_;
    std::vector<UdpConnection> udpConnections_;
    Clock::time_point nextAnnounce_{};
    std::chrono::milliseconds retry_{0};
};

}  // namespace Quillmar::Engine
