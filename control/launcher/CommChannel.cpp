/*
 * Runs the client's connection to the launcher: connect, handshake, then a reader thread that
 * receives while other threads send. A request takes a slot in the pending table, and the slot's
 * index plus one travels as its request id, so the reader finds the slot straight from the reply.
 * Senders hold mutex_ while they write and give it up only while waiting on replyArrived_, which
 * the reader signals after a reply or a lost connection. Closing sets closing_, wakes the waiting
 * senders, waits for the reader and only then closes the socket.
 */
#include "control/launcher/CommChannel.h"

#include "core/net/Net.h"
#include "core/thread/Thread.h"

#include <sys/socket.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <new>
#include <thread>
#include <utility>

namespace CommChannel {
namespace {

using Clock = std::chrono::steady_clock;
using Quillmar::Net::Socket;

// Longer host names are cut to this length, not refused.
constexpr std::size_t kMaxHostLength = 99;

// Waits until the socket is readable (or writable) for at most the time.
bool WaitReady(Socket socket, bool forWriting, std::chrono::microseconds wait) {
    if (socket < 0) return false;
    // The set is a list that ends with kInvalidSocket.
    Socket set[2] = {socket, Quillmar::Net::kInvalidSocket};
    return forWriting ? Quillmar::Net::Select(nullptr, set, wait.count())
                      : Quillmar::Net::Select(set, nullptr, wait.count());
}

// Never negative: a deadline that has passed, or is less than a microsecond away, gives 0, which
// SendBytes takes as time run out.
std::chrono::microseconds Remaining(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    return left.count() > 0 ? left : std::chrono::microseconds(0);
}

}  // namespace

// These ids stay above kMaxRequestId, so they cannot be mistaken for a table slot: 50001 is
// followed by 50002, and 2147483647 by 50001.
std::int32_t NextNoReplyId(std::int32_t last) { return last >= INT32_MAX ? kFirstNoReplyId : last + 1; }

CCommChannel::CCommChannel(int mode, ChannelOptions options)
    : mode_(mode), options_(options), table_(kTableSize), lastNoReplyId_(options.lastNoReplyId) {}

CCommChannel::~CCommChannel() {
    // Comes first because the reader thread uses this object and must have ended before the hooks
    // and members go.
    Close();
    readFailureHook_.Destroy();
    sendFailureHook_.Destroy();
}

// The reader calls the callback without a lock, so it must not be replaced while a connection is
// up.
void CCommChannel::SetMessageCallback(MessageCallback callback) { messageCallback_ = std::move(callback); }

std::size_t CCommChannel::PendingCount() const {
    std::lock_guard lock(mutex_);
    return pendingCount_;
}

bool CCommChannel::IsConnected(int) const {
    std::lock_guard lock(mutex_);
    return connectedSocket_ != -1;
}

// --- Connecting

int CCommChannel::Connect(std::uint16_t port, std::string_view host) {
    if (host.empty()) {
        Fail(kStateNoHost);
        return -1;
    }
    if (!messageCallback_) {
        Fail(kStateNoCallback);
        return -1;
    }
    host_ = std::string(host.substr(0, kMaxHostLength));
    port_ = port;

    // Held through connecting and the handshake, so Send, IsConnected and Close on other threads
    // wait until the attempt is over.
    std::unique_lock lock(mutex_);
    int socket = ConnectTransport(host_, port_);
    if (socket < 0) {
        Fail(kStateConnectFailed);
        return -1;
    }
    if (!Handshake(socket)) {
        Quillmar::Net::CloseSocket(socket, false);
        // Handshake has just recorded which half failed. The hook is picked by that state and
        // fired without the lock, so that it can call back into the channel.
        const ChannelState failed = State();
        lock.unlock();
        (failed == kStateSendFailed ? sendFailureHook_ : readFailureHook_).Fire(failed);
        return -1;
    }
    // Cleared before the reader starts, since its loop ends at once when the flag is set, as it is
    // after an earlier Close.
    closing_.store(false);
    connectedSocket_ = socket;
    reader_ = Quillmar::Thread::Create("XQcc Read Thread", [this, socket] { return ReaderMain(socket); });
    if (!reader_) {
        Quillmar::Net::CloseSocket(connectedSocket_, false);
        Fail(kStateConnectFailed);
        return -1;
    }
    return 0;
}

// Tries again until the next pause would pass connectTimeout. With the defaults, a port that
// refuses at once is tried about every 500 ms, and no pause begins later than 4.5 s after the
// first attempt. Returns the open socket, or -1 when the host does not resolve or time runs out.
int CCommChannel::ConnectTransport(const std::string& host, std::uint16_t port) {
    Quillmar::Net::SocketAddress address{};
    if (!Quillmar::Net::ResolveHostAddress(host.c_str(), address)) return -1;
    address.sin_port = htons(port);
    const Clock::time_point first = Clock::now();
    for (;;) {
        Socket socket = Quillmar::Net::kInvalidSocket;
        if (Quillmar::Net::Connect(address, socket, Quillmar::Net::kKeepBufferSize, Quillmar::Net::kKeepBufferSize,
                                   false)) {
            return socket;
        }
        if (socket != Quillmar::Net::kInvalidSocket) {
            // In progress: wait for the outcome, then look at the pending error.
            if (WaitReady(socket, true, options_.connectTimeout)) {
                int error = 0;
                socklen_t length = sizeof error;
                // SO_ERROR holds the result of a connect that was in progress; a socket also turns
                // writable when the connect failed. The test further down relies on CloseSocket
                // setting the variable back to kInvalidSocket.
                if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
                    Quillmar::Net::CloseSocket(socket, false);
            }
            // A socket still open counts as connected; the handshake finds out.
            if (socket != Quillmar::Net::kInvalidSocket) return socket;
        }
        if (Clock::now() - first + options_.connectRetryPause > options_.connectTimeout) return -1;
        std::this_thread::sleep_for(options_.connectRetryPause);
    }
}

// Sends a record of type CC_MSG_HANDSHAKE and expects one of type 0 back. It reads the socket
// directly, which works because the reader thread does not exist yet.
bool CCommChannel::Handshake(int socket) {
    ChannelMessage hello;
    hello.type = CC_MSG_HANDSHAKE;
    if (!SendBytes(socket, EncodeFrames(hello))) {
        Fail(kStateSendFailed);
        return false;
    }
    Record answer{};
    ChannelMessage decoded;
    std::uint32_t payloadLength = 0;
    if (!ReceiveBlock(socket, answer.data(), answer.size()) || !DecodeRecord(answer, decoded, payloadLength) ||
        decoded.type != 0) {
        Fail(kStateReadFailed);
        return false;
    }
    return true;
}

// --- Sending

int CCommChannel::Send(ChannelMessage& message, CompletionCallback completion, ChannelMessage* reply, int connection) {
    std::unique_lock lock(mutex_);
    SweepExpired(Clock::now());
    int socket = connection;
    if (connection == -1) {
        if (mode_ == kModeServer) {
            Fail(kStateNoConnection);
            return -1;
        }
        socket = connectedSocket_;
    }
    message.byteOrder = ByteOrderFlag;

    ReplyWaiter waiter{reply, false};
    std::int32_t id = 0;
    if (reply || completion) {
        message.flags |= kFlagWantsReply;
        // Emptied up front because a channel that closes during the wait also returns 0; the
        // caller tells the two apart by the reply's type, which is then still 0.
        if (reply) *reply = ChannelMessage{};
        id = RegisterRequest(std::move(completion), reply ? &waiter : nullptr, socket);
        if (id == 0) {
            Fail(kStateTableFull);
            return -1;
        }
        message.requestId = id;
    } else if (!message.IsReply()) {
        // A message flagged as a reply skips this and keeps the request id its caller set, by
        // which the peer matches it.
        lastNoReplyId_ = NextNoReplyId(lastNoReplyId_);
        message.requestId = lastNoReplyId_;
    }

    if (!SendBytes(socket, EncodeFrames(message))) {
        // The request never went out: its slot must not wait for an answer.
        if (id != 0 && table_[id - 1].id == id) FreeSlot(table_[id - 1]);
        Fail(kStateSendFailed);
        // Fired without the lock, as mutex_ is not recursive and a hook that asked IsConnected
        // would block on it.
        lock.unlock();
        sendFailureHook_.Fire(kStateSendFailed);
        return -1;
    }
    if (!reply) return 0;
    return WaitForReply(lock, id, waiter);
}

int CCommChannel::WaitForReply(std::unique_lock<std::mutex>& lock, std::int32_t id, ReplyWaiter& waiter) {
    // The reference stays valid while the lock is released in the wait, because table_ keeps the
    // size it got in the constructor.
    PendingRequest& slot = table_[id - 1];
    const Clock::time_point expires = slot.start + slot.expiry;
    for (;;) {
        // Tested before closing and expiry, so a reply that arrived just ahead of either still
        // counts.
        if (waiter.answered) return 0;
        // The slot is released only while it still belongs to this request, so one handed to
        // another sender is left alone.
        const bool ours = slot.id == id && slot.waiter == &waiter;
        if (closing_.load()) {
            // The reply buffer keeps its zeros.
            if (ours) FreeSlot(slot);
            return 0;
        }
        const Clock::time_point now = Clock::now();
        if (!ours || now > expires || connectedSocket_ == -1) {
            if (ours) FreeSlot(slot);
            Fail(kStateNoReply);
            return -1;
        }
        // Releases mutex_ so the reader can deliver the reply. The extra millisecond makes the
        // wake-up fall after the expiry, since the test above needs now to be greater than
        // expires.
        replyArrived_.wait_until(lock, std::min(now + options_.replyCheck, expires + std::chrono::milliseconds(1)));
    }
}

// --- The pending table (under mutex_)

std::int32_t CCommChannel::RegisterRequest(CompletionCallback completion, ReplyWaiter* waiter, int socket) {
    // Refuses a full table without walking its 50000 slots; Send has swept the expired ones just
    // before.
    if (pendingCount_ >= table_.size()) return 0;
    std::int32_t id = FindFreeSlot();
    while (id == 0 && SweepExpired(Clock::now())) id = FindFreeSlot();
    if (id == 0) return 0;
    PendingRequest& slot = table_[id - 1];
    slot.completion = std::move(completion);
    slot.waiter = waiter;
    slot.id = id;
    slot.socket = socket;
    slot.start = Clock::now();
    slot.expiry = options_.replyExpiry;
    // Kept as the earliest possible expiry. Freeing a slot does not move it, so it may be too
    // early, which costs one needless sweep, but not too late.
    nextSweep_ = std::min(nextSweep_, slot.start + slot.expiry);
    ++pendingCount_;
    return id;
}

// Starts after the last slot handed out, so a freed id is not reused at once and a late reply is
// less likely to hit a new request. From index 49999 it gives id 50000, and the next search begins
// at 0.
std::int32_t CCommChannel::FindFreeSlot() {
    const std::size_t size = table_.size();
    for (std::size_t n = 0; n < size; ++n) {
        const std::size_t index = (nextSearch_ + n) % size;
        if (table_[index].id == 0) {
            nextSearch_ = (index + 1) % size;
            return static_cast<std::int32_t>(index + 1);
        }
    }
    return 0;
}

// Frees expired requests that have no waiting sender; their completion callbacks are dropped
// without a call. With the default 10 s expiry and requests started at 0 s and 4 s, a sweep at 11
// s frees the first and sets the next sweep to 14 s. Returns true only when a slot was freed,
// which ends the retry loop in RegisterRequest.
bool CCommChannel::SweepExpired(Clock::time_point now) {
    if (pendingCount_ == 0 || now <= nextSweep_) return false;
    bool freed = false;
    nextSweep_ = Clock::time_point::max();
    for (PendingRequest& slot : table_) {
        if (slot.id == 0) continue;
        // A request whose sender waits is freed by that sender, which then
        // tells its caller the request expired.
        if (!slot.waiter && now - slot.start > slot.expiry) {
            FreeSlot(slot);
            freed = true;
        } else {
            nextSweep_ = std::min(nextSweep_, slot.start + slot.expiry);
        }
    }
    return freed;
}

// Must be called once per used slot, since it lowers pendingCount_ unconditionally. It also
// destroys the completion callback, so Dispatch moves that out first.
void CCommChannel::FreeSlot(PendingRequest& slot) {
    slot = PendingRequest{};
    --pendingCount_;
}

// --- Reading

int CCommChannel::ReaderMain(int socket) {
    bool failed = false;
    while (!closing_.load()) {
        // A timeout is no failure here: an idle connection just goes round to look at closing_
        // again.
        if (!WaitReady(socket, false, options_.readerWait)) continue;
        ChannelMessage message;
        if (!ReceiveMessage(socket, message)) {
            failed = true;
            break;
        }
        message.connection = socket;
        Dispatch(message);
    }
    if (!failed) return 0;  // closing: Close closes the socket
    {
        std::lock_guard lock(mutex_);
        // Cleared under the same lock as the close, so no sender can pick up a descriptor number
        // the system may already have given to something else.
        if (connectedSocket_ == socket) connectedSocket_ = -1;
        Quillmar::Net::CloseSocket(socket, false);
    }
    // Senders still waiting now find connectedSocket_ at -1 and fail with kStateNoReply instead of
    // sitting out their expiry.
    replyArrived_.notify_all();
    return -1;
}

// Matches by request id alone; type and reply flag are not looked at. A reply whose slot has been
// freed in the meantime goes to the message callback like any other message.
void CCommChannel::Dispatch(ChannelMessage& message) {
    if (message.requestId >= 1 && message.requestId <= kMaxRequestId) {
        CompletionCallback completion;
        bool completed = false;
        {
            // The copy into the sender's buffer and the release of the slot
            // happen under the lock, so a sender that gives up meanwhile
            // never has its buffer written after it returned.
            std::lock_guard lock(mutex_);
            PendingRequest& slot = table_[message.requestId - 1];
            if (slot.id == message.requestId) {
                if (slot.waiter) {
                    *slot.waiter->reply = message;
                    slot.waiter->answered = true;
                }
                completion = std::move(slot.completion);
                FreeSlot(slot);
                completed = true;
            }
        }
        if (completed) {
            replyArrived_.notify_all();
            // Runs without the lock, so the callback may send on the channel.
            if (completion) completion(message);
            return;
        }
    }
    if (messageCallback_) messageCallback_(message);
}

// On false the reader gives up the connection, because after a bad length or a partial block it no
// longer knows where the next block starts.
bool CCommChannel::ReceiveMessage(int socket, ChannelMessage& message) {
    Record record{};
    std::uint32_t payloadLength = 0;
    if (!ReceiveBlock(socket, record.data(), record.size()) || !DecodeRecord(record, message, payloadLength)) {
        Fail(kStateReadFailed);
        return false;
    }
    if (payloadLength == 0) return true;
    if (payloadLength > kMaxPayloadLength) {
        Fail(kStateReadFailed);
        return false;
    }
    try {
        message.payload.resize(payloadLength);
    } catch (const std::bad_alloc&) {
        Fail(kStateNoMemory);
        return false;
    }
    // The payload's own prefix must repeat the length given in the record: for 5 bytes, 05 00 00
    // 00 and then the data.
    if (!ReceiveBlock(socket, reinterpret_cast<std::uint8_t*>(message.payload.data()), payloadLength)) {
        Fail(kStateReadFailed);
        return false;
    }
    return true;
}

// --- Transport

bool CCommChannel::SendBytes(int socket, std::string_view bytes) {
    if (socket < 0) return false;
    // One deadline covers the whole message, however many partial sends it takes.
    const Clock::time_point deadline = Clock::now() + options_.sendDeadline;
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a vanished peer into an error instead of a SIGPIPE that could end the
        // process; MSG_DONTWAIT leaves the waiting to the deadline below.
        const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        const auto left = Remaining(deadline);
        if (left.count() == 0 || !WaitReady(socket, true, left)) return false;
    }
    return true;
}

bool CCommChannel::ReceiveExact(int socket, std::uint8_t* buffer, std::size_t size) {
    int emptyReceives = 0;
    while (size > 0) {
        // The wait starts afresh for each piece, so it limits the silence between pieces and not
        // the time for the whole block.
        if (!WaitReady(socket, false, options_.receiveWait)) return false;
        const ssize_t got = ::recv(socket, buffer, size, MSG_DONTWAIT);
        if (got > 0) {
            buffer += got;
            size -= static_cast<std::size_t>(got);
            continue;
        }
        if (got < 0) {
            if ((errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) && !closing_.load()) continue;
            return false;
        }
        // With 3 retries, three empty receives are each followed by a pause and the fourth fails,
        // so a peer that closed its end is noticed after about 3 s.
        if (++emptyReceives > options_.emptyReceiveRetries || closing_.load()) return false;
        std::this_thread::sleep_for(options_.emptyReceivePause);
    }
    return true;
}

bool CCommChannel::ReceiveBlock(int socket, std::uint8_t* buffer, std::size_t expected) {
    std::uint8_t prefix[kBlockLengthSize];
    if (!ReceiveExact(socket, prefix, sizeof prefix)) return false;
    if (DecodeBlockLength(std::span<const std::uint8_t, kBlockLengthSize>(prefix)) != expected) return false;
    return ReceiveExact(socket, buffer, expected);
}

// --- Closing

void CCommChannel::Close() {
    std::lock_guard closeLock(closeMutex_);
    {
        std::lock_guard lock(mutex_);
        // Set under mutex_, or a sender that had just tested the flag could begin its wait after
        // the notify and miss it.
        closing_.store(true);
    }
    replyArrived_.notify_all();
    if (reader_) {
        // Waited for without mutex_, which the reader needs to finish a dispatch. Close must not
        // be called from a callback on the reader thread, as it would wait for itself.
        reader_.Wait();
        reader_.Reset();
    }
    std::lock_guard lock(mutex_);
    Quillmar::Net::CloseSocket(connectedSocket_, false);
}

}  // namespace CommChannel
