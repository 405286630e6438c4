/*
 * Runs the client against servers that send scripted replies piece by piece, to pin down behaviour
 * that depends on timing or on exact bytes: bodies cut short, stalls, cancelling, time-outs,
 * interim replies and fixed request headers. A handler passed to ScriptedServer plays the server's
 * side of the connection while the test sends a request and waits on a RecordingCallback. Recorded
 * fields are compared after WaitForResult; while a request is still running, tests use only
 * Calls() and the cancel flag. ReceivedRequest turns the view round and returns what the client
 * sent.
 */
#include "core/url/Url.h"

#include "tests/core/url/support/RecordingCallback.h"
#include "tests/support/ScriptedServer.h"
#include "tests/core/url/support/TestSite.h"

#include <gtest/gtest.h>

#include <thread>

namespace Quillmar::URL {
namespace {

using namespace std::chrono_literals;
using Testing::RecordingCallback;
using Testing::RequestPlan;
using Testing::ScriptedServer;

// Clears the proxy variables once, before the first test, so that nothing in the machine's
// environment comes between the client and the scripted server.
class StagedReplyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Testing::ClearProxyEnvironment(); }
};

// Headers and the first 100 bytes of a 1000-byte body, then nothing.
void StallAfterPart(ScriptedServer::Connection& connection) {
    connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
    connection.Send(std::string(100, 'x'));
    // The stall keeps the connection open. Returning here would end the reply early and give
    // Incomplete, as in BodyCutShortIsIncomplete, instead of a silent connection.
    connection.Stall(10s);
}

// Polls every 2 ms for a recorded call while the request is still running; Calls() returns a copy
// made under the lock. After 10 s it gives up and returns false, so a call that does not come
// fails the test instead of hanging it.
bool WaitForCall(const RecordingCallback& callback, const std::string& name) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto& call : callback.Calls())
            if (call.name == name) return true;
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

// The handler returns after 500 of the 1000 announced bytes. The callback keeps both numbers: the
// announced length and the part of the body that arrived.
TEST_F(StagedReplyTest, BodyCutShortIsIncomplete) {
    ScriptedServer server([](ScriptedServer::Connection& connection) {
        connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
        connection.Send(std::string(500, 'x'));
    });
    RecordingCallback callback;
    ASSERT_TRUE(SendRequest(server.Url(), callback));
    EXPECT_EQ(callback.WaitForResult(), ResultCode::Incomplete);
    EXPECT_EQ(callback.contentLength, 1000);
    EXPECT_EQ(callback.body.size(), 500u);
}

TEST_F(StagedReplyTest, CancelDuringAStalledBodyEndsSoon) {
    ScriptedServer server(StallAfterPart);
    RecordingCallback callback;
    ASSERT_TRUE(SendRequest(server.Url(), callback));
    // Once OnData is recorded the headers have been handled, so the cancel falls inside the body
    // and not in the connecting or header phase.
    ASSERT_TRUE(WaitForCall(callback, "OnData"));
    std::this_thread::sleep_for(50ms);  // the reader is waiting now
    const auto cancelled = std::chrono::steady_clock::now();
    callback.cancel = true;
    EXPECT_EQ(callback.WaitForResult(), ResultCode::Cancelled);
    // completedAt is taken inside OnComplete, so the time this thread needs to wake up is not
    // counted.
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(callback.completedAt - cancelled);
    // The reader looks every 100 ms; the rest is slack for a loaded machine.
    EXPECT_LT(took, 350ms) << took.count() << " ms";
    EXPECT_EQ(callback.body, std::string(100, 'x'));
}

TEST_F(StagedReplyTest, SilenceLongerThanTheTimeOutTimesOut) {
    ScriptedServer server(StallAfterPart);
    RequestPlan plan;
    plan.timeout = 300;
    RecordingCallback callback(plan);
    // Taken before SendRequest, so the measured span holds the whole 300 ms of silence. The upper
    // bound of 5 s lies well below the server's 10 s stall, which shows that the client gave up by
    // itself and did not just see the connection end.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(SendRequest(server.Url(), callback));
    EXPECT_EQ(callback.WaitForResult(), ResultCode::TimedOut);
    const auto took = callback.completedAt - start;
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 5s);
}

// A slow reply that keeps sending is not a time-out.
TEST_F(StagedReplyTest, TheTimeOutCountsFromTheLastData) {
    ScriptedServer server([](ScriptedServer::Connection& connection) {
        connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n");
        // Eight pauses of 100 ms take at least 800 ms, twice the 400 ms time-out, while each
        // single gap is a quarter of it. A time-out counted from the start of the request would
        // fail here.
        for (int i = 0; i < 8; ++i) {
            connection.Stall(100ms);
            connection.Send("y");
        }
    });
    RequestPlan plan;
    plan.timeout = 400;
    RecordingCallback callback(plan);
    ASSERT_TRUE(SendRequest(server.Url(), callback));
    EXPECT_EQ(callback.WaitForResult(), ResultCode::Success);
    EXPECT_EQ(callback.body, "yyyyyyyy");
}

// 6000000000 does not fit in 32 bits, where it would wrap to 1705032704. With no body wanted and
// no verb given, the callback asks for HEAD, so the length can be announced without a body being
// sent.
TEST_F(StagedReplyTest, LengthsAbove4GiBAreKept) {
    ScriptedServer server([](ScriptedServer::Connection& connection) {
        connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 6000000000\r\n\r\n");
    });
    RequestPlan plan;
    plan.wantsBody = false;
    RecordingCallback callback(plan);
    ASSERT_TRUE(SendRequest(server.Url(), callback));
    EXPECT_EQ(callback.WaitForResult(), ResultCode::Success);
    EXPECT_EQ(callback.contentLength, 6000000000);
    EXPECT_TRUE(callback.chunkSizes.empty());
}

TEST_F(StagedReplyTest, ABodyTheCallerDoesNotWantIsNotRead) {
    ScriptedServer server([](ScriptedServer::Connection& connection) {
        connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
        connection.Stall(10s);
    });
    RequestPlan plan;
    // Named outright, because GetVerb would choose HEAD when no body is wanted. With GET the
    // server owes 1000 bytes that it never sends.
    plan.verb = "GET";
    plan.wantsBody = false;
    RecordingCallback callback(plan);
    ASSERT_TRUE(SendRequest(server.Url(), callback));
    // The limit is shorter than the 10 s stall: a client that waited for the body would leave no
    // result by then, and the comparison would fail.
    EXPECT_EQ(callback.WaitForResult(5s), ResultCode::Success);
    EXPECT_TRUE(callback.chunkSizes.empty());
}

// Both replies arrive in one send, so the client has to find the end of the first head within the
// received bytes and go on with the rest. Status, Last-Modified and body all belong to the 200.
TEST_F(StagedReplyTest, InterimRepliesAreSkipped) {
    ScriptedServer server([](ScriptedServer::Connection& connection) {
        connection.Send(
            "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nLast-Modified: Tue, 02 Jan 2024 03:04:05 GMT\r\n"
            "Content-Length: 2\r\n\r\nok");
    });
    RecordingCallback callback;
    ASSERT_TRUE(SendRequest(server.Url(), callback));
    EXPECT_EQ(callback.WaitForResult(), ResultCode::Success);
    EXPECT_EQ(callback.status, 200);
    EXPECT_EQ(callback.lastModified, "Tue, 02 Jan 2024 03:04:05 GMT");
    EXPECT_EQ(callback.body, "ok");
}

// The reason phrase comes from the final reply's status line, as it stands.
TEST_F(StagedReplyTest, TheFinalReplyGivesItsReasonPhrase) {
    struct Case {
        const char* reply;
        std::int32_t status;
        const char* text;
        ResultCode result;
    };
    // Each text is a head without its closing blank line, which the handler adds after
    // Content-Length. A missing phrase is reported as an empty text, not left unset; the trailing
    // space after "Gone Away" is dropped; and the server's own words are kept even where the code
    // has a usual phrase, such as 404.
    const Case cases[] = {
        {"HTTP/1.1 403 Request Signature Mismatch\r\n", 403, "Request Signature Mismatch", ResultCode::Forbidden},
        {"HTTP/1.0 200 OK\r\n", 200, "OK", ResultCode::Success},
        {"HTTP/1.1 500\r\n", 500, "", ResultCode::Failure},
        {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404 Gone Away \r\n", 404, "Gone Away", ResultCode::NotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        ScriptedServer server([&c](ScriptedServer::Connection& connection) {
            connection.Send(std::string(c.reply) + "Content-Length: 0\r\n\r\n");
        });
        RecordingCallback callback;
        ASSERT_TRUE(SendRequest(server.Url(), callback));
        EXPECT_EQ(callback.WaitForResult(), c.result);
        EXPECT_EQ(callback.status, c.status);
        EXPECT_EQ(callback.statusText, c.text);
    }
}

// Sends the request to a server that reads its head and `bodyLength` bytes of
// body and answers 200; what the server received. The server is gone (its
// thread joined) when this returns.
std::string ReceivedRequest(const RequestPlan& plan, std::string_view path, std::size_t bodyLength,
                            std::string* hostPort = nullptr) {
    std::string received;
    {
        // The handler writes `received` on the server's thread, so the inner block must end, and
        // the thread be joined, before the string is returned. `bodyLength` has to match the body
        // the plan sends, as it tells the handler how much to read before answering.
        ScriptedServer server([&received, bodyLength](ScriptedServer::Connection& connection) {
            connection.ReadBody(bodyLength);
            received = connection.Request();
            connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
        });
        if (hostPort) *hostPort = "127.0.0.1:" + std::to_string(server.Port());
        RecordingCallback callback(plan);
        // An empty string stands for a request that did not start; it equals none of the expected
        // texts.
        if (!SendRequest(server.Url(path), callback)) return {};
        EXPECT_EQ(callback.WaitForResult(), ResultCode::Success);
    }
    return received;
}

// A fixed header set goes out as the caller wrote it: no header of the
// client's own, the caller's order, Host first.
TEST_F(StagedReplyTest, AFixedHeaderSetIsSentAsItStands) {
    // Content type, authorization and header map are filled in only to show that they are ignored
    // once headerLines is set; verb and body still count. Host is listed second and goes out
    // first, the others keep their order, and Content-Length is not added again.
    RequestPlan plan;
    plan.verb = "PUT";
    plan.body = "hello";
    plan.contentType = "application/ignored";
    plan.authorization = "Basic ignored";
    plan.headers = HeaderMap{{"X-Ignored", "1"}};
    plan.headerLines = HeaderList{{"Date", "Sat, 19 Dec 2026 09:00:00 GMT"},
                                  {"Host", "bucket.storage.test"},
                                  {"Content-Type", "text/plain"},
                                  {"Content-Length", "5"},
                                  {"Content-MD5", "XUFAKrxLKna5cZ2REBfFkg=="}};
    // The path's "+" and "=" must reach the server unescaped.
    EXPECT_EQ(ReceivedRequest(plan, "/a/b+c=", 5), "PUT /a/b+c= HTTP/1.1\r\n"
                                                   "Host: bucket.storage.test\r\n"
                                                   "Date: Sat, 19 Dec 2026 09:00:00 GMT\r\n"
                                                   "Content-Type: text/plain\r\n"
                                                   "Content-Length: 5\r\n"
                                                   "Content-MD5: XUFAKrxLKna5cZ2REBfFkg==\r\n"
                                                   "\r\n"
                                                   "hello");

    // Without a host, type or length of the caller's: the connection's host,
    // no type, the body's length.
    RequestPlan bare;
    bare.verb = "PUT";
    bare.body = "hi";
    // Neither Host nor Content-Length is listed, so the client supplies both: Host before the
    // caller's line and the length, 2 for "hi", after it.
    bare.headerLines = HeaderList{{"X-Only", "1"}};
    std::string hostPort;
    const std::string received = ReceivedRequest(bare, "/x", 2, &hostPort);
    EXPECT_EQ(received, "PUT /x HTTP/1.1\r\nHost: " + hostPort + "\r\nX-Only: 1\r\nContent-Length: 2\r\n\r\nhi");
}

}  // namespace
}  // namespace Quillmar::URL
