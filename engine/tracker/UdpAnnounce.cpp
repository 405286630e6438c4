/*
 * Announces to a UDP tracker and blocks until there is an outcome. The address is parsed and
 * resolved, a datagram socket is connected, and up to two request and reply exchanges run on it:
 * one to obtain a connection id, then the announce itself, which needs that id. The caller's
 * UdpConnection carries the id between calls, so a recent one saves the first exchange. Resending,
 * waiting and cancelling are shared by both exchanges, while a callback decides which datagrams
 * count as the answer.
 */
#include "engine/tracker/UdpAnnounce.h"

#include "core/net/Datagram.h"
#include "engine/tracker/UdpTrackerProtocol.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <random>
#include <vector>

namespace Quillmar::Engine {
namespace {

using Clock = std::chrono::steady_clock;

// Age, counted from the connect reply's arrival, at which an id is no longer reused.
constexpr std::chrono::seconds kConnectionLifetime{60};
// Longest single receive wait, so a cancel is noticed within about this time even during a long
// wait.
constexpr std::chrono::milliseconds kCancelPoll{100};
// Large enough for the peers of any reply that fits one datagram.
constexpr std::size_t kDatagramBytes = 65536;

enum class Exchange { Answered, Unanswered, Refused, Cancelled };

struct Endpoint {
    std::string host;
    std::uint16_t port = 0;
};

// "udp://host:port" with an optional path; IPv4 hosts and names only.
std::optional<Endpoint> ParseUdpUrl(std::string_view url) {
    constexpr std::string_view kScheme = "udp://";
    if (url.substr(0, kScheme.size()) != kScheme) return std::nullopt;
    url.remove_prefix(kScheme.size());
    // Cuts the path or query first, so "host:6969/announce" leaves "host:6969". There is no
    // default port: text without a colon is refused.
    url = url.substr(0, url.find_first_of("/?"));
    const std::size_t colon = url.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    unsigned port = 0;
    const std::string_view digits = url.substr(colon + 1);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    // Digits must fill the whole rest: "80x", an empty port and 65536 are all refused.
    if (error != std::errc{} || end != digits.data() + digits.size() || port == 0 || port > 65535) return std::nullopt;
    return Endpoint{std::string(url.substr(0, colon)), static_cast<std::uint16_t>(port)};
}

// Borrows the socket, timing and cancel flag, which must outlive it; it does not close the socket.
class Exchanger {
public:
    Exchanger(Net::Socket socket, const UdpTiming& timing, const std::atomic<bool>& cancel)
        : socket_(socket), timing_(timing), cancel_(cancel) {}

    // Sends the packet and waits for a datagram `accept` takes, sending again
    // after each wait.
    template <class Accept>
    Exchange Run(std::span<const std::byte> packet, Accept accept) {
        std::chrono::milliseconds wait = timing_.firstWait;
        // The wait doubles per attempt: a first wait of 2 s with 3 attempts listens for 2, 4 and 8
        // s, 14 s in all. A failed send uses up its attempt without waiting.
        for (int attempt = 0; attempt < timing_.attempts; ++attempt, wait *= 2) {
            if (!Net::SendDatagram(socket_, packet)) {
                // A connected datagram socket can report an earlier packet's rejection on a later
                // send.
                if (errno == ECONNREFUSED) return Exchange::Refused;
                continue;
            }
            const Clock::time_point deadline = Clock::now() + wait;
            while (Clock::now() < deadline) {
                if (cancel_) return Exchange::Cancelled;
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
                std::size_t received = 0;
                switch (Net::ReceiveDatagram(socket_, buffer_, received, std::min(left, kCancelPoll).count())) {
                case Net::ReceiveResult::Received:
                    // A datagram that is not accepted, such as a stray or late one, neither ends
                    // the wait nor extends the deadline.
                    if (accept(std::span<const std::byte>(buffer_.data(), received))) return Exchange::Answered;
                    break;
                case Net::ReceiveResult::Refused: return Exchange::Refused;
                case Net::ReceiveResult::TimedOut: break;
                case Net::ReceiveResult::Failed: return Exchange::Unanswered;
                }
            }
        }
        return Exchange::Unanswered;
    }

private:
    Net::Socket socket_;
    const UdpTiming& timing_;
    const std::atomic<bool>& cancel_;
    std::vector<std::byte> buffer_ = std::vector<std::byte>(kDatagramBytes);
};

AnnounceOutcome Unreachable(std::string message) {
    AnnounceOutcome outcome;
    outcome.result = AnnounceResult::Unreachable;
    outcome.message = std::move(message);
    return outcome;
}

AnnounceOutcome Ended(Exchange exchange) {
    if (exchange == Exchange::Cancelled) {
        AnnounceOutcome outcome;
        outcome.result = AnnounceResult::Cancelled;
        return outcome;
    }
    return Unreachable(exchange == Exchange::Refused ? "connection refused" : "timed out");
}

}  // namespace

AnnounceOutcome UdpAnnounce(const std::string& trackerUrl, const AnnounceRequest& request, UdpConnection& connection,
                            const UdpTiming& timing, const std::atomic<bool>& cancel) {
    const std::optional<Endpoint> endpoint = ParseUdpUrl(trackerUrl);
    if (!endpoint) return Unreachable("not a UDP tracker address");
    Net::SocketAddress address{};
    if (!Net::ResolveHostAddress(endpoint->host.c_str(), address)) return Unreachable("host not found");
    address.sin_port = htons(endpoint->port);
    Net::Socket socket = Net::kInvalidSocket;
    if (!Net::ConnectDatagramSocket(address, socket)) return Unreachable("could not connect");
    // Closes the socket on every return below.
    struct Closer {
        Net::Socket& socket;
        ~Closer() { Net::CloseSocket(socket, false); }
    } closer{socket};

    std::random_device random;
    Exchanger exchanger(socket, timing, cancel);
    if (!connection.id || Clock::now() - connection.obtained >= kConnectionLifetime) {
        // Dropped before asking, so a failed exchange leaves no expired id behind.
        connection.id.reset();
        const std::uint32_t transaction = random();
        const Exchange exchange = exchanger.Run(UdpConnectRequest(transaction), [&](std::span<const std::byte> d) {
            // An unusable datagram leaves the id empty, which keeps the exchange listening.
            connection.id = ParseUdpConnectReply(d, transaction);
            return connection.id.has_value();
        });
        if (exchange != Exchange::Answered) return Ended(exchange);
        connection.obtained = Clock::now();
    }

    AnnounceOutcome outcome;
    const std::uint32_t transaction = random();
    UdpReplyKind kind = UdpReplyKind::Other;
    const Exchange exchange =
        exchanger.Run(UdpAnnounceRequest(*connection.id, transaction, request), [&](std::span<const std::byte> d) {
            kind = ParseUdpAnnounceReply(d, transaction, outcome.reply);
            return kind != UdpReplyKind::Other;
        });
    // A timeout here keeps the connection id, so the next call can still reuse it while it is
    // young enough.
    if (exchange != Exchange::Answered) return Ended(exchange);
    // After an error the id may be what the tracker did not like: the next
    // announce asks for a fresh one.
    if (kind == UdpReplyKind::Error) connection.id.reset();
    TakeAnswer(outcome);
    return outcome;
}

}  // namespace Quillmar::Engine
