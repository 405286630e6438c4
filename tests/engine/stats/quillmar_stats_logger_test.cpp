#include "engine/stats/quillmar_stats_logger.h"

#include <gtest/gtest.h>

#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>

#include <atomic>
#include <string>
#include <vector>

#include "engine/stats/SignedPut.h"
#include "tests/engine/stats/support/RecordingLog.h"
#include "tests/support/RecordingStorage.h"
#include "tests/support/LoopbackSessionSettings.h"

namespace lt = libtorrent;

namespace Quillmar::Engine::Stats {
namespace {

using namespace std::chrono_literals;
using Testing::CallCounter;
using Testing::RecordingLog;
using Testing::RecordingStorage;

const StorageCredentials kCredentials{"AKIDEXAMPLE000000000", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"};

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The item timestamps of a report, in order.
std::vector<std::int64_t> ItemTimes(const std::string& report) {
    std::vector<std::int64_t> times;
    const std::string tag = "<item timestamp=\"";
    for (std::size_t at = report.find(tag); at != std::string::npos; at = report.find(tag, at + 1))
        times.push_back(std::stoll(report.substr(at + tag.size())));
    return times;
}

std::string Reason(const std::string& report) {
    const std::size_t at = report.find("<reason>");
    if (at == std::string::npos) return {};
    return report.substr(at + 8, report.find("</reason>") - at - 8);
}

// A logger on a clock of the test's, driven by the test as the session's
// 500 ms tick would drive it.
struct Rig {
    explicit Rig(std::string bucket = "reports") {
        quillmar_stats_logger::Settings settings;
        settings.storageHost = "ignored.example";
        settings.bucket = std::move(bucket);
        settings.credentials = kCredentials;
        settings.osDescription = "Linux 6.1.0 x86_64";
        settings.process = "/opt/quillmar/quillmar-downloader";
        settings.build = "Downloader v3.0.0.1652";
        logger = std::make_shared<quillmar_stats_logger>(settings, log, [this] { return now.load(); });
    }
    void Start(int interval, int submitInterval) {
        logger->start_logging("127.0.0.1", interval, submitInterval, storage.Host(), lt::torrent_handle(),
                              [] { return std::int64_t{4242}; });
    }
    // The shutdown submit; the number of callback calls once one came.
    int SubmitShutdown() {
        CallCounter done;
        logger->submit_now("shutdown", done.Callback());
        return done.WaitForCall();
    }
    // Ticks every 500 ms until the clock shows `until` milliseconds.
    void RunUntil(std::int64_t until) {
        while (now < until) {
            now += 500;
            logger->on_tick();
        }
    }

    RecordingStorage storage;
    std::shared_ptr<RecordingLog> log = std::make_shared<RecordingLog>();
    std::atomic<std::int64_t> now{1000000};
    std::shared_ptr<quillmar_stats_logger> logger;
};

// One tick is 100 ms: with intervals 10 and 360 an item every second and an
// upload after 36 s holding 36 items; then the shutdown upload, after which
// the logger is quiet.
TEST(StatisticsLogger, ItemsEverySecondAndAnUploadEvery36Seconds) {
    Rig rig;
    const std::int64_t start = rig.now;
    rig.Start(10, 360);
    rig.RunUntil(start + 36000);
    const auto interval = rig.storage.WaitFor(1);
    ASSERT_EQ(interval.size(), 1u);
    const std::string& report = interval[0].body;
    EXPECT_EQ(Reason(report), "interval");
    const std::vector<std::int64_t> times = ItemTimes(report);
    ASSERT_EQ(times.size(), 36u);
    // The first item comes with the first tick, each next one a second on.
    EXPECT_EQ(times.front(), start + 500);
    for (std::size_t i = 1; i < times.size(); ++i) EXPECT_EQ(times[i] - times[i - 1], 1000) << i;
    EXPECT_EQ(Count(report, ",4242,"), 36u);  // the direct payload, from its own counter
    EXPECT_EQ(Count(report, "<header report_version=\"1\">\n<internal_ip>127.0.0.1</internal_ip>\n"
                            "<external_ip>0.0.0.0</external_ip>\n"),
              1u);
    EXPECT_NE(report.find("<os_version>Linux 6.1.0 x86_64</os_version>\n<process>/opt/quillmar/quillmar-downloader"
                          "</process>\n<build>Downloader v3.0.0.1652</build>\n"),
              std::string::npos);

    // The key ends with the body's digest; the Host names the bucket, the
    // connection the storage host, the signature the bucket's resource.
    const RecordingStorage::Received& request = interval[0];
    const std::string path = request.RequestLine().substr(4, request.RequestLine().rfind(' ') - 4);
    EXPECT_EQ(path.rfind("/-0.0.0.0-127.0.0.1-", 0), 0u) << path;
    EXPECT_EQ(path.substr(path.size() - 24), ContentMd5(report));
    EXPECT_EQ(request.Header("Host"), "reports." + rig.storage.Host());
    EXPECT_EQ(request.Header("Authorization"),
              SignRequest(kCredentials, "/reports" + path, ContentMd5(report), "text/plain", request.Header("Date")));

    rig.RunUntil(start + 40000);
    EXPECT_EQ(rig.SubmitShutdown(), 1);
    const auto both = rig.storage.WaitFor(2);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(Reason(both[1].body), "shutdown");
    EXPECT_EQ(ItemTimes(both[1].body).size(), 4u);

    // Logging ended with the shutdown upload: further ticks and submits send
    // nothing (a last submit still answers its caller at once).
    rig.RunUntil(start + 80000);
    EXPECT_EQ(rig.SubmitShutdown(), 1);
    EXPECT_EQ(rig.storage.Requests().size(), 2u);
    EXPECT_TRUE(rig.log->Lines().empty());
}

// The intervals as the configuration gives them, counted in 100 ms ticks.
TEST(StatisticsLogger, IntervalsOfTheConfiguration) {
    struct Case {
        int interval, submitInterval;
        std::int64_t runFor;             // milliseconds
        std::vector<std::size_t> items;  // per interval upload
    };
    const Case cases[] = {
        {10, 50, 10000, {5, 5}},
        {1, 20, 4000, {20, 20}},
        {0, 20, 4000, {0, 0}},  // no items, uploads still
        {25, 50, 10000, {2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.interval << "/" << c.submitInterval);
        Rig rig;
        const std::int64_t start = rig.now;
        rig.Start(c.interval, c.submitInterval);
        rig.RunUntil(start + c.runFor);
        ASSERT_EQ(rig.SubmitShutdown(), 1);
        const auto requests = rig.storage.WaitFor(c.items.size() + 1);
        ASSERT_EQ(requests.size(), c.items.size() + 1);
        std::vector<std::size_t> items;
        for (const auto& request : requests)
            if (Reason(request.body) == "interval") items.push_back(ItemTimes(request.body).size());
        EXPECT_EQ(items, c.items);
    }

    // A submit interval of 0: the shutdown upload is the only one.
    Rig quiet;
    quiet.Start(10, 0);
    quiet.RunUntil(quiet.now + 60000);
    ASSERT_EQ(quiet.SubmitShutdown(), 1);
    const auto requests = quiet.storage.WaitFor(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(Reason(requests[0].body), "shutdown");
    EXPECT_EQ(ItemTimes(requests[0].body).size(), 60u);
}

// A clock that jumps (a machine waking from sleep) runs five seconds of
// ticks, not a burst of the hour's items and uploads.
TEST(StatisticsLogger, AStallIsNotCaughtUp) {
    Rig rig;
    rig.Start(1, 25);
    rig.now += 3600 * 1000;
    rig.logger->on_tick();
    ASSERT_EQ(rig.SubmitShutdown(), 1);
    // Fifty ticks: two interval uploads of 25 items each, then the shutdown.
    const auto requests = rig.storage.WaitFor(3);
    ASSERT_EQ(requests.size(), 3u);
    std::size_t items = 0;
    for (const auto& request : requests) items += ItemTimes(request.body).size();
    EXPECT_EQ(items, 50u);
}

// Without a bucket (or before logging starts) nothing is sent, and the
// shutdown submit answers at once.
TEST(StatisticsLogger, NothingIsSentWithoutABucketOrBeforeTheStart) {
    Rig early;
    early.logger->on_tick();
    EXPECT_EQ(early.SubmitShutdown(), 1);

    Rig unnamed("");
    unnamed.Start(1, 5);
    unnamed.RunUntil(unnamed.now + 2000);
    EXPECT_EQ(unnamed.SubmitShutdown(), 1);

    // The callback of a sent report follows its reply: a request sent by
    // either would have been recorded by now.
    for (Rig* rig : {&early, &unnamed}) EXPECT_TRUE(rig->storage.Requests().empty());
}

// In a session the library's own ticks drive the logger, and the session's
// fingerprint reaches the header.
TEST(StatisticsLogger, RunsOnTheSessionsTicks) {
    RecordingStorage storage;
    quillmar_stats_logger::Settings settings;
    settings.bucket = "reports";
    settings.credentials = kCredentials;
    auto logger = std::make_shared<quillmar_stats_logger>(settings, std::make_shared<RecordingLog>());
    lt::settings_pack pack = Testing::LoopbackSessionSettings();
    pack.set_str(lt::settings_pack::peer_fingerprint, "-QT1234-");
    lt::session_params params(std::move(pack));
    params.extensions.push_back(logger);
    lt::session session(std::move(params));

    logger->start_logging("127.0.0.1", 1, 10, storage.Host(), lt::torrent_handle(), nullptr);
    const auto requests = storage.WaitFor(1, 30s);
    ASSERT_GE(requests.size(), 1u);
    const std::string& report = requests[0].body;
    EXPECT_EQ(Reason(report), "interval");
    EXPECT_NE(report.find("<fingerprint>-QT1234-</fingerprint>"), std::string::npos) << report;
    EXPECT_EQ(ItemTimes(report).size(), 10u);
    CallCounter done;
    logger->submit_now("shutdown", done.Callback());
    EXPECT_EQ(done.WaitForCall(), 1);
}

}  // namespace
}  // namespace Quillmar::Engine::Stats
