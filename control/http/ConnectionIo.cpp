/*
 * Socket calls here never block on their own: they use MSG_DONTWAIT, and WaitForSocket does the
 * sleeping, so the deadline and stop signal also govern slow peers. ReceiveSome waits before it
 * reads, SendAll only once a send makes no progress, and FinishReply drains through ReceiveSome.
 */
#include "control/http/ConnectionIo.h"

#include "core/net/Net.h"

#include <sys/socket.h>

#include <cerrno>

namespace Agent {
namespace {

constexpr std::size_t kDrainBufferSize = 4096;
constexpr int kMostDrainReads = 16;

}  // namespace

WaitResult WaitForSocket(int socket, bool forWriting, Clock::time_point deadline, const StopSignal& stop) {
    using Quillmar::Net::kInvalidSocket;
    for (;;) {
        if (stop.IsSet()) return WaitResult::Stopped;
        // Recomputed on each pass, so repeated wake-ups cannot extend the total wait. The cast
        // truncates: less than one microsecond left counts as timed out.
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
        if (left <= 0) return WaitResult::TimedOut;
        Quillmar::Net::Socket readable[3] = {stop.Fd(), forWriting ? kInvalidSocket : socket, kInvalidSocket};
        Quillmar::Net::Socket writable[2] = {forWriting ? socket : kInvalidSocket, kInvalidSocket};
        if (!Quillmar::Net::Select(readable, forWriting ? writable : nullptr, left)) continue;
        if (readable[0] == stop.Fd() || readable[1] == stop.Fd()) return WaitResult::Stopped;
        return WaitResult::Ready;  // errors and hang-ups show in the next read or write
    }
}

ssize_t ReceiveSome(int socket, char* buffer, std::size_t size, Clock::time_point deadline, const StopSignal& stop,
                    WaitResult* wait) {
    for (;;) {
        *wait = WaitForSocket(socket, false, deadline, stop);
        if (*wait != WaitResult::Ready) return -1;
        const ssize_t received = recv(socket, buffer, size, MSG_DONTWAIT);
        if (received >= 0) return received;
        // Readiness may be gone by the time recv runs, so these codes lead to another wait. For
        // other errors *wait stays Ready, which lets a caller tell a socket failure from a timeout
        // or stop.
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    }
}

bool SendAll(int socket, std::string_view bytes, Clock::time_point deadline, const StopSignal& stop) {
    while (!bytes.empty()) {
        const ssize_t sent = send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        // An interrupted send is retried at once; a full send buffer goes on to the wait below.
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        if (WaitForSocket(socket, true, deadline, stop) != WaitResult::Ready) return false;
    }
    return true;
}

void FinishReply(int socket, Clock::time_point deadline, const StopSignal& stop) {
    shutdown(socket, SHUT_WR);
    char buffer[kDrainBufferSize];
    WaitResult wait;
    // At most 16 reads of 4096 bytes, 65536 in total, so a client that keeps sending cannot hold
    // the thread.
    for (int reads = 0; reads < kMostDrainReads; ++reads)
        if (ReceiveSome(socket, buffer, sizeof buffer, deadline, stop, &wait) <= 0) return;
}

}  // namespace Agent
