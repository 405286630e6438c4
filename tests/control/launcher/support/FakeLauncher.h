#pragma once
// A scripted stand-in for the game launcher: listens on 127.0.0.1 (a port
// the system picks), accepts one connection and runs its script on its own
// thread. The script reads and writes messages with the helpers below and
// may send raw bytes to stage what a well-behaved launcher never sends.

#include "control/launcher/ChannelMessage.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace CommChannel::Testing {

class FakeLauncher {
public:
    using Script = std::function<void(FakeLauncher&)>;

    // With a small receive buffer the launcher's side fills up quickly once
    // it stops reading.
    explicit FakeLauncher(Script script, int receiveBuffer = 0);
    ~FakeLauncher();
    FakeLauncher(const FakeLauncher&) = delete;
    FakeLauncher& operator=(const FakeLauncher&) = delete;

    std::uint16_t Port() const { return port_; }

    // --- For the script, on the launcher's thread.
    // Reads one message (record and payload); false on a broken or silent
    // connection.
    bool Receive(ChannelMessage& out, std::chrono::milliseconds wait = std::chrono::seconds(5));
    // Reads the handshake and answers it with a record of the given type.
    bool AnswerHandshake(std::uint16_t answerType = 0);
    // Reads a request and answers it with a reply carrying a0 = status.
    bool AnswerNextRequest(std::int32_t status, ChannelMessage* request = nullptr);
    void Send(const ChannelMessage& message);
    void SendRaw(std::string_view bytes);
    void CloseConnection();
    // Blocks until the test ends (the fake is destroyed).
    void Hold();
    bool Stopping() const { return stopping_.load(); }

    // Every message Receive read, in order; safe from the test thread.
    std::vector<ChannelMessage> Received() const;
    // Waits until at least `count` messages were received.
    bool WaitForReceived(std::size_t count, std::chrono::milliseconds wait = std::chrono::seconds(5)) const;

private:
    bool ReadExact(void* buffer, std::size_t size, std::chrono::steady_clock::time_point deadline);

    int listener_ = -1;
    int connection_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<ChannelMessage> received_;
    std::thread thread_;
};

}  // namespace CommChannel::Testing
