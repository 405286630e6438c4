/*
 * Tests how status records pass from the download thread, which calls PublishStatus, to the
 * window, which calls RefreshStatus. A publish either takes the record and leaves an empty one in
 * the caller's holder, or drops the update and leaves the record where it was. The tests tell the
 * two apart by the total bytes still in the holder. Hooks on the fake window run inside these
 * calls, which lets a test act in the middle of a hand-over.
 */
#include "tests/app/controller/support/ControllerFixture.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace Quillmar::App::Testing {
namespace {

using Download::DownloadStatus;
using Download::DownloadStatusHolder;

// A record whose every part tells the same number, so that a record mixed
// from two updates shows.
void Fill(DownloadStatus& status, std::int64_t n) {
    status.SetTotalBytes(n);
    status.SetDoneBytes(n);
    status.SetDownloadedBytes(n);
    status.SetText(Download::kTextCompletedInfo, std::to_string(n));
    // The number of rows changes with n, so leftovers show: 7 gives two rows and condition 7,
    // while 20 gives no rows and condition 3.
    for (std::int64_t row = 0; row < n % 5; ++row) {
        Download::PeerRow peer;
        peer[0] = std::to_string(n);
        status.AddEntry(peer);
    }
    status.GetConditions().Add(static_cast<std::int32_t>(n % 17));
}

// Takes the total as the record's number and requires every other part to agree with it.
bool IsWhole(DownloadStatus& status) {
    const std::int64_t n = status.GetTotalBytes();
    if (status.GetDoneBytes() != n || status.GetDownloadedBytes() != n) return false;
    if (status.GetText(Download::kTextCompletedInfo) != std::to_string(n)) return false;
    if (status.GetPeerRows().size() != static_cast<std::size_t>(n % 5)) return false;
    for (const auto& peer : status.GetPeerRows())
        if (peer[0] != std::to_string(n)) return false;
    return status.GetConditions().Contains(static_cast<std::int32_t>(n % 17));
}

class StatusHandOverTest : public ControllerTest {};

TEST_F(StatusHandOverTest, ContendedHandOverShowsOnlyWholeRecordsAndCountsDrops) {
    MakeApp();
    constexpr std::int64_t kRecords = 3000;
    int shown = 0, torn = 0;  // records shown, and those mixed from two updates
    std::int64_t lastShown = 0;
    bool backwards = false;
    // Runs on the thread that calls RefreshStatus, here the main one, so the counters it changes
    // need no lock.
    ui_.onShowStatus = [&](DownloadStatus& status) {
        if (status.GetTotalBytes() == 0) return;  // the empty record before the first update
        ++shown;
        if (!IsWhole(status)) ++torn;
        if (status.GetTotalBytes() < lastShown) backwards = true;
        lastShown = status.GetTotalBytes();
        std::this_thread::sleep_for(std::chrono::microseconds(20));  // the window takes its time
    };

    std::atomic<bool> done{false};
    // Written by the downloader thread and read only after join, which is why they can be plain
    // integers.
    std::int64_t kept = 0, handed = 0, lastHanded = 0;
    std::thread downloader([&] {
        DownloadStatusHolder record;
        record.Create();
        for (std::int64_t n = 1; n <= kRecords; ++n) {
            Fill(*record.Get(), n);
            app_->PublishStatus(record);
            ASSERT_TRUE(record);
            // n starts at 1 and a renewed record has total 0, so an equal total can only mean a
            // dropped update.
            if (record.Get()->GetTotalBytes() == n) {
                ++kept;  // dropped: the thread still has its record
                // Fill adds rows and a condition to what is already there, so a kept record has to
                // be replaced before the next round.
                record.Create();
            } else {
                EXPECT_EQ(record.Get()->GetStateCode(), Download::kStateNone) << "a handed-over record is renewed";
                ++handed;
                lastHanded = n;
            }
        }
        done = true;
    });
    while (!done) app_->RefreshStatus();
    downloader.join();
    // A record handed over after the loop's last refresh would otherwise stay unseen, and
    // lastShown would fall short of lastHanded.
    app_->RefreshStatus();

    EXPECT_EQ(torn, 0);
    EXPECT_FALSE(backwards);
    EXPECT_EQ(kept + handed, kRecords);
    EXPECT_EQ(app_->DroppedStatusUpdates(), kept);
    EXPECT_EQ(lastShown, lastHanded) << "the window ends on the last record handed over";
    // At least, not exactly: a window that finds the hand-over busy posts the message again.
    EXPECT_GE(static_cast<std::int64_t>(journal_.Count("NotifyStatusReady")), handed);
}

TEST_F(StatusHandOverTest, UpdateWhileTheWindowReadsIsDroppedAndTheNextOneShows) {
    MakeApp();
    DownloadStatusHolder record;
    record.Create();
    Fill(*record.Get(), 1);
    app_->PublishStatus(record);

    std::vector<std::int64_t> shownTotals;
    bool publishedDuringRead = false;
    ui_.onShowStatus = [&](DownloadStatus& status) {
        shownTotals.push_back(status.GetTotalBytes());
        // The second refresh calls this hook too; only the first read may publish.
        if (publishedDuringRead) return;
        publishedDuringRead = true;
        Fill(*record.Get(), 2);
        app_->PublishStatus(record);  // the download thread's next second
    };
    app_->RefreshStatus();
    EXPECT_EQ(app_->DroppedStatusUpdates(), 1);
    EXPECT_EQ(record.Get()->GetTotalBytes(), 2) << "a dropped update stays with the download thread";

    // The first holder still has the dropped record 2, so the next update gets its own. Record 2
    // is never shown.
    Download::DownloadStatusHolder next;
    next.Create();
    Fill(*next.Get(), 3);
    app_->PublishStatus(next);
    app_->RefreshStatus();
    EXPECT_EQ(shownTotals, (std::vector<std::int64_t>{1, 3}));
}

TEST_F(StatusHandOverTest, WindowRepostsWhenTheWordIsTaken) {
    MakeApp();
    int notifications = 0;
    ui_.onNotifyStatusReady = [&] {
        // The re-post from the window thread enters this hook again; the check stops it from
        // starting another thread.
        if (++notifications != 1) return;
        // The main thread looks while the download thread still holds the word.
        std::thread window([&] { app_->RefreshStatus(); });
        // Waits inside the publish, so the word stays taken throughout. RefreshStatus must
        // therefore return rather than wait for it, or neither thread would go on.
        window.join();
    };
    DownloadStatusHolder record;
    record.Create();
    Fill(*record.Get(), 4);
    app_->PublishStatus(record);
    EXPECT_EQ(notifications, 2) << "the busy window re-posts its message";
    EXPECT_EQ(journal_.Count("ShowStatus"), 0u);

    // The busy attempt lost nothing: the record is still there for the next refresh.
    app_->RefreshStatus();
    EXPECT_EQ(journal_.Count("ShowStatus"), 1u);
}

TEST_F(StatusHandOverTest, WithoutInterfaceRecordsAreStillTakenButNothingIsShown) {
    MakeApp();
    app_->SetUserInterface(nullptr);
    DownloadStatusHolder record;
    record.Create();
    Fill(*record.Get(), 5);
    app_->PublishStatus(record);
    app_->RefreshStatus();
    // Zero means the record was taken and renewed, although no window was there to show it.
    EXPECT_EQ(record.Get()->GetTotalBytes(), 0);
    EXPECT_EQ(app_->DroppedStatusUpdates(), 0);
    EXPECT_TRUE(journal_.Entries().empty());
}

}  // namespace
}  // namespace Quillmar::App::Testing
