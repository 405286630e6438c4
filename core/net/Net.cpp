/*
 * Wraps IPv4 TCP sockets, waiting for readiness and host lookup. Socket set-up failures put a code
 * in one process-wide variable, while errno keeps the system's reason for GetLastError; Accept,
 * Select and ResolveHost return false without storing a code. Listen and Connect both build on
 * CreateSocket and hand out a socket only at the end, so a failed call leaves kInvalidSocket
 * behind. The exception is a non-blocking Connect still in progress, which returns false together
 * with a usable socket.
 */
#include "core/net/Net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits>
#include <mutex>
#include <random>
#include <vector>

#include "core/error/ErrorCodes.h"
#include "core/net/AddressOrder.h"
#include "core/thread/Thread.h"
#include "core/time/Clock.h"

namespace Quillmar::Net {

namespace {

// Shared by all threads, so a failure on one overwrites the code of another. Relaxed order is
// enough because the value publishes no other data.
std::atomic<std::int32_t> networkError{0};

// Returns false so that callers can record the code and fail in one expression.
bool Fail(std::int32_t code) {
    networkError.store(code, std::memory_order_relaxed);
    return false;
}

// Closes a socket made by a failing operation, keeping the failure's errno.
bool CloseAndFail(Socket& socket, std::int32_t code) {
    CloseSocket(socket, false);
    return Fail(code);
}

// Writing to a connection the peer has closed raises SIGPIPE, which by default ends the process.
// Both Startup and CreateSocket call this, so sockets made without Startup are covered too.
void IgnoreBrokenPipe() {
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

bool SetBufferSize(Socket socket, int option, std::int32_t size) {
    if (size == kKeepBufferSize) return true;
    int wanted = size == 0 ? kDefaultBufferSize : size;
    int current = 0;
    socklen_t length = sizeof current;
    // A size already in force is not set again; if the query fails, the size is set anyway.
    if (getsockopt(socket, SOL_SOCKET, option, &current, &length) == 0 && current == wanted) return true;
    return setsockopt(socket, SOL_SOCKET, option, &wanted, sizeof wanted) == 0;
}

bool SetNonBlockingFlag(Socket socket, bool nonBlocking) {
    int flags = fcntl(socket, F_GETFL);
    if (flags < 0) return false;
    int changed = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return changed == flags || fcntl(socket, F_SETFL, changed) == 0;
}

// Reads a -1-ended list into the poll set: at most kMaxSelectSockets distinct
// sockets, each once. Returns the sockets taken, in their order.
std::vector<Socket> TakeList(const Socket* list) {
    std::vector<Socket> taken;
    if (!list) return taken;
    // The list 5, 7, 5, -1 yields 5, 7. Negative values other than the end mark are skipped
    // without ending the list.
    for (; *list != kInvalidSocket && taken.size() < kMaxSelectSockets; ++list) {
        if (*list < 0) continue;
        if (std::find(taken.begin(), taken.end(), *list) == taken.end()) taken.push_back(*list);
    }
    return taken;
}

void AddToPollSet(std::vector<pollfd>& set, Socket socket, short events) {
    // A socket in both lists gets one entry asking for both events, so its result is looked up in
    // a single place.
    for (pollfd& entry : set)
        if (entry.fd == socket) {
            entry.events |= events;
            return;
        }
    set.push_back(pollfd{socket, events, 0});
}

short ReadyEvents(const std::vector<pollfd>& set, Socket socket) {
    for (const pollfd& entry : set)
        if (entry.fd == socket) return entry.revents;
    return 0;
}

// Rewrites the list with the sockets whose poll result shows `ready`.
int RewriteList(Socket* list, const std::vector<Socket>& taken, const std::vector<pollfd>& set, short ready) {
    if (!list) return 0;
    int found = 0;
    for (Socket socket : taken)
        if (ReadyEvents(set, socket) & ready) list[found++] = socket;
    // `found` cannot exceed the number of sockets taken, so the end mark fits in the caller's
    // list, which held at least those sockets and one more entry.
    list[found] = kInvalidSocket;
    return found;
}

int PollTimeoutMilliseconds(std::int64_t microseconds) {
    if (microseconds <= 0) return 0;
    // Rounded up, so that a short wait is not a busy loop.
    std::int64_t milliseconds = (microseconds + 999) / 1000;
    return static_cast<int>(std::min<std::int64_t>(milliseconds, std::numeric_limits<int>::max()));
}

// One generator per thread, seeded on that thread's first use, so drawing from it needs no lock.
std::mt19937& ShuffleGenerator() {
    thread_local std::mt19937 generator{std::random_device{}()};
    return generator;
}

}  // namespace

std::int32_t GetNetworkError() { return networkError.load(std::memory_order_relaxed); }

void SetNetworkError(std::int32_t code) { networkError.store(code, std::memory_order_relaxed); }

bool Startup() {
    IgnoreBrokenPipe();
    return true;
}

bool Cleanup() { return true; }

bool CreateSocket(Socket& out, std::int32_t receiveBufferSize, std::int32_t sendBufferSize) {
    IgnoreBrokenPipe();
    out = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (out < 0) {
        out = kInvalidSocket;
        return Fail(Error::kSocketCreate);
    }
    // The sizes are hints; a refused size keeps the system's.
    SetBufferSize(out, SO_RCVBUF, receiveBufferSize);
    SetBufferSize(out, SO_SNDBUF, sendBufferSize);
    return true;
}

bool SetBlocking(Socket socket) { return SetNonBlockingFlag(socket, false) || Fail(Error::kSocketBlocking); }

bool SetNonBlocking(Socket socket) { return SetNonBlockingFlag(socket, true) || Fail(Error::kSocketNonBlocking); }

bool Listen(std::uint16_t port, Socket& out, bool reuseAddress, int backlog, std::int32_t receiveBufferSize,
            std::int32_t sendBufferSize, bool loopbackOnly) {
    // Set-up works on a local socket; `out` receives it only once it is listening, and each
    // earlier failure closes it.
    Socket socket = kInvalidSocket;
    out = kInvalidSocket;
    if (!CreateSocket(socket, receiveBufferSize, sendBufferSize)) return false;
    if (reuseAddress) {
        int on = 1;
        if (setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
            return CloseAndFail(socket, Error::kSocketReuseAddress);
    }
    // With a non-blocking listener, Accept returns false at once when no connection is waiting.
    if (!SetNonBlockingFlag(socket, true)) return CloseAndFail(socket, Error::kSocketNonBlocking);

    SocketAddress address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(loopbackOnly ? INADDR_LOOPBACK : INADDR_ANY);
    if (bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return CloseAndFail(socket, Error::kSocketBind);
    if (::listen(socket, backlog) != 0) return CloseAndFail(socket, Error::kSocketListen);
    out = socket;
    return true;
}

bool Accept(Socket listener, Socket& out, SocketAddress* peer) {
    SocketAddress address{};
    socklen_t length = sizeof address;
    Socket accepted;
    do {
        // On Linux the accepted socket does not inherit the listener's non-blocking mode, so
        // without SOCK_NONBLOCK here it starts out blocking.
        accepted = accept4(listener, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
    } while (accepted < 0 && errno == EINTR);
    if (accepted < 0) {
        out = kInvalidSocket;
        return false;
    }
    out = accepted;
    if (peer) *peer = address;
    return true;
}

// There are three outcomes: true with a connected socket, false with kInvalidSocket after a
// failure, and, for a non-blocking call, false with a valid socket while the attempt is still
// running. Callers must therefore look at `out` as well; the running case stores no network error.
bool Connect(SocketAddress& address, Socket& out, std::int32_t receiveBufferSize, std::int32_t sendBufferSize,
             bool blocking) {
    address.sin_family = AF_INET;
    Socket socket = kInvalidSocket;
    out = kInvalidSocket;
    if (!CreateSocket(socket, receiveBufferSize, sendBufferSize)) return false;
    if (!(blocking ? SetBlocking(socket) : SetNonBlocking(socket))) {
        // SetBlocking or SetNonBlocking has already stored its code, so the socket is closed
        // without storing another.
        CloseSocket(socket, false);
        return false;
    }
    int result;
    do {
        result = ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (result != 0 && errno == EINTR && blocking);
    if (result == 0) {
        out = socket;
        return true;
    }
    if (!blocking && TranslateError(errno, kOperationConnect) == Error::kConnectWouldBlock) {
        out = socket;  // still connecting; errno keeps saying so
        return false;
    }
    return CloseAndFail(socket, Error::kSocketConnect);
}

// The lists are both input and output: sockets that are not ready drop out, so a caller that loops
// must fill them again before each call. A time-out of 0 or less checks once without waiting.
bool Select(Socket* readable, Socket* writable, std::int64_t timeoutMicroseconds) {
    const std::vector<Socket> readList = TakeList(readable);
    const std::vector<Socket> writeList = TakeList(writable);
    if (readList.empty() && writeList.empty()) {
        // With nothing to watch, the call is a plain sleep in whole milliseconds, rounded down:
        // 1500 microseconds sleep for 1 ms.
        if (timeoutMicroseconds > 0) {
            auto milliseconds =
                std::min<std::int64_t>(timeoutMicroseconds / 1000, std::numeric_limits<std::uint32_t>::max());
            Thread::Sleep(static_cast<std::uint32_t>(milliseconds));
        }
        if (readable) readable[0] = kInvalidSocket;
        if (writable) writable[0] = kInvalidSocket;
        return false;
    }

    std::vector<pollfd> set;
    for (Socket socket : readList) AddToPollSet(set, socket, POLLIN);
    for (Socket socket : writeList) AddToPollSet(set, socket, POLLOUT);

    const std::uint64_t start = Time::GetMicroseconds();
    int ready;
    for (;;) {
        // The time left is worked out again after each interruption, so signals do not restart the
        // full wait: of 5000 microseconds, 3000 remain after 2000 have passed.
        std::int64_t left = timeoutMicroseconds - static_cast<std::int64_t>(Time::GetMicroseconds() - start);
        ready = poll(set.data(), set.size(), PollTimeoutMilliseconds(left));
        if (ready >= 0 || errno != EINTR) break;
    }
    if (ready <= 0) {
        // After a failed or timed-out poll no entry may look ready, so both lists come back empty.
        for (pollfd& entry : set) entry.revents = 0;
    }
    // Errors and hang-ups count in both directions, as a select() would
    // report them: the caller's next read or write then tells what happened.
    constexpr short kTrouble = POLLERR | POLLHUP | POLLNVAL;
    // A socket ready in both lists is counted twice, which is harmless since only a total above 0
    // matters.
    int found = RewriteList(readable, readList, set, POLLIN | kTrouble);
    found += RewriteList(writable, writeList, set, POLLOUT | kTrouble);
    return found > 0;
}

// Folds the system's "not yet" errors into one code per kind of operation: EINPROGRESS counts only
// for a connect, while EAGAIN on a send or receive gives kTransferWouldBlock. Other errors pass
// through unchanged.
std::int32_t TranslateError(std::int32_t systemError, std::int32_t operation) {
    const bool wouldBlock = systemError == EWOULDBLOCK || systemError == EAGAIN;
    if (operation == kOperationConnect && (wouldBlock || systemError == EINPROGRESS)) return Error::kConnectWouldBlock;
    if ((operation == kOperationSend || operation == kOperationReceive) && wouldBlock)
        return Error::kTransferWouldBlock;
    return systemError;
}

// Call it right after the failing operation and on the same thread, before another system call
// changes errno.
std::int32_t GetLastError(std::int32_t operation) { return TranslateError(errno, operation); }

bool CloseSocket(Socket& holder, bool hardClose) {
    if (holder == kInvalidSocket) return true;
    // The calls below may change errno, yet callers such as Connect close a socket first and let
    // their own caller read the reason afterwards.
    const int savedError = errno;
    SetNonBlockingFlag(holder, false);
    if (hardClose) {
        // Lingering switched on with a time of 0 makes close drop unsent data and reset the
        // connection instead of ending it in the normal way.
        linger reset{1, 0};
        setsockopt(holder, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    ::close(holder);
    // Clearing the holder makes a second call a no-op; the system may reuse the number for a new
    // socket, which must not be closed by mistake.
    holder = kInvalidSocket;
    errno = savedError;
    return true;
}

// `count` is the capacity of `out` on entry and the number of addresses written on return, 0 on
// failure. A null host name stands for this machine's own name.
bool ResolveHost(const char* hostName, SocketAddress* out, std::int32_t& count) {
    const std::int32_t capacity = count;
    count = 0;
    char localName[256];
    if (!hostName) {
        if (gethostname(localName, sizeof localName) != 0) return false;
        // A name that was cut to fit may lack its terminator.
        localName[sizeof localName - 1] = '\0';
        hostName = localName;
    }
    if (capacity <= 0 || !out) return false;

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* results = nullptr;
    if (getaddrinfo(hostName, nullptr, &hints, &results) != 0 || !results) return false;

    std::vector<SocketAddress> found;
    // Capacity limits the distinct addresses before the shuffle, so later results beyond it have
    // no chance of being picked.
    for (const addrinfo* entry = results; entry && std::ssize(found) < capacity; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET || entry->ai_addrlen < sizeof(SocketAddress)) continue;
        // Only the address is filled in; family and port stay 0. Connect sets the family itself,
        // but the port is up to the caller.
        SocketAddress record{};
        record.sin_addr = reinterpret_cast<const SocketAddress*>(entry->ai_addr)->sin_addr;
        bool repeated = std::any_of(found.begin(), found.end(), [&](const SocketAddress& known) {
            return known.sin_addr.s_addr == record.sin_addr.s_addr;
        });
        if (!repeated) found.push_back(record);
    }
    freeaddrinfo(results);
    if (found.empty()) return false;

    ShuffleAddresses(found, ShuffleGenerator());
    std::copy(found.begin(), found.end(), out);
    count = static_cast<std::int32_t>(found.size());
    return true;
}

// Takes the first of up to 64 shuffled addresses, so repeated calls may give different ones. Only
// `sin_addr` is written, which preserves a port the caller has already set.
bool ResolveHostAddress(const char* hostName, SocketAddress& address) {
    SocketAddress records[64];
    std::int32_t count = 64;
    if (!ResolveHost(hostName, records, count)) return false;
    address.sin_addr = records[0].sin_addr;
    return true;
}

}  // namespace Quillmar::Net
