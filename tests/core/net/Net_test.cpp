/*
 * Drives the TCP helpers over real loopback connections and checks error translation, name
 * resolution and address shuffling. Socket lists end with kInvalidSocket, and Select rewrites them
 * in place so that just the ready sockets remain in front of that mark. Sockets passed as output
 * often start with a junk number, so that a failing call has to reset them visibly. Counting the
 * open descriptors before and after a failure shows whether a socket was left behind.
 */
#include "core/net/Net.h"

#include "core/error/ErrorCodes.h"
#include "core/net/AddressOrder.h"
#include "tests/support/PrivateNetworkEnvironment.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <set>
#include <vector>

namespace Quillmar::Net {
namespace {

using namespace std::chrono_literals;

// The directory iterator itself holds a descriptor that is included in the count. Only differences
// between two calls are therefore meaningful.
std::size_t OpenDescriptorCount() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator{}));
}

// Returns the port in host byte order, which is how a listener opened on port 0 learns the number
// the system chose.
std::uint16_t LocalPort(Socket socket) {
    SocketAddress address{};
    socklen_t length = sizeof address;
    EXPECT_EQ(getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length), 0);
    return ntohs(address.sin_port);
}

// The family stays 0 here; Connect fills it in.
SocketAddress Loopback(std::uint16_t port) {
    SocketAddress address{};
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A listener on a free loopback port; the sockets are closed with the object.
struct LoopbackListener {
    LoopbackListener() {
        EXPECT_TRUE(Listen(0, socket, false, 8, kKeepBufferSize, kKeepBufferSize, true));
        port = LocalPort(socket);
    }
    ~LoopbackListener() { CloseSocket(socket, false); }
    Socket socket = kInvalidSocket;
    std::uint16_t port = 0;
};

// Both ends of one loopback connection.
struct ConnectedPair {
    ConnectedPair() {
        SocketAddress address = Loopback(listener.port);
        // The kernel completes the handshake into the listen queue without an accept, so one
        // thread can open both ends in turn.
        EXPECT_TRUE(Connect(address, client, kKeepBufferSize, kKeepBufferSize, true));
        Socket ready[] = {listener.socket, kInvalidSocket};
        // The listener does not block, so an Accept without this wait could come too early and
        // fail.
        EXPECT_TRUE(Select(ready, nullptr, 2'000'000));
        EXPECT_TRUE(Accept(listener.socket, server));
    }
    ~ConnectedPair() {
        CloseSocket(client, false);
        CloseSocket(server, false);
    }
    LoopbackListener listener;
    Socket client = kInvalidSocket;
    Socket server = kInvalidSocket;
};

TEST(NetListen, UsedPortFailsToBindAndLeavesNoSocketOpen) {
    LoopbackListener first;
    // Reuse must not help either, since the first socket is still listening on the port.
    for (bool reuse : {false, true}) {
        const std::size_t before = OpenDescriptorCount();
        Socket second = 123;
        // Cleared on each round, so that the error left by the round before cannot satisfy the
        // check.
        SetNetworkError(0);
        EXPECT_FALSE(Listen(first.port, second, reuse, 8, 0, 0, true)) << reuse;
        EXPECT_EQ(GetNetworkError(), Error::kSocketBind);
        EXPECT_EQ(second, kInvalidSocket);
        EXPECT_EQ(OpenDescriptorCount(), before);
    }
}

TEST(NetListen, ListenerIsNonBlockingAndAcceptsWithoutWaiting) {
    LoopbackListener listener;
    Socket accepted = 99;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Accept(listener.socket, accepted));
    // The bound is generous for a slow machine, yet an Accept that waited for a client would
    // exceed it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(accepted, kInvalidSocket);
}

TEST(NetConnect, NonBlockingConnectIsInProgressThenWritable) {
    LoopbackListener listener;
    SocketAddress address = Loopback(listener.port);
    // A wrong family on purpose: the later check shows that Connect writes AF_INET into the
    // caller's address.
    address.sin_family = AF_UNSPEC;
    Socket client = kInvalidSocket;
    EXPECT_FALSE(Connect(address, client, 0, 0, false));
    // Read straight after the call, because it translates the current errno, which another call
    // could change. Here false means "not finished", and the socket stays open.
    EXPECT_EQ(GetLastError(kOperationConnect), Error::kConnectWouldBlock);
    EXPECT_EQ(address.sin_family, AF_INET);
    ASSERT_NE(client, kInvalidSocket);

    Socket writable[] = {client, kInvalidSocket};
    EXPECT_TRUE(Select(nullptr, writable, 2'000'000));
    EXPECT_EQ(writable[0], client);
    EXPECT_EQ(writable[1], kInvalidSocket);
    int error = -1;
    socklen_t length = sizeof error;
    // Writable only says that the attempt has ended. SO_ERROR tells how, and 0 means the
    // connection stands.
    EXPECT_EQ(getsockopt(client, SOL_SOCKET, SO_ERROR, &error, &length), 0);
    EXPECT_EQ(error, 0);

    Socket accepted = kInvalidSocket;
    SocketAddress peer{};
    Socket readable[] = {listener.socket, kInvalidSocket};
    ASSERT_TRUE(Select(readable, nullptr, 2'000'000));
    ASSERT_TRUE(Accept(listener.socket, accepted, &peer));
    EXPECT_EQ(peer.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(ntohs(peer.sin_port), LocalPort(client));
    CloseSocket(accepted, false);
    CloseSocket(client, false);
}

TEST(NetConnect, RefusedConnectClosesTheSocket) {
    std::uint16_t closedPort;
    {
        // The listener lives just long enough to obtain a port number; once it is closed nobody
        // listens there.
        LoopbackListener gone;
        closedPort = gone.port;
    }
    for (bool blocking : {true, false}) {
        const std::size_t before = OpenDescriptorCount();
        SocketAddress address = Loopback(closedPort);
        Socket client = 5;
        SetNetworkError(0);
        bool connected = Connect(address, client, kKeepBufferSize, kKeepBufferSize, blocking);
        // A non-blocking attempt may also be refused at once. It then leaves no socket and falls
        // through to the same checks as the blocking one.
        if (!blocking && client != kInvalidSocket) {
            // Loopback may still answer the attempt later: the refusal shows
            // on the socket once it is ready.
            Socket writable[] = {client, kInvalidSocket};
            EXPECT_TRUE(Select(nullptr, writable, 2'000'000));
            int error = 0;
            socklen_t length = sizeof error;
            getsockopt(client, SOL_SOCKET, SO_ERROR, &error, &length);
            EXPECT_EQ(error, ECONNREFUSED);
            CloseSocket(client, false);
            continue;
        }
        EXPECT_FALSE(connected) << blocking;
        EXPECT_EQ(GetNetworkError(), Error::kSocketConnect);
        // The reason must survive the closing of the socket inside Connect.
        EXPECT_EQ(errno, ECONNREFUSED);
        EXPECT_EQ(client, kInvalidSocket);
        EXPECT_EQ(OpenDescriptorCount(), before);
    }
}

TEST(NetSelect, WithoutSocketsSleepsForTheTimeOut) {
    const auto start = std::chrono::steady_clock::now();
    Socket none[] = {kInvalidSocket};
    EXPECT_FALSE(Select(none, nullptr, 250'000));
    // The time-out is in microseconds, so 250'000 is 250 ms; the 5 ms less allow for timer
    // rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 245ms);
    EXPECT_FALSE(Select(nullptr, nullptr, 0));
}

TEST(NetSelect, ReportsEachReadySocketOnceAndOnlyReadyOnes) {
    ConnectedPair idle;
    ConnectedPair busy;
    ASSERT_EQ(::send(busy.client, "x", 1, MSG_NOSIGNAL), 1);

    // The busy socket stands twice between two idle ones. The result holds it once, at index 0,
    // with the end mark right behind it.
    Socket readable[] = {idle.server, busy.server, busy.server, idle.server, kInvalidSocket};
    ASSERT_TRUE(Select(readable, nullptr, 2'000'000));
    EXPECT_EQ(readable[0], busy.server);
    EXPECT_EQ(readable[1], kInvalidSocket);

    // Nothing ready before the time-out: false, empty lists.
    Socket quiet[] = {idle.server, kInvalidSocket};
    EXPECT_FALSE(Select(quiet, nullptr, 20'000));
    EXPECT_EQ(quiet[0], kInvalidSocket);
}

TEST(NetSelect, WatchesAtMostSixtyFourSocketsPerList) {
    // Room for six socket pairs more than the limit, two descriptors each, which is why the loops
    // step by two.
    std::vector<int> pairs(2 * (kMaxSelectSockets + 6));
    for (std::size_t i = 0; i < pairs.size(); i += 2) ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, &pairs[i]), 0);
    std::vector<Socket> writable;
    for (std::size_t i = 0; i < pairs.size(); i += 2) writable.push_back(pairs[i]);
    writable.push_back(kInvalidSocket);

    ASSERT_TRUE(Select(nullptr, writable.data(), 1'000'000));
    auto end = std::find(writable.begin(), writable.end(), kInvalidSocket);
    // New stream sockets are writable at once, so only the limit can keep the surplus ones out of
    // the result.
    EXPECT_EQ(end - writable.begin(), kMaxSelectSockets);
    for (int fd : pairs) close(fd);
}

// A descriptor number past 1024 would overrun a select() set.
TEST(NetSelect, WorksWithADescriptorAbove1024) {
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit saved = limit;
    constexpr int kHigh = 1500;
    // A descriptor number must be below the soft limit, so 1500 needs a limit of at least 1501. If
    // the hard limit does not allow that, the test is skipped.
    if (limit.rlim_cur <= kHigh) {
        if (limit.rlim_max <= kHigh) GTEST_SKIP() << "descriptor limit too low";
        limit.rlim_cur = kHigh + 1;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    {
        ConnectedPair pair;
        // The copy refers to the same connection under a high number, so data sent by the client
        // makes it readable.
        ASSERT_EQ(dup2(pair.server, kHigh), kHigh);
        ASSERT_EQ(::send(pair.client, "x", 1, MSG_NOSIGNAL), 1);
        Socket readable[] = {kHigh, kInvalidSocket};
        Socket writable[] = {kHigh, kInvalidSocket};
        EXPECT_TRUE(Select(readable, writable, 2'000'000));
        EXPECT_EQ(readable[0], kHigh);
        EXPECT_EQ(writable[0], kHigh);
        // CloseSocket resets its argument, so it needs a variable and cannot take the constant.
        Socket high = kHigh;
        CloseSocket(high, false);
    }
    // Runs after the inner scope has closed its sockets and gives later tests the limit they would
    // have had.
    setrlimit(RLIMIT_NOFILE, &saved);
}

TEST(NetError, TranslatesWouldBlockPerOperation) {
    struct Case {
        std::int32_t error;
        std::int32_t operation;
        std::int32_t expected;
    };
    const Case cases[] = {
        {0, kOperationConnect, 0},
        {0, kOperationSend, 0},
        {EINPROGRESS, kOperationConnect, Error::kConnectWouldBlock},
        {EWOULDBLOCK, kOperationConnect, Error::kConnectWouldBlock},
        {EAGAIN, kOperationConnect, Error::kConnectWouldBlock},
        {EWOULDBLOCK, kOperationSend, Error::kTransferWouldBlock},
        {EAGAIN, kOperationReceive, Error::kTransferWouldBlock},
        {EINPROGRESS, kOperationSend, EINPROGRESS},
        {ECONNREFUSED, kOperationConnect, ECONNREFUSED},
        {ECONNRESET, kOperationReceive, ECONNRESET},
        {EWOULDBLOCK, 1234, EWOULDBLOCK},
    };
    // A code is translated only where it means "try again" for that operation: EINPROGRESS becomes
    // a would-block error for a connect but passes unchanged for a send. The unknown operation
    // 1234 leaves even EWOULDBLOCK as it is.
    for (const Case& c : cases)
        EXPECT_EQ(TranslateError(c.error, c.operation), c.expected) << c.error << " " << c.operation;
    errno = EAGAIN;
    EXPECT_EQ(GetLastError(kOperationReceive), Error::kTransferWouldBlock);
}

TEST(NetClose, HardCloseResetsTheConnection) {
    struct Case {
        bool hard;
        ssize_t received;
        int error;
    };
    // A hard close makes the peer's recv fail with ECONNRESET, while an orderly one gives it 0,
    // the end of the stream.
    for (const Case& c : {Case{true, -1, ECONNRESET}, Case{false, 0, 0}}) {
        ConnectedPair pair;
        // A value unrelated to sockets, which shows that closing leaves the caller's errno alone.
        errno = EDOM;
        EXPECT_TRUE(CloseSocket(pair.client, c.hard));
        EXPECT_EQ(errno, EDOM);
        EXPECT_EQ(pair.client, kInvalidSocket);

        Socket readable[] = {pair.server, kInvalidSocket};
        // Both kinds of close make the server end readable. Waiting for that keeps the recv below
        // from blocking before the news arrives.
        ASSERT_TRUE(Select(readable, nullptr, 2'000'000));
        char byte;
        errno = 0;
        EXPECT_EQ(::recv(pair.server, &byte, 1, 0), c.received) << c.hard;
        EXPECT_EQ(errno, c.error) << c.hard;
    }
    Socket none = kInvalidSocket;
    EXPECT_TRUE(CloseSocket(none, true));
}

TEST(NetResolve, LocalhostGivesTheLoopbackAddressAlone) {
    SocketAddress records[4];
    // Junk in every byte, so the zero family and port checked below must have been written by
    // ResolveHost.
    std::memset(records, 0xAB, sizeof records);
    // On entry the capacity of the array, on return the number of records filled.
    std::int32_t count = 4;
    ASSERT_TRUE(ResolveHost("localhost", records, count));
    ASSERT_GE(count, 1);
    bool loopback = false;
    for (int i = 0; i < count; ++i) {
        loopback |= records[i].sin_addr.s_addr == htonl(INADDR_LOOPBACK);
        EXPECT_EQ(records[i].sin_family, 0);
        EXPECT_EQ(records[i].sin_port, 0);
    }
    EXPECT_TRUE(loopback);

    SocketAddress address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(1119);
    ASSERT_TRUE(ResolveHostAddress("127.0.0.7", address));
    EXPECT_EQ(address.sin_addr.s_addr, inet_addr("127.0.0.7"));
    // The port set beforehand has to survive, since the call is meant to replace just the address.
    EXPECT_EQ(address.sin_port, htons(1119));

    // With no room for a record the call fails even for a name that resolves.
    count = 0;
    EXPECT_FALSE(ResolveHost("localhost", records, count));
    EXPECT_EQ(count, 0);
}

TEST(NetResolve, ShuffledOrderVariesAndKeepsEveryAddress) {
    // Returns the shuffled addresses as host-order numbers, which can be compared and kept in
    // sets.
    auto shuffled = [](std::vector<const char*> texts, std::mt19937& generator) {
        std::vector<SocketAddress> records(texts.size());
        for (std::size_t i = 0; i < texts.size(); ++i) records[i].sin_addr.s_addr = inet_addr(texts[i]);
        ShuffleAddresses(records, generator);
        std::vector<std::uint32_t> order;
        for (const SocketAddress& record : records) order.push_back(ntohl(record.sin_addr.s_addr));
        return order;
    };
    const std::vector<const char*> texts = {"127.0.0.4", "127.0.0.1", "127.0.1.1", "127.0.0.2"};
    std::mt19937 generator(7);
    std::set<std::vector<std::uint32_t>> orders;
    std::set<std::uint32_t> firsts;
    for (int round = 0; round < 40; ++round) {
        std::vector<std::uint32_t> order = shuffled(texts, generator);
        // Four distinct values among four records mean that no address was lost or doubled.
        EXPECT_EQ(std::set<std::uint32_t>(order.begin(), order.end()).size(), 4u);
        orders.insert(order);
        firsts.insert(order[0]);
    }
    // Four addresses have 24 orders. Forty rounds must show more than five of them and put each
    // address first at least once; the fixed seed keeps the run repeatable.
    EXPECT_GT(orders.size(), 5u);
    EXPECT_EQ(firsts.size(), 4u);

    // The records are sorted before the shuffle: the order given does not
    // change which order a generator state produces.
    std::mt19937 a(11), b(11);
    // Each call gets its own generator with the same seed, as a shared one would already have
    // advanced for the second call.
    EXPECT_EQ(shuffled(texts, a), shuffled({"127.0.0.2", "127.0.1.1", "127.0.0.1", "127.0.0.4"}, b));
    std::mt19937 c(3);
    EXPECT_EQ(shuffled({"127.0.0.9"}, c), std::vector<std::uint32_t>{0x7F000009u});
}

}  // namespace
}  // namespace Quillmar::Net
