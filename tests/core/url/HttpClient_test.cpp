/*
 * Drives SendRequest against a test site and checks what reaches the callback. Each test describes
 * a request in a RequestPlan, hands it to a RecordingCallback and compares what was recorded:
 * result, status, body and the calls themselves. SendRequest returns false for a request it
 * refuses; otherwise the result arrives from another thread, so the callback has to outlive the
 * request. The /echo path shows which headers were sent, and /file.bin supplies 200000 bytes to
 * download.
 */
#include "core/url/Url.h"

#include "tests/core/url/support/RecordingCallback.h"
#include "tests/core/url/support/TestSite.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/PrivateNetworkEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace Quillmar::URL {
namespace {

using namespace std::chrono_literals;
using Testing::RecordingCallback;
using Testing::RequestPlan;
using Testing::TestSite;

class HttpClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Testing::ClearProxyEnvironment(); }
    // A fatal failure in SetUp keeps the test body from running, so a site that did not start is
    // reported with its error log and not as a row of failed requests.
    void SetUp() override { ASSERT_TRUE(site().Started()) << site().ErrorLog(); }
    static TestSite& site() { return TestSite::Get(); }

    // Runs one request to its end; the result, or nothing when it did not
    // complete in time.
    static std::optional<ResultCode> Run(RecordingCallback& callback, const std::string& url) {
        if (!SendRequest(url, callback)) return std::nullopt;
        return callback.WaitForResult();
    }
};

TEST_F(HttpClientTest, ServerRepliesGiveTheirResults) {
    struct Case {
        const char* path;
        bool wantsBody;
        std::int32_t status;
        ResultCode result;
        bool body;
    };
    // An error reply still reports its status, but its body must not reach the callback. The HEAD
    // row also ends without a body, yet has to report the length of the whole file.
    const Case cases[] = {
        {"/file.bin", true, 200, ResultCode::Success, true},
        {"/file.bin", false, 200, ResultCode::Success, false},  // HEAD
        {"/bad", true, 400, ResultCode::BadRequest, false},
        {"/forbidden", true, 403, ResultCode::Forbidden, false},
        {"/missing", true, 404, ResultCode::NotFound, false},
        {"/error", true, 500, ResultCode::Failure, false},
    };
    for (const Case& c : cases) {
        RequestPlan plan;
        plan.wantsBody = c.wantsBody;
        RecordingCallback callback(plan);
        EXPECT_EQ(Run(callback, site().Url(c.path)), c.result) << c.path;
        EXPECT_EQ(callback.status, c.status) << c.path;
        EXPECT_EQ(callback.body, c.body ? site().File() : "") << c.path;
        if (c.status == 200) {
            EXPECT_EQ(callback.contentLength, 200000) << c.path;
        }
    }
}

TEST_F(HttpClientTest, NotModifiedSinceTheLastCopy) {
    RecordingCallback first;
    ASSERT_EQ(Run(first, site().Url("/file.bin")), ResultCode::Success);
    ASSERT_FALSE(first.lastModified.empty());

    RequestPlan plan;
    // The server's own Last-Modified text is sent back unchanged, so the file counts as not newer
    // and no data may follow the 304.
    plan.ifModifiedSince = first.lastModified;
    RecordingCallback again(plan);
    EXPECT_EQ(Run(again, site().Url("/file.bin")), ResultCode::NotModified);
    EXPECT_EQ(again.status, 304);
    EXPECT_TRUE(again.chunkSizes.empty());
}

TEST_F(HttpClientTest, RefusedDataEndsTheRequest) {
    RequestPlan plan;
    plan.acceptChunks = 1;
    RecordingCallback callback(plan);
    EXPECT_EQ(Run(callback, site().Url("/file.bin")), ResultCode::DataRefused);
    EXPECT_EQ(callback.chunkSizes.size(), 1u);
    auto calls = callback.Calls();
    // OnData runs twice: the first chunk is accepted and recorded, the second is refused and ends
    // the request. That is why there are two calls but only one entry in chunkSizes.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](auto& call) { return call.name == "OnData"; }), 2);
}

TEST_F(HttpClientTest, ClosedPortCannotConnect) {
    RecordingCallback callback;
    const std::string url = "http://127.0.0.1:" + std::to_string(Testing::FreeLoopbackPort()) + "/";
    EXPECT_EQ(Run(callback, url), ResultCode::CannotConnect);
    // No reply arrived, so the status keeps the value that means none.
    EXPECT_EQ(callback.status, -1);
}

TEST_F(HttpClientTest, RangesAskForTheRightBytes) {
    struct Case {
        std::int64_t start;
        std::int64_t end;
        std::size_t offset;
        std::size_t length;
        const char* header;
    };
    // Both ends are inclusive, so 100 to 199 is 100 bytes. An end of -1 leaves the range open,
    // which gives the last 10 of 200000 bytes from 199990 on. A start of -1 with an end set counts
    // as 0.
    const Case cases[] = {
        {100, 199, 100, 100, "bytes=100-199"},
        {199990, -1, 199990, 10, "bytes=199990-"},
        {-1, 9, 0, 10, "bytes=0-9"},
    };
    for (const Case& c : cases) {
        RequestPlan plan;
        plan.rangeStart = c.start;
        plan.rangeEnd = c.end;
        RecordingCallback file(plan);
        EXPECT_EQ(Run(file, site().Url("/file.bin")), ResultCode::Success) << c.header;
        EXPECT_EQ(file.status, 206) << c.header;
        EXPECT_EQ(file.body, site().File().substr(c.offset, c.length)) << c.header;

        // The same plan goes to /echo as well, because the right bytes alone would not show how
        // the header was written.
        RecordingCallback echo(plan);
        EXPECT_EQ(Run(echo, site().Url("/echo")), ResultCode::Success);
        EXPECT_NE(echo.body.find(TestSite::Echoed("range", c.header)), std::string::npos) << echo.body;
    }
}

TEST_F(HttpClientTest, EveryHeaderArrivesOnItsOwnLine) {
    RequestPlan plan;
    // A body with no verb set makes the request a POST, and the length sent is that of these three
    // bytes.
    plan.body = "a=1";
    plan.contentType = "application/x-test";
    plan.authorization = "Basic abc";
    plan.headers = HeaderMap{{"X-Quillmar", "yes"}};
    plan.cookieName = "session";
    plan.cookieValue = "xyz";
    plan.ifModifiedSince = "Wed, 01 Jan 2020 00:00:00 GMT";
    plan.rangeStart = 5;
    RecordingCallback post(plan);
    ASSERT_EQ(Run(post, site().Url("/echo")), ResultCode::Success);
    // The first element fixes the pair type; the plain brace lists after it could not be deduced
    // on their own.
    for (auto [name, value] : {std::pair{"method", "POST"},
                               {"type", "application/x-test"},
                               {"length", "3"},
                               {"since", "Wed, 01 Jan 2020 00:00:00 GMT"},
                               {"range", "bytes=5-"},
                               {"auth", "Basic abc"},
                               {"extra", "yes"},
                               {"cookie", "session=xyz"},
                               {"agent", "Quillmar Web Client"}})
        EXPECT_NE(post.body.find(TestSite::Echoed(name, value)), std::string::npos) << name << ": " << post.body;

    // Without a body the default content type is not sent; without cookies
    // the cookie stays home.
    RequestPlan get;
    get.cookieName = "session";
    get.cookieValue = "xyz";
    // The cookie name and value are still set, so this flag alone must keep the cookie back.
    get.noCookies = true;
    RecordingCallback plain(get);
    ASSERT_EQ(Run(plain, site().Url("/echo")), ResultCode::Success);
    for (auto [name, value] : {std::pair{"method", "GET"}, {"type", ""}, {"cookie", ""}, {"range", ""}})
        EXPECT_NE(plain.body.find(TestSite::Echoed(name, value)), std::string::npos) << name << ": " << plain.body;

    // An explicit verb takes the place of the POST that a body would bring, and a body without a
    // content type goes out as text/html.
    RequestPlan put;
    put.verb = "PUT";
    put.body = "x";
    RecordingCallback other(put);
    ASSERT_EQ(Run(other, site().Url("/echo")), ResultCode::Success);
    EXPECT_NE(other.body.find(TestSite::Echoed("method", "PUT")), std::string::npos) << other.body;
    EXPECT_NE(other.body.find(TestSite::Echoed("type", "text/html")), std::string::npos) << other.body;
}

TEST_F(HttpClientTest, UnsafeRequestsAreNotSent) {
    struct Case {
        const char* what;
        std::string url;
        RequestPlan plan;
    };
    // This address is valid, so in the rows that use it unchanged only the plan can be the reason
    // for the refusal.
    const std::string good = site().Url("/echo");
    auto with = [](auto change) {
        RequestPlan plan;
        change(plan);
        return plan;
    };
    // A line break inside a value would end its header and start another, so each field that ends
    // up in the request text has its own row. Bare \r and bare \n count as well as the pair.
    const Case cases[] = {
        {"empty URL", "", {}},
        {"file URL", "file:///etc/hostname", {}},
        {"ftp URL", "ftp://127.0.0.1/file.bin", {}},
        {"no scheme", "127.0.0.1/echo", {}},
        {"line break in URL", good + "\r\nX-Injected: 1", {}},
        {"space in URL", good + " HTTP/1.0", {}},
        {"header value", good, with([](RequestPlan& p) {
             p.headers = HeaderMap{{"X-A", "1\r\nX-Injected: 1"}};
         })},
        {"NUL in header value", good, with([](RequestPlan& p) {
             // The explicit length keeps the NUL; built from the literal alone, the string would
             // end before it.
             p.headers = HeaderMap{{"X-A", std::string("1\0", 2)}};
         })},
        {"colon in header name", good, with([](RequestPlan& p) {
             p.headers = HeaderMap{{"X-A: 1\r\nX-B", "2"}};
         })},
        {"space in header name", good, with([](RequestPlan& p) {
             p.headers = HeaderMap{{"X A", "2"}};
         })},
        {"empty header name", good, with([](RequestPlan& p) {
             p.headers = HeaderMap{{"", "2"}};
         })},
        {"authorization", good, with([](RequestPlan& p) { p.authorization = "Basic a\nX-Injected: 1"; })},
        {"cookie value", good, with([](RequestPlan& p) {
             p.cookieName = "n";
             p.cookieValue = "v\r\nX-Injected: 1";
         })},
        {"cookie name", good, with([](RequestPlan& p) {
             p.cookieName = "n\n";
             p.cookieValue = "v";
         })},
        {"if-modified-since", good, with([](RequestPlan& p) { p.ifModifiedSince = "x\ry"; })},
        {"content type", good, with([](RequestPlan& p) {
             p.body = "b";
             p.contentType = "text/plain\nX-Injected: 1";
         })},
        {"method", good, with([](RequestPlan& p) { p.verb = "GET /other"; })},
        {"fixed header value", good, with([](RequestPlan& p) {
             p.headerLines = HeaderList{{"Host", "a\r\nX-Injected: 1"}};
         })},
        {"fixed header name", good, with([](RequestPlan& p) {
             p.headerLines = HeaderList{{"X A", "1"}};
         })},
        {"fixed length not the body's", good, with([](RequestPlan& p) {
             p.body = "abc";
             // The lower-case name must still be recognised as the length header, and 2
             // contradicts the three bytes of the body.
             p.headerLines = HeaderList{{"content-length", "2"}};
         })},
    };
    // Each callback stays alive until the end of the test, so a completion that came after all
    // would be counted and not touch a destroyed object. The index matches the one in cases.
    std::vector<std::unique_ptr<RecordingCallback>> refused;
    for (const Case& c : cases) {
        refused.push_back(std::make_unique<RecordingCallback>(c.plan));
        EXPECT_FALSE(SendRequest(c.url, *refused.back())) << c.what;
    }
    // A completion would come from another thread, so it gets some time to show up before the
    // counts are read.
    std::this_thread::sleep_for(100ms);
    for (std::size_t i = 0; i < refused.size(); ++i) EXPECT_EQ(refused[i]->completions, 0) << cases[i].what;
}

TEST_F(HttpClientTest, RedirectsAreFollowedOverHttpOnly) {
    RecordingCallback moved;
    EXPECT_EQ(Run(moved, site().Url("/moved")), ResultCode::Success);
    EXPECT_EQ(moved.status, 200);
    EXPECT_EQ(moved.body, site().File());

    // For these paths the request fails with the status still at -1 and no data, just as if no
    // reply had come. A caller cannot tell them from other failures by the status.
    for (const char* path : {"/to-file", "/to-ftp", "/loop"}) {
        RecordingCallback refused;
        EXPECT_EQ(Run(refused, site().Url(path)), ResultCode::Failure) << path;
        EXPECT_TRUE(refused.chunkSizes.empty()) << path;
        EXPECT_EQ(refused.status, -1) << path;
    }
}

// The calls one request makes, in order, and on which thread.
TEST_F(HttpClientTest, CallbackOrderAndThreads) {
    RecordingCallback callback;
    // PostSendStep runs on the calling thread inside SendRequest. Waiting there makes SendRequest
    // return only after the request has completed, so the recorded calls are final when they are
    // examined below.
    callback.waitInPostSendStep = true;
    ASSERT_TRUE(SendRequest(site().Url("/file.bin"), callback));
    // The post-send step waited for the completion.
    EXPECT_EQ(callback.completions, 1);

    const auto caller = std::this_thread::get_id();
    std::vector<std::string> onCaller;
    std::vector<std::string> onReader;
    std::optional<std::thread::id> reader;
    const auto calls = callback.Calls();
    // Calls of the two threads may interleave differently on each run. They are sorted by thread
    // first, because only the order within one thread is fixed.
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const auto& call = calls[i];
        if (call.thread == caller) {
            onCaller.push_back(call.name);
            continue;
        }
        // The first call from a foreign thread names the reader, and every later foreign call must
        // come from that same thread.
        if (!reader) reader = call.thread;
        EXPECT_EQ(call.thread, *reader) << call.name;
        if (call.name == "OnData") {
            // The next call on the reader's thread (the caller's post-send
            // step may come in between).
            std::size_t next = i + 1;
            while (next < calls.size() && calls[next].thread != call.thread) ++next;
            // OnData may not be the reader's last call: cancellation has to be asked about after
            // each chunk, or a long download could not be stopped between chunks.
            ASSERT_LT(next, calls.size());
            EXPECT_EQ(calls[next].name, "IsCancelled");
        }
        // The number of chunks varies, so a run of OnData calls is folded into one entry and the
        // IsCancelled calls between them are dropped. OnData, IsCancelled, OnData, IsCancelled
        // leaves a single OnData.
        if (call.name != "IsCancelled" && (call.name != "OnData" || onReader.back() != "OnData"))
            onReader.push_back(call.name);
    }
    // The request is described entirely on the calling thread, before the post-send step.
    EXPECT_EQ(onCaller,
              (std::vector<std::string>{"UseDirectConnection", "GetTimeout", "NoCookies", "GetVerb", "GetBody",
                                        "GetIfModifiedSince", "GetRange", "GetCookie", "GetAuthorization", "GetHeaders",
                                        "GetHeaderLines", "HasPostSendStep", "PostSendStep"}));
    // WantsBody is asked once before the data and once more after it, and OnComplete comes last.
    EXPECT_EQ(onReader,
              (std::vector<std::string>{"OnResponseStart", "OnStatus", "OnStatusText", "OnLastModified",
                                        "OnContentLength", "WantsBody", "OnData", "WantsBody", "OnComplete"}));
    // More than one chunk is required, since otherwise the checks between chunks would have tested
    // nothing.
    EXPECT_GT(callback.chunkSizes.size(), 1u);
    for (std::size_t size : callback.chunkSizes) EXPECT_LE(size, 16416u);
}

}  // namespace
}  // namespace Quillmar::URL
