#include "engine/stats/s3_logger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/stats/SignedPut.h"
#include "tests/engine/stats/support/RecordingLog.h"
#include "tests/support/RecordingStorage.h"

namespace Quillmar::Engine::Stats {
namespace {

using Testing::CallCounter;
using Testing::RecordingLog;
using Testing::RecordingStorage;

constexpr std::time_t kTime = 1797663909;  // 2026-12-19 07:05:09 UTC
const StorageCredentials kCredentials{"AKIDEXAMPLE000000000", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"};

struct Upload {
    std::vector<RecordingStorage::Received> requests;
    std::vector<std::string> log;
    int callbacks = 0;
};

// One put of `body` under `key` to the storage, to its end.
Upload PutOnce(RecordingStorage& storage, const StorageCredentials& credentials, const std::string& key,
               const std::string& body, const std::string& url = {}) {
    auto log = std::make_shared<RecordingLog>();
    auto logger = std::make_shared<s3_logger>(credentials, log);
    CallCounter done;
    logger->set_submit_callback(done.Callback());
    logger->put("reports." + storage.Host(), "/reports/" + key,
                url.empty() ? "http://" + storage.Host() + "/" + key : url, body, kTime);
    Upload upload;
    upload.callbacks = done.WaitForCall();
    upload.requests = storage.Requests();
    upload.log = log->Lines();
    return upload;
}

// The request a report goes out in: the connection to the storage host, the
// Host header naming the bucket, the signed resource with the bucket, the
// body's length and digest, the headers in their order, and no secret.
TEST(StatisticsUpload, TheRequestNamesBucketHostAndBody) {
    for (const std::string& body :
         {std::string(), std::string("<header report_version=\"1\">\n</header>\n"), std::string(100000, 'x')}) {
        SCOPED_TRACE(body.size());
        RecordingStorage storage;
        const Upload upload = PutOnce(storage, kCredentials, "abc-127.0.0.1-XUFA+/=", body);
        EXPECT_EQ(upload.callbacks, 1);
        ASSERT_EQ(upload.requests.size(), 1u);
        const RecordingStorage::Received& request = upload.requests[0];
        EXPECT_EQ(request.RequestLine(), "PUT /abc-127.0.0.1-XUFA+/= HTTP/1.1");
        EXPECT_EQ(request.HeaderNames(), (std::vector<std::string>{"Host", "Date", "Authorization", "Content-Type",
                                                                   "Content-Length", "Content-MD5"}));
        EXPECT_EQ(request.Header("Host"), "reports." + storage.Host());
        EXPECT_EQ(request.Header("Date"), "Sat, 19 Dec 2026 07:05:09 GMT");
        EXPECT_EQ(request.Header("Content-Type"), "text/plain");
        EXPECT_EQ(request.body, body);
        EXPECT_EQ(request.Header("Content-Length"), std::to_string(body.size()));
        EXPECT_EQ(request.Header("Content-MD5"), ContentMd5(request.body));
        EXPECT_EQ(request.Header("Authorization"),
                  SignRequest(kCredentials, "/reports/abc-127.0.0.1-XUFA+/=", ContentMd5(body), "text/plain",
                              "Sat, 19 Dec 2026 07:05:09 GMT"));
        EXPECT_EQ(request.head.find(kCredentials.secretKey), std::string::npos);
        EXPECT_TRUE(upload.log.empty());
    }
}

// Every reply but 200 is logged with its status text, once, and the callback
// follows; the secret reaches no log line.
TEST(StatisticsUpload, RepliesOtherThan200AreLoggedWithTheirStatusText) {
    const std::string longReason(3000, 'r');
    struct Case {
        std::string statusLine;
        std::string logged;  // empty: nothing
    };
    const Case cases[] = {
        {"HTTP/1.1 403 Forbidden", "Statistics logging error: Forbidden"},
        {"HTTP/1.1 403 Request has expired", "Statistics logging error: Request has expired"},
        {"HTTP/1.1 500 Internal Error", "Statistics logging error: Internal Error"},
        {"HTTP/1.1 204 No Content", "Statistics logging error: No Content"},
        {"HTTP/1.1 200 OK", ""},
        {"HTTP/1.1 404 " + longReason, ("Statistics logging error: " + longReason).substr(0, 1999)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statusLine.substr(0, 40));
        RecordingStorage storage(c.statusLine);
        const Upload upload = PutOnce(storage, kCredentials, "key", "body");
        EXPECT_EQ(upload.callbacks, 1);
        EXPECT_EQ(upload.requests.size(), 1u);
        if (c.logged.empty())
            EXPECT_TRUE(upload.log.empty());
        else
            EXPECT_EQ(upload.log, std::vector<std::string>{c.logged});
    }

    // Without a reply (nothing listens on port 1) the line says so.
    RecordingStorage unused;
    const Upload refused = PutOnce(unused, kCredentials, "key", "body", "http://127.0.0.1:1/key");
    EXPECT_EQ(refused.callbacks, 1);
    ASSERT_EQ(refused.log.size(), 1u);
    EXPECT_EQ(refused.log[0].rfind("Statistics logging error: no reply", 0), 0u) << refused.log[0];
}

// Without both keys nothing is sent, and the callback comes at once.
TEST(StatisticsUpload, NothingIsSentWithoutCredentials) {
    RecordingStorage storage;
    for (const StorageCredentials& missing : {StorageCredentials{}, StorageCredentials{"AKIDEXAMPLE000000000", ""},
                                              StorageCredentials{"", kCredentials.secretKey}}) {
        const Upload upload = PutOnce(storage, missing, "unsent", "body");
        EXPECT_EQ(upload.callbacks, 1);
        EXPECT_TRUE(upload.log.empty());
    }
    // The storage takes one connection at a time: a request sent before
    // would have come before this one.
    const Upload sent = PutOnce(storage, kCredentials, "sent", "body");
    ASSERT_EQ(sent.requests.size(), 1u);
    EXPECT_EQ(sent.requests[0].RequestLine(), "PUT /sent HTTP/1.1");
}

}  // namespace
}  // namespace Quillmar::Engine::Stats
