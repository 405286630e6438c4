/*
 * Checks when the manager starts statistics logging and how it ends it, first with a recorder that
 * notes the calls, then with the real logger sending to a local storage server. The logger reaches
 * the manager through EngineSeams::statistics, and the config is filled in before the manager is
 * made. Both tests then start the manager, wait for a published status so that its loop is known
 * to run, and end with Abort(true), which should bring out one last report with the reason
 * "shutdown".
 */
#include "support/LoopbackPeers.h"
#include "support/ManagerRig.h"

#include "engine/manager/EngineSeams.h"
#include "engine/manager/SessionSettings.h"
#include "engine/stats/quillmar_stats_logger.h"
#include "tests/support/RecordingStorage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <sstream>

namespace lt = libtorrent;
using namespace std::chrono_literals;
using EngineTest::FakeHost;
using EngineTest::ManagerRig;

namespace {

// Notes what the manager asks of its logger. The mutex guards starts and submits, because the
// manager may call from another thread than the test's; wasAdded is atomic for the same reason.
class RecordingStatistics final : public Engine::StatisticsLogger {
public:
    struct AddedPlugin final : lt::plugin {
        std::atomic<bool> wasAdded{false};
        void added(lt::session_handle const&) override { wasAdded = true; }
    };

    explicit RecordingStatistics(bool answers) : answers_(answers) {}

    std::shared_ptr<lt::plugin> Plugin() override { return plugin; }
    void StartLogging(const Start& s) override {
        std::lock_guard lock(mutex);
        starts.push_back(s);
    }
    // With answers_ set, done runs before this returns, as if the report went out at once.
    // Otherwise done is kept, which forces the manager to run into its time limit. The callback is
    // called outside the lock, so it may come back into this object without a deadlock.
    void SubmitNow(const std::string& reason, std::function<void()> done) override {
        {
            std::lock_guard lock(mutex);
            submits.push_back(reason);
        }
        if (answers_)
            done();
        else
            pending = std::move(done);  // answered after the loop stopped waiting
    }

    std::shared_ptr<AddedPlugin> plugin = std::make_shared<AddedPlugin>();
    std::mutex mutex;
    std::vector<Start> starts;
    std::vector<std::string> submits;
    std::function<void()> pending;

private:
    bool answers_;
};

// One row of the table: host and percentage are the inputs that decide whether logging runs,
// answers picks the recorder's behaviour, and runs is the expected outcome.
struct Case {
    const char* name;
    const char* host;
    int percentage;
    bool answers;
    bool runs;
};

TEST(Statistics, StartAndShutdownReport) {
    const Case cases[] = {
        {"no host: never", "", 20000, true, false},
        {"percentage 0: never", "stats.example", 0, true, false},
        {"selected", "stats.example", 20000, true, true},
        {"selected, the answer never comes in time", "stats.example", 20000, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManagerRig rig;
        rig.config.logging_host = c.host;
        rig.config.logging_percentage = c.percentage;
        // 11 and 222 are unlike each other, so swapped intervals would show in the checks on start
        // below.
        rig.config.logging_interval = 11;
        rig.config.logging_submit_interval = 222;
        auto statistics = std::make_shared<RecordingStatistics>(c.answers);
        auto seams = std::make_shared<Engine::EngineSeams>();
        seams->statistics = statistics;
        rig.MakeManagerWithTorrent(seams);
        // The plugin joins the session in every row, also in those where logging never runs. Only
        // StartLogging and SubmitNow depend on host and percentage.
        EXPECT_TRUE(statistics->plugin->wasAdded);
        const lt::torrent_handle added = rig.Impl().CurrentTorrent().value();

        rig.manager->Start();
        ASSERT_TRUE(rig.host.WaitFor([](const FakeHost::Snapshot& s) { return s.published >= 1; }, 5s));
        // The clock runs only around Abort(true), which blocks through the wait for the shutdown
        // report. That makes windDown a measure of that wait.
        const auto before = std::chrono::steady_clock::now();
        rig.manager->Abort(true);
        const auto windDown = std::chrono::steady_clock::now() - before;

        std::lock_guard lock(statistics->mutex);
        if (!c.runs) {
            EXPECT_TRUE(statistics->starts.empty());
            EXPECT_TRUE(statistics->submits.empty());
            continue;
        }
        ASSERT_EQ(statistics->starts.size(), 1u);
        const Engine::StatisticsLogger::Start& start = statistics->starts[0];
        EXPECT_EQ(start.localAddress, ManagerRig::kLocalAddress);
        EXPECT_EQ(start.interval, 11);
        EXPECT_EQ(start.submitInterval, 222);
        EXPECT_EQ(start.host, "stats.example");
        EXPECT_EQ(start.torrent, added);
        // The web seeds' counter, which reads 0 without web seeds.
        ASSERT_TRUE(start.directPayload);
        EXPECT_EQ(start.directPayload(), 0);
        EXPECT_EQ(statistics->submits, std::vector<std::string>{"shutdown"});
        // The shutdown report is waited for at most four seconds.
        if (!c.answers) {
            // The bound is 100 ms under the four seconds, which leaves room for timer rounding.
            EXPECT_GE(windDown, 3900ms);
            // Delivers the answer after the manager has given up on it but while it still exists,
            // so a late callback is exercised too.
            statistics->pending();
        }
        EXPECT_LT(windDown, 7s);
    }
}

// The real logger in the manager's session: a download from a seed on
// 127.0.0.1 shows in the items' byte totals, the report names the torrent and
// the session's fingerprint, and the shutdown report follows the abort.
class LoggerSeam final : public Engine::StatisticsLogger {
public:
    // Passes the manager's calls straight on to the real logger. Plugin() hands out the same
    // object, so the session's plugin and the logger that reports share their state.
    explicit LoggerSeam(std::shared_ptr<Quillmar::Engine::Stats::quillmar_stats_logger> plugin)
        : plugin_(std::move(plugin)) {}
    std::shared_ptr<lt::plugin> Plugin() override { return plugin_; }
    void StartLogging(const Start& s) override {
        plugin_->start_logging(s.localAddress, s.interval, s.submitInterval, s.host, s.torrent, s.directPayload);
    }
    void SubmitNow(const std::string& reason, std::function<void()> done) override {
        plugin_->submit_now(reason, std::move(done));
    }

private:
    std::shared_ptr<Quillmar::Engine::Stats::quillmar_stats_logger> plugin_;
};

// The largest "downloaded" figure of the report's items (the fourth number).
std::int64_t MostDownloaded(const std::string& report) {
    // Stays at -1 when the report has no readable item, which keeps it below any real byte count,
    // 0 included.
    std::int64_t most = -1;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t open = line.find("\">");
        // rfind with position 0 matches only at the start of the line, so an item has to begin its
        // own line to be counted.
        if (line.rfind("<item", 0) != 0 || open == std::string::npos) continue;
        std::istringstream numbers(line.substr(open + 2));
        std::string field;
        // down rate, up rate, then the downloaded total
        for (int i = 0; i < 3; ++i) std::getline(numbers, field, ',');
        // Three reads leave the third comma-separated field after the tag: from 5,2,700,9 this
        // takes 700.
        if (!field.empty()) most = std::max<std::int64_t>(most, std::stoll(field));
    }
    return most;
}

TEST(Statistics, TheLoggerReportsTheSessionsDownload) {
    Quillmar::Testing::RecordingStorage storage;
    ManagerRig rig({{"Data/level.pak", 300000}, {"Game.bin", 123457}});
    EngineTest::LoopbackSeeder seeder(rig.torrent.Bytes(), rig.torrent.SourceFolder(), 0);
    rig.config.logging_host = storage.Host();
    rig.config.logging_percentage = 20000;  // always chosen
    rig.config.logging_interval = 1;
    rig.config.logging_submit_interval = 10;  // a report every second

    // The storage host goes in through the manager's config, while bucket and credentials go
    // straight to the logger. Both have to be set before the manager is made.
    Quillmar::Engine::Stats::quillmar_stats_logger::Settings settings;
    settings.bucket = "reports";
    settings.credentials = {"AKIDEXAMPLE000000000", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"};
    auto seams = std::make_shared<Engine::EngineSeams>();
    seams->statistics = std::make_shared<LoggerSeam>(std::make_shared<Quillmar::Engine::Stats::quillmar_stats_logger>(
        settings, std::make_shared<Quillmar::Engine::Stats::Logging>(nullptr)));
    rig.MakeManagerWithTorrent(seams);
    rig.manager->Start();
    ASSERT_TRUE(rig.host.WaitFor([](const FakeHost::Snapshot& s) { return s.published >= 1; }, 5s));
    // The seeder is handed over by address, so the download doesn't depend on a tracker or on peer
    // discovery.
    rig.Impl().CurrentTorrent()->connect_peer(
        lt::tcp::endpoint(lt::make_address("127.0.0.1"), static_cast<std::uint16_t>(seeder.Port())));

    // Reports come every second; wait for one whose items count the whole
    // download.
    const std::int64_t size = 300000 + 123457;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::string counted;
    // Each pass asks for one request more than the last and looks through what came back. The
    // deadline is tested only between passes, so a wait already begun still runs to its own limit.
    for (std::size_t seen = 1; counted.empty() && std::chrono::steady_clock::now() < deadline; ++seen) {
        for (const auto& request : storage.WaitFor(seen, 10s))
            if (MostDownloaded(request.body) >= size) counted = request.body;
    }
    ASSERT_FALSE(counted.empty()) << "no report counted " << size << " bytes";
    std::string hash = rig.manager->GetInfoHashHex();
    // The report is expected to carry the hash in lower case. The lambda takes unsigned char
    // because std::tolower is undefined for negative values.
    std::transform(hash.begin(), hash.end(), hash.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_NE(counted.find("<internal_ip>" + std::string(ManagerRig::kLocalAddress) + "</internal_ip>"),
              std::string::npos);
    EXPECT_NE(counted.find("<torrent_hash>" + hash + "</torrent_hash>"), std::string::npos) << counted;
    EXPECT_NE(counted.find("<fingerprint>" + Engine::ClientFingerprint() + "</fingerprint>"), std::string::npos);

    // Counted before the abort, so that waiting for before + 1 asks for at least one request
    // beyond those already in.
    const std::size_t before = storage.Requests().size();
    rig.manager->Abort(true);
    bool shutdown = false;
    for (const auto& request : storage.WaitFor(before + 1, 10s))
        shutdown = shutdown || request.body.find("<reason>shutdown</reason>") != std::string::npos;
    EXPECT_TRUE(shutdown);
}

}  // namespace
