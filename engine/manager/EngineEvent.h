#pragma once
// What the download loop reacts to, as plain data: the torrent library's
// alerts translated, and the events our own components (tracker client,
// direct web seeds) report through the engine event queue.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <variant>

namespace Engine::Events {

// Torrent states are the library's numbers (1 checking files, 3 downloading,
// 7 checking resume data, ...).
struct StateChanged {
    int previous = 0;
    int current = 0;
};
// statusCode: the HTTP status; 200 for a "failure reason" reply (the reason is
// the message); -1 when the tracker could not be reached.
struct TrackerError {
    int statusCode = 0;
    std::string message;
    // Another of our listen sockets has announced to the same tracker with
    // success: this failure is one interface's, not the tracker's.
    bool reachedFromAnotherSocket = false;
};
struct TrackerWarning {
    std::string message;
};
struct TrackerReply {
    std::string url;
};
struct TorrentFinished {};
struct PieceFinished {
    std::int32_t piece = 0;
};
struct WebSeedError {
    std::string url;
    std::string message;
};
// reportedError: the engine error number the file error is reported as, 0
// when it is only logged.
struct FileError {
    std::string message;
    int reportedError = 0;
};
struct ExternalAddress {
    std::string address;
};
struct ListenFailed {};
struct PortMapError {};
// The torrent's piece priorities were handed over ("%s piece priorities
// changed.", the torrent's own alert type 1335 that the library cannot carry).
struct PiecePrioritiesChanged {
    std::string message;
};
// A priority bucket is complete ("%s priority bucket complete: %d", type 1351).
struct PriorityBucketComplete {
    int threshold = 0;
    std::string message;
};
// The ordered piece list was rebuilt; boundarySize is the number of priority
// boundaries it had.
struct PiecesRebuilt {
    std::size_t boundarySize = 0;
};

}  // namespace Engine::Events

namespace Engine {

using EngineEvent =
    std::variant<Events::StateChanged, Events::TrackerError, Events::TrackerWarning, Events::TrackerReply,
                 Events::TorrentFinished, Events::PieceFinished, Events::WebSeedError, Events::FileError,
                 Events::ExternalAddress, Events::ListenFailed, Events::PortMapError, Events::PiecePrioritiesChanged,
                 Events::PriorityBucketComplete, Events::PiecesRebuilt>;

// Events from our own components, pushed from any thread and drained by the
// download loop after the library's alerts.
class EngineEventQueue {
public:
    void Push(EngineEvent event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    std::deque<EngineEvent> Drain() {
        std::lock_guard lock(mutex_);
        return std::exchange(events_, {});
    }

private:
    std::mutex mutex_;
    std::deque<EngineEvent> events_;
};

}  // namespace Engine
