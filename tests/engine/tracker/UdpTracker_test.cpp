// The UDP announce against a scripted tracker on 127.0.0.1: the protocol's
// corner cases (a lost datagram, connection ids, the error answer) are what
// the script stages.

#include "engine/tracker/TrackerClient.h"
#include "tests/engine/tracker/support/Outcomes.h"
#include "engine/tracker/UdpTrackerProtocol.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace Quillmar::Engine {
namespace {

using namespace std::chrono_literals;

// WaitForAnnounces() gives up after this long. A passing run doesn't spend it, since the wait ends
// as soon as the count is reached.
constexpr auto kBound = 30s;
// Eight different bytes, so an id sent back in the wrong byte order or cut short doesn't compare
// equal.
constexpr std::uint64_t kConnectionId = 0x1122334455667788;

// Reads a big-endian number of up to 8 bytes: 1a e1 gives 0x1a * 256 + 0xe1 = 6881. There is no
// bounds check, so callers make sure first that the datagram reaches `at + size`.
std::uint64_t Read(const std::vector<std::byte>& d, std::size_t at, std::size_t size) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value = value << 8 | std::to_integer<std::uint64_t>(d[at + i]);
    return value;
}

// The reverse of Read(): the highest of the `size` bytes goes first, so 6881 in 2 bytes becomes 1a
// e1. Bits above `size` bytes are cut off.
void Put(std::vector<std::byte>& d, std::uint64_t value, std::size_t size) {
    for (std::size_t i = size; i-- > 0;) d.push_back(static_cast<std::byte>(value >> (8 * i)));
}

// A UDP tracker on 127.0.0.1 that answers connects with kConnectionId and
// announces as the test says; it drops the first `dropAnnounces` announces.
class ScriptedUdpTracker {
public:
    enum class Answer { Peers, Error };

    // Binds to port 0, so the system picks a free port and getsockname() tells which. The thread
    // starts last because Serve() uses the socket at once.
    ScriptedUdpTracker(Answer answer, int dropAnnounces) : answer_(answer), drops_(dropAnnounces) {
        socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    // The flag must be set before the join, or Serve() would loop on. Its poll wakes at least
    // every 50 ms to see it. The socket is closed only after the join, when the thread no longer
    // uses it.
    ~ScriptedUdpTracker() {
        stopping_ = true;
        thread_.join();
        ::close(socket_);
    }

    std::string Url() const { return "udp://127.0.0.1:" + std::to_string(port_) + "/announce"; }
    int Connects() {
        std::lock_guard lock(mutex_);
        return connects_;
    }
    // The announce datagrams received, dropped ones included.
    std::vector<std::vector<std::byte>> WaitForAnnounces(std::size_t count) {
        // Returns a copy made under the lock. After a timeout it holds fewer than `count`, so
        // callers check the size before indexing.
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, kBound, [&] { return announces_.size() >= count; });
        return announces_;
    }

private:
    void Serve() {
        while (!stopping_) {
            pollfd entry{socket_, POLLIN, 0};
            // Nothing within 50 ms, or a failed poll: back to the loop's test of stopping_.
            if (::poll(&entry, 1, 50) <= 0) continue;
            std::vector<std::byte> datagram(2048);
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t size =
                ::recvfrom(socket_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
            // A connect request has 16 bytes: 8 fixed, action, transaction. This also catches
            // recvfrom's -1 before the cast to an unsigned size.
            if (size < 16) continue;
            datagram.resize(static_cast<std::size_t>(size));
            std::vector<std::byte> reply;
            // Each reply echoes the transaction, by which the client matches it to its request.
            const std::uint64_t transaction = Read(datagram, 12, 4);
            // The action field: 0 is a connect, and anything else is handled as an announce.
            if (Read(datagram, 8, 4) == 0) {
                std::lock_guard lock(mutex_);
                ++connects_;
                Put(reply, 0, 4);
                Put(reply, transaction, 4);
                Put(reply, kConnectionId, 8);
            } else {
                std::lock_guard lock(mutex_);
                // Recorded before the drop is decided, so lost datagrams show up in
                // WaitForAnnounces() too.
                announces_.push_back(datagram);
                changed_.notify_all();
                // With drops_ at 1 the first announce sees 1 > 0 and gets no reply; the second
                // sees 0 > 0 and goes on to the id check. A wrong connection id is met with
                // silence as well.
                if (drops_-- > 0 || Read(datagram, 0, 8) != kConnectionId) continue;
                if (answer_ == Answer::Error) {
                    // Action 3 is the error answer; its text runs to the end of the datagram,
                    // without a terminator.
                    Put(reply, 3, 4);
                    Put(reply, transaction, 4);
                    for (const char c : std::string("not listed here")) reply.push_back(std::byte(c));
                } else {
                    Put(reply, 1, 4);
                    Put(reply, transaction, 4);
                    Put(reply, 1800, 4);  // interval
                    Put(reply, 4, 4);     // leechers
                    Put(reply, 9, 4);     // seeders
                    Put(reply, 0x7f000001, 4);
                    Put(reply, 6881, 2);
                    Put(reply, 0x7f000002, 4);
                    Put(reply, 0, 2);       // no port: not a peer
                    Put(reply, 0x7f00, 2);  // a cut-off entry
                }
            }
            ::sendto(socket_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
        }
    }

    const Answer answer_;
    int socket_ = -1;
    std::uint16_t port_ = 0;
    // Written by the test's thread and read by Serve(), hence atomic.
    std::atomic<bool> stopping_{false};
    // Guards connects_ and announces_, which the test reads while Serve() changes them.
    std::mutex mutex_;
    std::condition_variable changed_;
    int drops_;
    int connects_ = 0;
    std::vector<std::vector<std::byte>> announces_;
    std::thread thread_;
};

using TrackerTesting::Outcomes;

// The client's callback keeps a reference to `outcomes`, so the tests declare Outcomes before the
// client, which is then destroyed first.
TrackerClient::Options UdpOptions(const std::string& url, Outcomes& outcomes) {
    TrackerClient::Options options;
    options.trackers = {url};
    options.infoHash.fill('h');
    options.peerIdPrefix = "-XQ300\xab-";
    options.listenPort = [] { return 6999; };
    options.figures = [] {
        TrackerClient::Figures figures;
        figures.uploaded = 7;
        figures.downloaded = 5000;
        figures.left = 300;
        // The 98 bytes of a UDP announce have no field for this figure.
        figures.direct = 4096;
        return figures;
    };
    options.onOutcome = [&outcomes](const AnnounceOutcome& outcome) { outcomes.Add(outcome); };
    // Generous: the lost datagram is sent again after the first wait.
    options.udp = {500ms, 4};
    options.firstRetry = 50ms;
    options.longestRetry = 100ms;
    return options;
}

// One announce is dropped on purpose, yet the first outcome must already be the reply: the loss
// stays inside the client.
TEST(UdpTracker, AnnouncesResendALostDatagramAndKeepTheirConnectionId) {
    ScriptedUdpTracker tracker(ScriptedUdpTracker::Answer::Peers, 1);
    Outcomes outcomes;
    TrackerClient client(UdpOptions(tracker.Url(), outcomes));
    client.Start();
    const std::vector<AnnounceOutcome> first = outcomes.WaitFor(1);
    ASSERT_EQ(1u, first.size());
    EXPECT_EQ(AnnounceResult::Reply, first[0].result);
    ASSERT_EQ(1u, first[0].reply.peers.size());
    EXPECT_EQ("127.0.0.1", first[0].reply.peers[0].address().to_string());
    EXPECT_EQ(6881, first[0].reply.peers[0].port());
    // On the wire the leechers come before the seeders, so 9 and 4 also show that the two aren't
    // swapped.
    EXPECT_EQ(9, first[0].reply.complete);
    EXPECT_EQ(4, first[0].reply.incomplete);
    EXPECT_EQ(DirectReply{}, first[0].reply.direct);
    client.Completed();
    // Waits for the completed announce to be answered before Stop(), so that the order of events
    // below is fixed.
    ASSERT_EQ(2u, outcomes.WaitFor(2).size());
    client.Stop(5s);

    // started (lost), started again, completed, stopped; one connect for all.
    const std::vector<std::vector<std::byte>> announces = tracker.WaitForAnnounces(4);
    ASSERT_EQ(4u, announces.size());
    EXPECT_EQ(1, tracker.Connects());
    // Event codes of the UDP protocol: 2 started, 1 completed, 3 stopped.
    const std::uint32_t events[] = {2, 2, 1, 3};
    for (std::size_t i = 0; i < 4; ++i) {
        const std::vector<std::byte>& a = announces[i];
        // 98 is where the last field ends, the port at 96 with 2 bytes. The assertion also keeps
        // the reads below within the datagram.
        ASSERT_EQ(98u, a.size());
        EXPECT_EQ(kConnectionId, Read(a, 0, 8));
        EXPECT_EQ(1u, Read(a, 8, 4));
        EXPECT_EQ(0, std::memcmp(a.data() + 16, std::string(20, 'h').data(), 20));
        EXPECT_EQ(0, std::memcmp(a.data() + 36, client.PeerId().data(), 20));
        EXPECT_EQ(5000u, Read(a, 56, 8));  // downloaded
        EXPECT_EQ(300u, Read(a, 64, 8));   // left
        EXPECT_EQ(7u, Read(a, 72, 8));     // uploaded
        EXPECT_EQ(events[i], Read(a, 80, 4)) << i;
        EXPECT_EQ(0u, Read(a, 84, 4));                         // address
        EXPECT_EQ(Read(announces[0], 88, 4), Read(a, 88, 4));  // one key
        EXPECT_EQ(i == 3 ? 0u : 200u, Read(a, 92, 4));         // wanted peers
        EXPECT_EQ(6999u, Read(a, 96, 2));
    }
    // The lost datagram and its resend are one announce: the same transaction.
    EXPECT_EQ(Read(announces[0], 12, 4), Read(announces[1], 12, 4));
}

TEST(UdpTracker, TheErrorAnswerIsARefusalAndASilentPortIsUnreachable) {
    {
        ScriptedUdpTracker tracker(ScriptedUdpTracker::Answer::Error, 0);
        Outcomes outcomes;
        TrackerClient client(UdpOptions(tracker.Url(), outcomes));
        client.Start();
        const std::vector<AnnounceOutcome> seen = outcomes.WaitFor(1);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(AnnounceResult::Failure, seen[0].result);
        // The refusal is reported with status 200, though a UDP answer carries no HTTP status.
        EXPECT_EQ(200, seen[0].statusCode);
        EXPECT_EQ("not listed here", seen[0].message);
    }
    std::string closed;
    {
        // Lives only to obtain a port that was free. Once it is destroyed nothing answers there,
        // so its script doesn't matter.
        ScriptedUdpTracker gone(ScriptedUdpTracker::Answer::Peers, 0);
        closed = gone.Url();
    }
    Outcomes outcomes;
    TrackerClient client(UdpOptions(closed, outcomes));
    client.Start();
    const std::vector<AnnounceOutcome> seen = outcomes.WaitFor(1);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(AnnounceResult::Unreachable, seen[0].result);
}

// Feeds the parsers directly, without sockets: the same bytes are rejected for transaction 98 and
// accepted for 99.
TEST(UdpTracker, RepliesToOtherTransactionsAreNotAnswers) {
    AnnounceReply reply;
    std::vector<std::byte> other;
    Put(other, 1, 4);
    Put(other, 99, 4);
    Put(other, 60, 4);  // interval
    Put(other, 0, 8);   // leechers, seeders
    EXPECT_EQ(UdpReplyKind::Other, ParseUdpAnnounceReply(other, 98, reply));
    EXPECT_EQ(UdpReplyKind::Reply, ParseUdpAnnounceReply(other, 99, reply));
    EXPECT_EQ(60, reply.interval);
    EXPECT_FALSE(ParseUdpConnectReply(other, 99));  // an announce answer is no connect answer
    // The transaction still matches, so only the length, 12 of the 20 header bytes, can be the
    // reason for the rejection.
    other.resize(12);
    EXPECT_EQ(UdpReplyKind::Other, ParseUdpAnnounceReply(other, 99, reply));  // too short
}

}  // namespace
}  // namespace Quillmar::Engine
