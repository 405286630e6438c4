#pragma once
// A message channel over loopback TCP: fixed 52-byte records, optionally
// followed by a payload, with requests that wait for the peer's reply. One
// reader thread per connection ("XQcc Read Thread") receives every message,
// completes the request a reply answers and hands the rest to the message
// callback. Only the client side exists: the program makes one connection,
// to the game launcher.

#include "control/launcher/ChannelMessage.h"
#include "control/launcher/NotifyHook.h"
#include "core/thread/ThreadHandle.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace CommChannel {

// The last failure of a channel; nothing resets it.
enum ChannelState : int {
    kStateNone = 0,
    kStateNoReply = 1,     // the request expired or the connection went while waiting
    kStateReadFailed = 2,  // a record, a payload or the handshake answer was wrong
    kStateSendFailed = 3,
    kStateNoMemory = 4,      // no memory for a payload
    kStateNoConnection = 5,  // server mode without a connection (kept for the code's sake)
    kStateTableFull = 6,
    kStateConnectFailed = 7,
    kStateNoCallback = 8,
    kStateNoHost = 9,
};

// The channel's time constants; tests shorten them.
struct ChannelOptions {
    std::chrono::milliseconds replyExpiry{10000};
    std::chrono::microseconds connectTimeout{5'000'000};
    std::chrono::milliseconds connectRetryPause{500};
    // Each receive of a block waits this long for data.
    std::chrono::microseconds receiveWait{3'000'000};
    // After a receive of no bytes: the pause and how often it is retried.
    std::chrono::milliseconds emptyReceivePause{1000};
    int emptyReceiveRetries = 3;
    // The reader looks for the closing flag at least this often.
    std::chrono::microseconds readerWait{500'000};
    // A waiting sender looks at its request at least this often.
    std::chrono::milliseconds replyCheck{500};
    // A send that cannot get its bytes out by then fails.
    std::chrono::milliseconds sendDeadline{5000};
    // The no-reply id the first message without reply follows.
    std::int32_t lastNoReplyId = kFirstNoReplyId;
};

// The id that follows a no-reply id: one more, back to kFirstNoReplyId past
// the largest 32-bit value.
std::int32_t NextNoReplyId(std::int32_t last);

class CCommChannel {
public:
    // Called on the reader thread for every message that completes no request.
    using MessageCallback = std::function<int(const ChannelMessage& message)>;
    // Called on the reader thread with the reply of a request.
    using CompletionCallback = std::function<void(const ChannelMessage& reply)>;

    static constexpr int kModeServer = 0;
    static constexpr int kModeClient = 1;
    static constexpr std::size_t kTableSize = kMaxRequestId;

    virtual ~CCommChannel();
    CCommChannel(const CCommChannel&) = delete;
    CCommChannel& operator=(const CCommChannel&) = delete;

    // Set before connecting.
    void SetMessageCallback(MessageCallback callback);

    // Connects to the host and port, shakes hands and starts the reader.
    // 0 on success, -1 with the state code set.
    int Connect(std::uint16_t port, std::string_view host);

    // Sends the message on the connection (-1: the connected socket). With a
    // reply buffer or a completion callback it becomes a request; with a
    // reply buffer the call returns once the reply is in the buffer, the
    // request expired or the channel closes. 0, or -1 with the state code set.
    int Send(ChannelMessage& message, CompletionCallback completion, ChannelMessage* reply, int connection = -1);

    // True while the connection is up (the argument is for server mode).
    bool IsConnected(int socket = -1) const;

    NotifyHook& ReadFailureHook() { return readFailureHook_; }
    NotifyHook& SendFailureHook() { return sendFailureHook_; }

    ChannelState State() const { return state_.load(); }
    std::size_t PendingCount() const;

    // Stops the reader, wakes waiting senders and closes the socket; the
    // destructor does the same. Safe to call more than once.
    void Close();

protected:
    CCommChannel(int mode, ChannelOptions options);

private:
    using Clock = std::chrono::steady_clock;

    // What a sender that waits for its reply keeps on its stack.
    struct ReplyWaiter {
        ChannelMessage* reply = nullptr;
        bool answered = false;
    };

    struct PendingRequest {
        CompletionCallback completion;
        ReplyWaiter* waiter = nullptr;
        std::int32_t id = 0;  // 0: the slot is free
        int socket = -1;
        Clock::time_point start;
        Clock::duration expiry{};
    };

    // Under mutex_.
    std::int32_t RegisterRequest(CompletionCallback completion, ReplyWaiter* waiter, int socket);
    std::int32_t FindFreeSlot();
    bool SweepExpired(Clock::time_point now);
    void FreeSlot(PendingRequest& slot);
    int WaitForReply(std::unique_lock<std::mutex>& lock, std::int32_t id, ReplyWaiter& waiter);

    void Fail(ChannelState state) { state_.store(state); }
    int ConnectTransport(const std::string& host, std::uint16_t port);
    bool Handshake(int socket);
    int ReaderMain(int socket);
    void Dispatch(ChannelMessage& message);

    // Transport: deadline-bound sends and receives on the non-blocking socket.
    bool SendBytes(int socket, std::string_view bytes);
    bool ReceiveExact(int socket, std::uint8_t* buffer, std::size_t size);
    // A block whose length must be exactly the expected one.
    bool ReceiveBlock(int socket, std::uint8_t* buffer, std::size_t expected);
    bool ReceiveMessage(int socket, ChannelMessage& message);

    const int mode_;
    const ChannelOptions options_;

    NotifyHook readFailureHook_;
    NotifyHook sendFailureHook_;
    std::atomic<ChannelState> state_{kStateNone};
    std::atomic<bool> closing_{false};
    MessageCallback messageCallback_;

    // Guards the pending table, the connected socket and every send.
    mutable std::mutex mutex_;
    std::condition_variable replyArrived_;
    std::vector<PendingRequest> table_;
    std::size_t nextSearch_ = 0;
    std::size_t pendingCount_ = 0;
    std::int32_t lastNoReplyId_;
    // No pending request can expire before this; sends skip the sweep until then.
    Clock::time_point nextSweep_ = Clock::time_point::max();
    int connectedSocket_ = -1;

    std::string host_;
    std::uint16_t port_ = 0;
    Quillmar::ThreadHandle reader_;
    std::mutex closeMutex_;
};

// The client side of the channel, the only one the program makes.
class CClientChannel final : public CCommChannel {
public:
    explicit CClientChannel(ChannelOptions options = {}) : CCommChannel(kModeClient, options) {}
};

}  // namespace CommChannel
