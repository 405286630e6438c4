// What the tracker's replies do to a download, through our own tracker
// client: a scripted tracker on 127.0.0.1 answers each announce with the next
// reply of its script. Every wait is bounded.

#include "support/ManagerRig.h"
#include "tests/support/PrivateNetworkEnvironment.h"
#include "tests/support/ScriptedServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

namespace lt = libtorrent;
using namespace std::chrono_literals;
using EngineTest::FakeHost;
using EngineTest::ManagerRig;
using Quillmar::Testing::ScriptedServer;

namespace {

constexpr auto kBound = 30s;
// Asked again a second later: the shortest interval a reply can give.
const std::string kSoon = "8:intervali1e12:min intervali1e";

std::string HttpReply(std::string_view status, std::string_view body) {
    return "HTTP/1.1 " + std::string(status) + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + std::string(body);
}

// Answers the n-th announce with the n-th reply, the last one from then on.
class ScriptedTracker {
public:
    explicit ScriptedTracker(std::vector<std::string> replies)
        : replies_(std::move(replies)), server_([this](ScriptedServer::Connection& connection) {
              std::size_t index;
              {
                  std::lock_guard lock(mutex_);
                  index = std::min(announces_++, replies_.size() - 1);
              }
              connection.Send(replies_[index]);
          }) {}
    std::string Url() const { return server_.Url("/announce"); }

private:
    const std::vector<std::string> replies_;
    std::mutex mutex_;
    std::size_t announces_ = 0;
    ScriptedServer server_;
};

bool Logged(const ManagerRig& rig, const std::string& text) {
    const std::vector<std::string> logs = rig.Logs();
    return std::find(logs.begin(), logs.end(), text) != logs.end();
}

bool HasCondition(const FakeHost::Snapshot& s, std::int32_t code) {
    return s.lastRecord && s.lastRecord->GetConditions().Contains(code);
}

TEST(TrackerReplies, WarningThresholdConditionsAndTheRefusal) {
    ScriptedTracker tracker({
        HttpReply("200 OK", "d" + std::string("6:directd3:url19:http://127.0.0.1:1/9:thresholdi50000ee") + kSoon +
                                "15:warning message12:Mind the gape"),
        // Not positive: the limit stays.
        HttpReply("200 OK", "d6:directd9:thresholdi-3ee" + kSoon + "e"),
        HttpReply("410 Gone", ""),
        HttpReply("200 OK", "d14:failure reason15:Some other texte"),
        HttpReply("200 OK", "d8:intervali9"),  // cut short
        HttpReply("200 OK", "d14:failure reason63:Requested download is not authorized for use with this tracker.e"),
    });
    ManagerRig rig({{"Game.bin", 100000}}, [&](lt::entry& e) { e["announce"] = tracker.Url(); });
    rig.MakeManager(nullptr, [](Engine::ManagerOptions& options) { options.trackerRetry = 100ms; });
    ASSERT_TRUE(rig.manager->AddTorrent(rig.torrent.Parse(), ""));
    // The library itself has no tracker to announce to.
    EXPECT_TRUE(rig.Impl().CurrentTorrent()->trackers().empty());
    rig.manager->Start();

    ASSERT_TRUE(rig.host.WaitFor(
        [&](const FakeHost::Snapshot&) { return Logged(rig, "Warning from tracker: Mind the gap\n"); }, kBound));
    EXPECT_TRUE(Logged(rig, "Received reply from tracker: " + tracker.Url() + "\n"));
    // The peer id shown is the whole one our tracker client announces with.
    ASSERT_TRUE(rig.host.WaitFor([](const FakeHost::Snapshot& s) { return s.lastRecord.has_value(); }, kBound));
    const std::string shown = rig.host.Take().lastRecord->GetText(0);
    EXPECT_EQ(0u, shown.find("PeerID(-XQ300\\xAB-")) << shown;
    EXPECT_EQ(std::string("PeerID(-XQ300\\xAB-").size() + 12 + 1, shown.size()) << shown;
    EXPECT_EQ(50000, rig.Impl().Settings().webSeedDownloadLimit.load());

    ASSERT_TRUE(rig.host.WaitFor(
        [&](const FakeHost::Snapshot& s) { return HasCondition(s, Download::kConditionDownloadExpired); }, kBound));
    EXPECT_TRUE(Logged(rig, "This torrent is expired."));
    EXPECT_EQ(50000, rig.Impl().Settings().webSeedDownloadLimit.load());

    // Only the refusal's own words stop the download: error 7.
    const std::pair<int, int> refused{Engine::kEventReportError, Engine::kErrorTrackerRefused};
    ASSERT_TRUE(rig.host.WaitFor(
        [&](const FakeHost::Snapshot& s) { return std::count(s.events.begin(), s.events.end(), refused) == 1; },
        kBound));
    EXPECT_TRUE(rig.Impl().IsSessionAborted());
    const FakeHost::Snapshot last = rig.host.Take();
    EXPECT_EQ(1, std::count_if(last.events.begin(), last.events.end(),
                               [](const std::pair<int, int>& e) { return e.first == Engine::kEventReportError; }));
    // The unreadable reply raised no condition of its own.
    EXPECT_FALSE(HasCondition(last, Download::kConditionTrackerNotResponding));
    rig.manager->Abort(true);
}

}  // namespace
