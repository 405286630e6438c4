#include "support/ManagerRig.h"

#include "engine/manager/EngineSeams.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace lt = libtorrent;
using namespace std::chrono_literals;
using EngineTest::FakeHost;
using EngineTest::ManagerRig;

namespace {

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
        rig.config.logging_interval = 11;
        rig.config.logging_submit_interval = 222;
        auto statistics = std::make_shared<RecordingStatistics>(c.answers);
        auto seams = std::make_shared<Engine::EngineSeams>();
        seams->statistics = statistics;
        rig.MakeManagerWithTorrent(seams);
        EXPECT_TRUE(statistics->plugin->wasAdded);
        const lt::torrent_handle added = rig.Impl().CurrentTorrent().value();

        rig.manager->Start();
        ASSERT_TRUE(rig.host.WaitFor([](const FakeHost::Snapshot& s) { return s.published >= 1; }, 5s));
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
        EXPECT_EQ(statistics->submits, std::vector<std::string>{"shutdown"});
        // The shutdown report is waited for at most four seconds.
        if (!c.answers) {
            EXPECT_GE(windDown, 3900ms);
            statistics->pending();
        }
        EXPECT_LT(windDown, 7s);
    }
}

}  // namespace
