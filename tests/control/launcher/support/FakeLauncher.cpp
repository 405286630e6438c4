/*
 * Plays the launcher's side of one connection on a thread of its own. The constructor listens
 * before it returns, so a client can connect at once, and the thread then accepts and runs the
 * script. Receive reads a length-prefixed record and its payload through ReadExact and adds
 * complete messages to a locked list that the test thread can copy. The waits for a client, for
 * data and in Hold run in short slices that look at the stop flag, which lets the destructor join
 * the thread.
 */
#include "tests/control/launcher/support/FakeLauncher.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace CommChannel::Testing {

using Clock = std::chrono::steady_clock;

FakeLauncher::FakeLauncher(Script script, int receiveBuffer) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error("socket");
    // Set on the listener because accepted sockets inherit it; setting it after the accept could
    // come too late to limit the window.
    if (receiveBuffer > 0) ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in the address is zero, so bind lets the system choose one and getsockname reads
    // back which.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("listen");
    port_ = ntohs(address.sin_port);
    // Started last, once the listener and port are in place, because the thread uses the members
    // straight away.
    thread_ = std::thread([this, script = std::move(script)] {
        pollfd ready{listener_, POLLIN, 0};
        while (!stopping_.load()) {
            if (::poll(&ready, 1, 20) > 0) break;
        }
        if (stopping_.load()) return;
        connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection_ >= 0 && script) script(*this);
    });
}

FakeLauncher::~FakeLauncher() {
    // The order matters: the flag ends the waits, the join makes sure the script has finished, and
    // only then are the sockets it used closed.
    stopping_.store(true);
    if (thread_.joinable()) thread_.join();
    if (connection_ >= 0) ::close(connection_);
    ::close(listener_);
}

// Fills the whole buffer or returns false on the deadline, a stop, an error or the end of the
// stream. Bytes already taken are not put back, so a failed read leaves the stream in the middle
// of a block.
bool FakeLauncher::ReadExact(void* buffer, std::size_t size, Clock::time_point deadline) {
    auto* at = static_cast<char*>(buffer);
    while (size > 0) {
        if (connection_ < 0 || stopping_.load()) return false;
        pollfd ready{connection_, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        // Waits at most 20 ms at a time, or the time left if that is shorter, then checks the stop
        // flag and deadline again.
        if (::poll(&ready, 1, static_cast<int>(std::min<long>(left, 20))) <= 0) continue;
        const ssize_t got = ::recv(connection_, at, size, 0);
        if (got <= 0) return false;
        at += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// One deadline covers all parts of the message. The first block must be exactly one record long,
// and the second must repeat the payload length the record announced; a length of zero means there
// is no second block.
bool FakeLauncher::Receive(ChannelMessage& out, std::chrono::milliseconds wait) {
    const Clock::time_point deadline = Clock::now() + wait;
    std::uint8_t prefix[kBlockLengthSize];
    Record record{};
    std::uint32_t payloadLength = 0;
    if (!ReadExact(prefix, sizeof prefix, deadline) || DecodeBlockLength(prefix) != kRecordSize ||
        !ReadExact(record.data(), record.size(), deadline) || !DecodeRecord(record, out, payloadLength))
        return false;
    if (payloadLength != 0) {
        if (!ReadExact(prefix, sizeof prefix, deadline) || DecodeBlockLength(prefix) != payloadLength) return false;
        out.payload.resize(payloadLength);
        if (!ReadExact(out.payload.data(), payloadLength, deadline)) return false;
    }
    std::lock_guard lock(mutex_);
    received_.push_back(out);
    return true;
}

// Returns false without answering if the first message is not a handshake. The handshake still
// counts in Received.
bool FakeLauncher::AnswerHandshake(std::uint16_t answerType) {
    ChannelMessage hello;
    if (!Receive(hello) || hello.type != CC_MSG_HANDSHAKE) return false;
    ChannelMessage answer;
    answer.type = answerType;
    Send(answer);
    return true;
}

bool FakeLauncher::AnswerNextRequest(std::int32_t status, ChannelMessage* request) {
    ChannelMessage asked;
    if (!Receive(asked)) return false;
    if (request) *request = asked;
    ChannelMessage reply;
    reply.type = CC_MSG_REPLY;
    reply.flags = kFlagIsReply;
    // The channel finds the waiting request by this id.
    reply.requestId = asked.requestId;
    reply.args[0] = status;
    Send(reply);
    return true;
}

// The encoded string is a temporary that lives until the call ends, so the view passed on stays
// valid.
void FakeLauncher::Send(const ChannelMessage& message) { SendRaw(EncodeFrames(message)); }

void FakeLauncher::SendRaw(std::string_view bytes) {
    while (!bytes.empty() && connection_ >= 0) {
        // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error instead of a SIGPIPE that would end the test program.
        const ssize_t sent = ::send(connection_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

void FakeLauncher::CloseConnection() {
    if (connection_ >= 0) ::close(connection_);
    // Marks the socket as gone, so later reads and sends stop and the destructor does not close it
    // twice.
    connection_ = -1;
}

// Reads nothing meanwhile, so whatever the client sends piles up in the socket buffers.
void FakeLauncher::Hold() {
    while (!stopping_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

std::vector<ChannelMessage> FakeLauncher::Received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

bool FakeLauncher::WaitForReceived(std::size_t count, std::chrono::milliseconds wait) const {
    const Clock::time_point deadline = Clock::now() + wait;
    while (Clock::now() < deadline) {
        if (Received().size() >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // A last look after the deadline catches a message that arrived during the final sleep.
    return Received().size() >= count;
}

}  // namespace CommChannel::Testing
