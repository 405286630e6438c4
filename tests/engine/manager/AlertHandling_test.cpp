/*
 * Runs a table of engine events through HandleEvent and compares the conditions, log lines, UI
 * events and abort state that result. No torrent is added and no loop is started: the events are
 * built by hand and handled on the test's own thread, so the results can be read at once. A row
 * may hold several events, which shows how an earlier one changes the reaction to a later one.
 */
#include "support/ManagerRig.h"

#include "engine/api/DownloadManager.h"
#include "engine/manager/EngineEvent.h"

#include <gtest/gtest.h>

namespace {

using namespace Engine::Events;
using Engine::EngineEvent;
using UiEvents = std::vector<std::pair<int, int>>;

// Serves both as the tracker's failure reason and as the expected log line. A 404 logs this text
// too, although its event carries an empty message.
constexpr const char* kRefusal = "Requested download is not authorized for use with this tracker.";

struct Case {
    const char* name;
    std::vector<EngineEvent> events;
    // The codes still standing after the last event, not those raised on the way: an unreachable
    // tracker raises 2, and a later reply takes it away again, so that row expects none.
    std::vector<std::int32_t> conditions;
    // Compared exactly and in order, including the line end, which some messages have and others
    // lack.
    std::vector<std::string> logs;
    UiEvents ui;
    bool aborted = false;
    int downloadMode = 0;
};

// Neighbouring rows mark the borders of a reaction. Status -1 and 0 raise condition 2, -2 does
// nothing, and -1 with the third field set is logged without a condition. Status 200 aborts only
// when the reason is the refusal text. Once refused, the second 404, the 410, the failed listen
// and the full disk leave no trace, so the row keeps one log line and one UI event.
const Case kCases[] = {
    {"tracker unreachable", {TrackerError{-1, ""}}, {2}, {"Could not connect to tracker. Connection timed out."}, {}},
    {"tracker status 0", {TrackerError{0, ""}}, {2}, {"Could not connect to tracker. Connection timed out."}, {}},
    {"one socket fails while another reaches the tracker",
     {TrackerError{-1, "", true}},
     {},
     {"Could not connect to tracker. Connection timed out."},
     {}},
    {"tracker status below -1", {TrackerError{-2, ""}}, {}, {}, {}},
    {"tracker failure with another reason", {TrackerError{200, "Torrent not registered"}}, {}, {}, {}},
    {"tracker failure with the refusal", {TrackerError{200, kRefusal}}, {}, {kRefusal}, {{3, 7}}, true},
    {"tracker 404 refuses", {TrackerError{404, ""}}, {}, {kRefusal}, {{3, 7}}, true},
    {"tracker 400", {TrackerError{400, ""}}, {14}, {"Received bad response from tracker. Bad request."}, {}},
    {"tracker 410: expired, the download goes on", {TrackerError{410, ""}}, {13}, {"This torrent is expired."}, {}},
    {"other tracker status", {TrackerError{503, ""}}, {}, {}, {}},
    {"reply clears tracker not responding",
     {TrackerError{-1, ""}, TrackerReply{"http://127.0.0.1:1/announce"}},
     {},
     {"Could not connect to tracker. Connection timed out.",
      "Received reply from tracker: http://127.0.0.1:1/announce\n"},
     {}},
    {"reply keeps other conditions",
     {TrackerError{410, ""}, TrackerReply{"u"}},
     {13},
     {"This torrent is expired.", "Received reply from tracker: u\n"},
     {}},
    {"tracker warning", {TrackerWarning{"slow down"}}, {}, {"Warning from tracker: slow down\n"}, {}},
    {"web seed error: message, then address",
     {WebSeedError{"http://127.0.0.1:2/seed/", "404 Not Found"}},
     {},
     {"Http request error occurred (404 Not Found): http://127.0.0.1:2/seed/\n"},
     {}},
    {"disk full",
     {FileError{"a.bin: no space", Engine::kErrorDiskFull}},
     {},
     {"File Error: a.bin: no space\n"},
     {{3, 2}}},
    {"access denied", {FileError{"denied", Engine::kErrorAccessDenied}}, {}, {"File Error: denied\n"}, {{3, 10}}},
    {"I/O error", {FileError{"eio", Engine::kErrorIo}}, {}, {"File Error: eio\n"}, {{3, 4}}},
    {"other file error only logged", {FileError{"enoent", 0}}, {}, {"File Error: enoent\n"}, {}},
    {"listen failed", {ListenFailed{}}, {4}, {}, {}},
    {"port mapping failed", {PortMapError{}}, {1}, {}, {}},
    {"port mapping failed in download mode 1", {PortMapError{}}, {}, {}, {}, false, 1},
    {"after the refusal nothing more happens",
     {TrackerError{404, ""}, TrackerError{404, ""}, TrackerError{410, ""}, ListenFailed{},
      FileError{"x", Engine::kErrorDiskFull}},
     {},
     {kRefusal},
     {{3, 7}},
     true},
    {"torrent finished notifies once", {TorrentFinished{}, TorrentFinished{}}, {}, {}, {{0, 0}}},
};

TEST(AlertHandling, TableOfReactions) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new rig for each row keeps conditions, logs and the once-only finish notice from
        // carrying over into the next.
        EngineTest::ManagerRig rig;
        // Set before the manager is made, so that the mode is in place from the start.
        rig.host.downloadMode = c.downloadMode;
        rig.MakeManager();
        Engine::CDownloadManagerImpl& impl = rig.Impl();
        for (const EngineEvent& event : c.events) impl.HandleEvent(event);

        EXPECT_EQ(impl.Conditions().Codes(), c.conditions);
        EXPECT_EQ(rig.Logs(), c.logs);
        EXPECT_EQ(rig.host.Take().events, c.ui);
        EXPECT_EQ(impl.IsSessionAborted(), c.aborted);
        if (c.aborted) {
            EXPECT_TRUE(impl.Session().is_paused());
        }
    }
}

}  // namespace
