// The control server over real loopback connections, each carrying raw bytes.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "control/http/ControlServer.h"
#include "tests/control/http/support/RawClient.h"
#include "tests/support/PrivateNetworkEnvironment.h"

namespace Agent {
namespace {

using namespace std::chrono_literals;
using Testing::Exchange;
using Testing::SendPlan;
using Testing::Talk;

// Answers from what the request carried, so that a reply shows the parse.
bool EchoHandler(const HttpRequest& request, HttpReply& reply) {
    const std::string_view path = request.GetPath();
    if (path == "/echo") {
        // The body comes last, so a test can take everything after "body=" as the body. Asking for
        // both "b&c" and "b" shows where the parser ended a name.
        reply.SetBody("context=" + std::to_string(request.GetServerContext()) + ";a=" + request.GetParameter("a") +
                      ";b&c=" + request.GetParameter("b&c") + ";b=" + request.GetParameter("b") +
                      ";values=" + request.GetParameterValues() + ";body=" + std::string(request.GetBody()));
    } else if (path == "/id") {
        reply.SetBody(std::to_string(request.GetId()));
    } else if (path == "/thirteen") {
        reply.SetBody("thirteen byte");
    } else if (path == "/empty") {
        reply.SetBody("");
    } else if (path == "/code") {
        // Sets only the status and no body, so the reply is a bare status line, or a 500 when the
        // code is unknown.
        reply.status = std::stoi(request.GetParameter("c"));
    } else if (path == "/peer") {
        const Quillmar::Net::SocketAddress peer = request.GetRemoteAddress();
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        reply.SetBody(text);
    } else if (path == "/headers") {
        reply.SetBody(request.GetHeaderText());
    } else if (path == "/none") {
        return false;
    } else if (path == "/big-after-a-while") {
        std::this_thread::sleep_for(200ms);
        // At 4 MiB the reply is more than one send usually hands to the socket buffers, and the
        // sleep before it gives the client time to vanish.
        reply.SetBody(std::string(4 << 20, 'x'));
    }
    return true;
}

// Holds one server per test and the port it chose. Tests call StartServer themselves because some
// need their own options or a second server.
class ControlServerTest : public ::testing::Test {
protected:
    void StartServer(ControlServerOptions options = {}) {
        // Replaces the server of an earlier call, so a test may start several in turn, each with
        // fresh state.
        server_ = std::make_unique<ControlServer>(options);
        // Context 77 is what /echo must show. A failed assertion leaves only this helper; the test
        // body goes on.
        ASSERT_TRUE(server_->Start(EchoHandler, 77));
        port_ = server_->Port();
    }
    void TearDown() override {
        // Some tests have already called Stop, so it has to be harmless a second time.
        if (server_) server_->Stop();
    }
    // Ends with its own CRLF, so a request adds only one more CRLF after it to finish the head.
    // The port must match the server's, as a Host with another port gets 403.
    std::string Host() const { return "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n"; }
    // Waits until the server holds this many jobs.
    bool WaitForLiveJobs(std::int32_t count) {
        // Polls about once a millisecond for at least two seconds before giving up. Jobs start and
        // end on the server's side, so a test must wait for the count before it relies on it.
        for (int i = 0; i < 2000 && server_->LiveJobs() != count; ++i) std::this_thread::sleep_for(1ms);
        return server_->LiveJobs() == count;
    }

    std::unique_ptr<ControlServer> server_;
    std::uint16_t port_ = 0;
};

// A 200 reply with its length.
std::string Ok(const std::string& body) {
    // Not for an empty body: the server then sends 200 without a Content-Length line.
    return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

struct WireCase {
    const char* name;
    std::string request;  // "{host}" stands for a Host header naming the server
    std::string reply;    // exactly what comes back before the server closes
};

TEST_F(ControlServerTest, RepliesToRawRequests) {
    StartServer();
    // Replies are compared byte for byte, and an empty one means that the server hangs up without
    // answering, as it does for malformed heads and when the handler returns false. In "a=1&b&c=3"
    // a name runs on to the next equals sign, which gives "a" and "b&c"; a last name without one
    // is dropped. Parameter values come back in name order with a newline after each, and headers
    // are sorted without regard to case.
    const std::vector<WireCase> cases = {
        {"404 has no length", "GET /missing HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Not Found\r\n\r\n"},
        {"13-byte body", "GET /thirteen HTTP/1.1\r\n{host}\r\n",
         "HTTP/1.0 200 OK\r\nContent-Length: 13\r\n\r\nthirteen byte"},
        {"empty 200", "DELETE /empty HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK\r\n\r\n"},
        {"unknown code", "GET /code?c=299 HTTP/1.0\r\n\r\n", "HTTP/1.0 500 Internal Server Error\r\n\r\n"},
        {"known code", "GET /code?c=418 HTTP/1.0\r\n\r\n", "HTTP/1.0 418 I'm a teapot\r\n\r\n"},
        {"query split", "GET /echo?a=1&b&c=3 HTTP/1.0\r\n\r\n", Ok("context=77;a=1;b&c=3;b=;values=1\n3\n;body=")},
        {"trailing name dropped", "GET /echo?a=1&b HTTP/1.0\r\n\r\n", Ok("context=77;a=1;b&c=;b=;values=1\n;body=")},
        {"body", "PUT /echo HTTP/1.0\r\nContent-Length: 5\r\n\r\nhello",
         Ok("context=77;a=;b&c=;b=;values=;body=hello")},
        {"peer address", "GET /peer HTTP/1.0\r\n\r\n", Ok("127.0.0.1")},
        {"headers", "GET /headers HTTP/1.0\r\nX-b: 2\r\nx-A: 1\r\n\r\n", Ok("x-A: 1\nX-b: 2\n")},
        {"negative length on post", "POST /echo HTTP/1.0\r\nContent-Length: -1\r\n\r\n",
         "HTTP/1.0 411 Length Required\r\n\r\n"},
        {"huge length", "POST /echo HTTP/1.0\r\nContent-Length: 99999999999\r\n\r\n",
         "HTTP/1.0 413 Request Entity Too Large\r\n\r\n"},
        {"20 KB head", "GET /echo HTTP/1.0\r\nX: " + std::string(20 * 1024, 'h') + "\r\n\r\n",
         "HTTP/1.0 413 Request Entity Too Large\r\n\r\n"},
        {"patch", "PATCH /echo HTTP/1.0\r\n\r\n", ""},
        {"header without colon and space", "GET /echo HTTP/1.0\r\nHost:x\r\n\r\n", ""},
        {"handler declines", "GET /none HTTP/1.0\r\n\r\n", ""},
        {"another host", "GET /echo HTTP/1.0\r\nHost: evil.example:1119\r\n\r\n", "HTTP/1.0 403 Forbidden\r\n\r\n"},
        {"own host on another port", "GET /echo HTTP/1.0\r\nHost: 127.0.0.1:80\r\n\r\n",
         "HTTP/1.0 403 Forbidden\r\n\r\n"},
        {"a page's request", "GET /echo HTTP/1.1\r\n{host}Origin: http://127.0.0.1:8000\r\n\r\n",
         "HTTP/1.0 403 Forbidden\r\n\r\n"},
        {"a page's image", "GET /echo HTTP/1.1\r\n{host}Sec-Fetch-Site: cross-site\r\n\r\n",
         "HTTP/1.0 403 Forbidden\r\n\r\n"},
    };
    for (const WireCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string request = c.request;
        // Filled in here because the port is known only once the server has started; 6 is the
        // length of the placeholder.
        if (const std::size_t at = request.find("{host}"); at != std::string::npos) request.replace(at, 6, Host());
        const Exchange exchange = Talk(port_, request);
        ASSERT_TRUE(exchange.connected);
        EXPECT_EQ(exchange.received, c.reply);
        // Closing a socket that still has unread bytes can reach the client as a reset, which is
        // accepted only where no reply was due.
        EXPECT_TRUE(exchange.closedByServer || (c.reply.empty() && exchange.reset));
    }
}

TEST_F(ControlServerTest, ClosesWithoutReplyWhenTheHeadNeverEnds) {
    StartServer();
    SendPlan plan;
    plan.pieces = {"GET /echo HTTP/1.0\r\nHost: x\r\n"};
    // The client ends its sending side after one header line, without the blank line, so the
    // server sees the end of input at once. It must then close silently and not wait for the
    // deadline to send a 408.
    plan.halfClose = true;
    const Exchange exchange = Talk(port_, plan);
    EXPECT_EQ(exchange.received, "");
    EXPECT_TRUE(exchange.closedByServer);
}

TEST_F(ControlServerTest, BodySplitAcrossReads) {
    StartServer();
    SendPlan plan;
    // The cuts fall inside a header name, inside the CRLFCRLF that ends the head, and twice inside
    // the body, whose parts of 3, 4 and 3 bytes make up the announced 10.
    plan.pieces = {"POST /echo HTTP/1.0\r\nContent-", "Length: 10\r\n\r", "\nabc", "defg", "hij"};
    // Gives the server time to read each piece on its own; without a pause they could arrive
    // joined.
    plan.pause = 30ms;
    const Exchange exchange = Talk(port_, plan);
    EXPECT_EQ(exchange.received.substr(exchange.received.find("body=")), "body=abcdefghij");
}

TEST_F(ControlServerTest, JobIdsCountFromOnePerServer) {
    // The second round builds a new server, so ids that carried on from the first would show up as
    // 4, 5 and 6.
    for (int round = 0; round < 2; ++round) {
        StartServer();
        for (int id = 1; id <= 3; ++id) {
            EXPECT_EQ(Talk(port_, "GET /id HTTP/1.0\r\n\r\n").received, Ok(std::to_string(id)));
        }
        server_->Stop();
    }
}

TEST_F(ControlServerTest, SilentAndTricklingClientsAreTimedOutAtTheDeadline) {
    ControlServerOptions options;
    options.requestDeadline = 300ms;
    StartServer(options);

    // No pieces, so the client connects and sends nothing.
    SendPlan silent;
    const Exchange quiet = Talk(port_, silent);
    EXPECT_EQ(quiet.received, "HTTP/1.0 408 Request Timeout\r\n\r\n");
    EXPECT_TRUE(quiet.closedByServer);
    // The lower bound sits a little under the 300 ms deadline to allow for timing, yet still shows
    // that the server did wait.
    EXPECT_GE(quiet.elapsed, 250ms);
    EXPECT_LT(quiet.elapsed, 2000ms);

    // One byte every 100 ms does not move the deadline: the server hangs up
    // long before the 2.8 s the whole request would take.
    SendPlan trickle;
    const std::string request = "GET /echo HTTP/1.0\r\nX: y\r\n\r\n";
    for (char c : request) trickle.pieces.emplace_back(1, c);
    trickle.pause = 100ms;
    const Exchange slow = Talk(port_, trickle);
    EXPECT_LT(slow.elapsed, 2500ms);
    // Only a 200 is ruled out. Bytes sent after the server has closed can cause a reset that
    // discards the 408, so its arrival cannot be relied on.
    EXPECT_EQ(slow.received.find("200 OK"), std::string::npos) << slow.received;
    // The hang-up must also release the job, not just the socket.
    EXPECT_TRUE(WaitForLiveJobs(0));
}

TEST_F(ControlServerTest, StopDoesNotWaitForSilentClients) {
    StartServer();  // the default deadline of ten seconds
    std::vector<int> clients;
    for (int i = 0; i < 3; ++i) clients.push_back(Testing::ConnectTo(port_));
    // All three must be held by the server before Stop, or the test could pass without any client
    // to wait for.
    ASSERT_TRUE(WaitForLiveJobs(3));
    const auto start = std::chrono::steady_clock::now();
    server_->Stop();
    // Far below the ten seconds that waiting for the clients' deadlines would take.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    EXPECT_FALSE(server_->IsStarted());
    for (int fd : clients) close(fd);
}

TEST_F(ControlServerTest, BusyPoolAnswers408) {
    StartServer();
    std::vector<int> clients;
    // One silent client for each worker, so that no worker is left for the next connection.
    for (int i = 0; i < server_->WorkerLimit(); ++i) clients.push_back(Testing::ConnectTo(port_));
    ASSERT_TRUE(WaitForLiveJobs(server_->WorkerLimit()));
    const Exchange refused = Talk(port_, "GET /thirteen HTTP/1.0\r\n\r\n");
    // The request itself is complete; the 408 comes from the lack of a worker.
    EXPECT_EQ(refused.received, "HTTP/1.0 408 Request Timeout\r\n\r\n");
    // The refusal is not immediate: the connection is first given some time, here at least 100 ms,
    // for a worker to become free.
    EXPECT_GE(refused.elapsed, 100ms);
    for (int fd : clients) close(fd);
    // Closing the clients ends their jobs, and the next request may be sent only when the workers
    // are free again.
    ASSERT_TRUE(WaitForLiveJobs(0));
    // 17 characters are the status line with its CRLF, so the body does not matter here.
    EXPECT_EQ(Talk(port_, "GET /thirteen HTTP/1.0\r\n\r\n").received.substr(0, 17), "HTTP/1.0 200 OK\r\n");
}

// A client gone before its reply is written costs a failed send, never the
// process (no SIGPIPE), and the server goes on.
TEST_F(ControlServerTest, ClientGoneBeforeTheReply) {
    StartServer();
    const int fd = Testing::ConnectTo(port_);
    const std::string request = "GET /big-after-a-while HTTP/1.0\r\n\r\n";
    ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    // Linger on with a time of zero makes close send a reset instead of an orderly end, so the
    // server's later write meets a dead connection.
    linger reset{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(fd);
    ASSERT_TRUE(WaitForLiveJobs(0));
    // A normal answer afterwards shows that both the process and its workers survived.
    EXPECT_EQ(Talk(port_, "GET /thirteen HTTP/1.0\r\n\r\n").received.substr(0, 17), "HTTP/1.0 200 OK\r\n");
}

TEST(ControlServerPortsTest, TakesTheFirstFreePortOfItsRange) {
    // The first two ports of the range that are free now.
    std::vector<int> taken;
    std::vector<std::uint16_t> free;
    // Looks for three free ports, holds the first two and lets go of the third. A port that
    // someone else has already taken is skipped, so the test also works on a shared loopback.
    for (std::uint16_t port = ControlServer::kFirstPort; port <= ControlServer::kLastPort && free.size() < 3; ++port) {
        const int fd = Testing::Occupy(port);
        if (fd < 0) continue;
        free.push_back(port);
        if (free.size() < 3)
            taken.push_back(fd);
        else
            close(fd);
    }
    ASSERT_EQ(free.size(), 3u);
    ControlServer server;
    ASSERT_TRUE(server.Start(EchoHandler, 0));
    // The third free port is the lowest one left, because everything before it in the range is
    // occupied.
    EXPECT_EQ(server.Port(), free[2]);
    // In a namespace of its own: 1119 and 1120 taken, so 1121.
    server.Stop();
    for (int fd : taken) close(fd);
}

TEST(ControlServerPortsTest, FailsWhenEveryPortIsTaken) {
    std::vector<int> taken;
    // A negative result means that the port is already in use elsewhere, which serves the test
    // just as well.
    for (std::uint16_t port = ControlServer::kFirstPort; port <= ControlServer::kLastPort; ++port)
        if (const int fd = Testing::Occupy(port); fd >= 0) taken.push_back(fd);
    ControlServer server;
    EXPECT_FALSE(server.Start(EchoHandler, 0));
    EXPECT_FALSE(server.IsStarted());
    EXPECT_EQ(server.Port(), 0);
    for (int fd : taken) close(fd);
    // A failed Start must leave the object able to start once ports are free.
    EXPECT_TRUE(server.Start(EchoHandler, 0));
    server.Stop();
}

TEST(ControlServerPortsTest, SecondStartFails) {
    ControlServer server;
    ASSERT_TRUE(server.Start(EchoHandler, 0));
    // The refusal concerns a running server; the first start stays in force until Stop.
    EXPECT_FALSE(server.Start(EchoHandler, 0));
    server.Stop();
}

}  // namespace
}  // namespace Agent
