// One request to a loopback server with the callback classes: the reply in
// the record, its bounds, and a server that never answers.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "control/agent/HttpCallback.h"
#include "control/http/ControlServer.h"
#include "tests/control/agent/support/FakeAgent.h"
#include "tests/support/PrivateNetworkEnvironment.h"

namespace Agent {
namespace {

using namespace std::chrono_literals;
using Quillmar::URL::ResultCode;

// Runs HttpGet and HttpPost against a real ControlServer on loopback and checks the result code
// and the ReplyRecord they fill. The fixture's handler lets the URL choose the answer: the path
// /status sets 500 and the size parameter sets the body's length. It also leaves a summary of the
// request in lastMethod_, which the test reads once the client call has returned. The timeout test
// does without the fixture and uses a silent FakeAgent instead.
class HttpCallbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.Start(
            [this](const HttpRequest& request, HttpReply& reply) {
                // Joins an optional type mark, the method and the body; a method other than POST
                // is written as GET.
                lastMethod_ = std::string(request.GetHeaderText().find("Content-Type: text/x-test") != std::string::npos
                                              ? "typed "
                                              : "") +
                              (request.GetMethod() == kMethodPost ? "POST " : "GET ") + std::string(request.GetBody());
                const std::string size = request.GetParameter("size");
                if (request.GetPath() == "/status") reply.status = 500;
                // A size of 0 still sets a body, an empty one, while a missing size leaves the
                // reply's body alone. The value must be digits, since stoul throws on other text.
                if (!size.empty()) reply.SetBody(std::string(std::stoul(size), 'r'));
                return true;
            },
            0));
    }
    // Valid only after SetUp, because Start is given port 0 and the real port is known from Port()
    // afterwards.
    std::string Address(const std::string& target) const {
        return "http://127.0.0.1:" + std::to_string(server_.Port()) + target;
    }

    ControlServer server_;
    std::string lastMethod_;
};

TEST_F(HttpCallbackTest, RepliesInTheRecord) {
    ReplyRecord reply;
    EXPECT_EQ(HttpGet(Address("/?size=0"), reply), ResultCode::Success);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.received, 0);
    // Even an empty reply stores its closing zero, which received does not count; with 3000 bytes
    // it sits at index 3000.
    ASSERT_EQ(reply.body.Count(), 1u);
    EXPECT_EQ(reply.body[0], '\0');
    EXPECT_EQ(lastMethod_, "GET ");

    EXPECT_EQ(HttpPost(Address("/?size=3000"), reply, "{\"a\":1}", "text/x-test"), ResultCode::Success);
    EXPECT_EQ(reply.received, 3000);
    EXPECT_FALSE(reply.body.IsInline());
    EXPECT_EQ(reply.Text(), std::string(3000, 'r'));
    EXPECT_EQ(reply.body[3000], '\0');
    EXPECT_EQ(lastMethod_, "typed POST {\"a\":1}");

    // Back to a short reply: the record holds it alone.
    EXPECT_EQ(HttpGet(Address("/?size=5"), reply), ResultCode::Success);
    EXPECT_EQ(reply.Text(), "rrrrr");
    EXPECT_EQ(reply.body[5], '\0');

    // The handler sets neither status nor body for this path, so an untouched reply reads as 404.
    EXPECT_EQ(HttpGet(Address("/missing"), reply), ResultCode::NotFound);
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(HttpGet(Address("/status"), reply), ResultCode::Failure);
    EXPECT_EQ(reply.status, 500);
}

TEST_F(HttpCallbackTest, RepliesPastTheCapAreRefused) {
    ReplyRecord reply;
    RequestBounds bounds;
    bounds.maxReplyBytes = 4096;
    // The cap is inclusive: a reply of exactly 4096 bytes passes.
    EXPECT_EQ(HttpGet(Address("/?size=4096"), reply, bounds), ResultCode::Success);
    EXPECT_EQ(HttpGet(Address("/?size=5000"), reply, bounds), ResultCode::DataRefused);
    EXPECT_EQ(HttpGet(Address("/?size=2000000"), reply), ResultCode::DataRefused);
}

TEST(HttpCallbackBoundsTest, ServerThatNeverAnswers) {
    Testing::FakeAgent silent(1219, Testing::AgentMode::Silent);
    ASSERT_TRUE(silent.Listening());
    ReplyRecord reply;
    for (std::int32_t timeout : {300, 10'000}) {
        RequestBounds bounds;
        bounds.timeoutMilliseconds = timeout;
        // Made anew on each pass, as it is a fixed point in time. With 300 the timeout ends the
        // wait first; with 10,000 the deadline does, at about 500 ms, well inside the 2000 ms
        // check.
        bounds.deadline = std::chrono::steady_clock::now() + 500ms;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(HttpPost("http://127.0.0.1:1219/x", reply, "body", "text/plain", bounds), ResultCode::TimedOut)
            << timeout;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2000ms);
        EXPECT_EQ(reply.received, 0);
    }
    // Nothing listening at all.
    EXPECT_EQ(HttpGet("http://127.0.0.1:1218/x", reply), ResultCode::CannotConnect);
}

}  // namespace
}  // namespace Agent
