/*
 * Pins down how raw torrent and peer figures become the status record that a host reads. Library
 * status turns into TorrentFigures through FiguresOf, ApplyPlannedBytes can then widen those to
 * the whole plan, and FillStatusRecord combines them with a StatusContext into numbers and text
 * slots. Peer rows, network conditions and the list of finished pieces are checked on their own.
 * RecordingTexts renders each formatted text as a name with its arguments, such as Rate(1200), so
 * the tests see which values were passed without depending on real wording.
 */
#include "engine/manager/StatusCollection.h"

#include "support/RecordingTexts.h"

#include <libtorrent/address.hpp>

#include <gtest/gtest.h>

namespace lt = libtorrent;
using Download::DownloadStatus;

namespace {

// In libtorrent's numbering 2 is fetching metadata and 3 downloading, 4 finished and 5 seeding, so
// each pair shares one download state. Numbers outside 0 to 7, here 8 and -1, have to give
// kStateNone.
TEST(MapTorrentState, LibraryStatesToDownloadStates) {
    const struct {
        int torrentState;
        std::int32_t state;
    } cases[] = {
        {0, Download::kStateInitializing}, {1, Download::kStateCheckingExisting}, {2, Download::kStateDownloading},
        {3, Download::kStateDownloading},  {4, Download::kStateDownloadComplete}, {5, Download::kStateDownloadComplete},
        {6, Download::kStateInitializing}, {7, Download::kStateInitializing},     {8, Download::kStateNone},
        {-1, Download::kStateNone},
    };
    for (const auto& c : cases) EXPECT_EQ(Engine::MapTorrentState(c.torrentState), c.state) << c.torrentState;
}

TEST(FiguresOf, AddsTheDirectSeedPayload) {
    lt::torrent_status status;
    status.state = lt::torrent_status::downloading;
    status.total_wanted = 1000;
    status.total_wanted_done = 400;
    status.total_download = 500;
    status.total_upload = 60;
    status.total_payload_download = 450;
    status.total_payload_upload = 50;
    status.download_payload_rate = 30;
    status.upload_payload_rate = 5;

    // 100 is the payload fetched by direct seeds and 7 their rate. They raise only the download
    // side: 500 + 100 = 600 in total, 450 + 100 = 550 of payload and 30 + 7 = 37 for the rate.
    // Uploads stay as they were, and so does totalWantedDone, which remains 400.
    const Engine::TorrentFigures f = Engine::FiguresOf(status, 100, 7);
    // Still the library's own number. The mapping to a download state comes later, when the record
    // is filled.
    EXPECT_EQ(f.state, 3);
    EXPECT_EQ(f.totalWanted, 1000);
    EXPECT_EQ(f.totalWantedDone, 400);
    EXPECT_EQ(f.totalDownloaded, 600);
    EXPECT_EQ(f.totalUploaded, 60);
    EXPECT_EQ(f.payloadDownloaded, 550);
    EXPECT_EQ(f.payloadUploaded, 50);
    EXPECT_EQ(f.payloadDownloadRate, 37);
    EXPECT_EQ(f.payloadUploadRate, 5);
    EXPECT_EQ(f.directPayload, 100);
}

// The library counts blocks as done once they are written, before their piece has passed its hash
// check. With all 1000 bytes written but is_finished false, the figure is held one byte short at
// 999, so nobody reading it can take the download for complete too early. Below the full amount,
// as with 400, it isn't touched.
TEST(FiguresOf, DoneOnlyOnceEveryWantedPiecePassed) {
    const struct {
        const char* what;
        std::int64_t wantedDone;
        bool finished;
        std::int64_t done;
    } cases[] = {
        {"every block written, hashes still running", 1000, false, 999},
        {"every piece passed", 1000, true, 1000},
        {"part written", 400, false, 400},
    };
    for (const auto& c : cases) {
        lt::torrent_status status;
        status.state = c.finished ? lt::torrent_status::seeding : lt::torrent_status::downloading;
        status.is_finished = c.finished;
        status.total_wanted = 1000;
        status.total_wanted_done = c.wantedDone;
        EXPECT_EQ(Engine::FiguresOf(status, 0, 0).totalWantedDone, c.done) << c.what;
    }
}

TEST(ApplyPlannedBytes, CountsEveryPlannedPieceNotOnlyTheCurrentBucket) {
    // had is what the passed pieces hold over the whole plan, and hadAtLevel the share of it
    // inside the current bucket. The rows fit this rule: the library's done plus had minus
    // hadAtLevel, but no less than had and no more than planned. The first row gives 200 + (200 -
    // 100) = 300. The third gives 100 + 100 = 200, which is raised to the 400 already had. The
    // last would give 2000 and is cut to 1000.
    struct Case {
        const char* what;
        std::int64_t libraryWanted, libraryDone, planned, had, hadAtLevel;
        std::int64_t wanted, done;
    };
    const Case cases[] = {
        // The library wants only the bucket (300) and has 200 of it, 100 of
        // that in a partial piece; 100 more are had outside the bucket.
        {"a bucket of a larger plan", 300, 200, 1000, 200, 100, 1000, 300},
        {"nothing had yet", 300, 0, 1000, 0, 0, 1000, 0},
        {"a figure taken before a piece passed", 300, 100, 1000, 400, 300, 1000, 400},
        {"never beyond the plan", 1000, 1000, 1000, 1000, 0, 1000, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Engine::TorrentFigures figures;
        figures.totalWanted = c.libraryWanted;
        figures.totalWantedDone = c.libraryDone;
        Engine::ApplyPlannedBytes(figures, c.planned, c.had, c.hadAtLevel);
        EXPECT_EQ(figures.totalWanted, c.wanted);
        EXPECT_EQ(figures.totalWantedDone, c.done);
    }
}

TEST(UpdateNetworkFlags, OfflineAndPeerToPeer) {
    // 15 stands for offline, 6 for peer-to-peer switched off and 1 for port mapping; 2 is
    // unrelated and has to survive. Both flags are set and cleared on every update, so codes left
    // from an earlier state go away, as the first row shows.
    struct Case {
        const char* name;
        std::vector<std::int32_t> before;
        bool offline;
        bool p2p;
        std::vector<std::int32_t> after;
    };
    const Case cases[] = {
        {"online, p2p on", {15, 6, 2}, false, true, {2}},
        {"offline replaces port mapping", {1, 2}, true, true, {15, 2}},
        {"p2p off", {}, false, false, {6}},
        {"offline and p2p off", {1}, true, false, {15, 6}},
    };
    Engine::TorrentFigures figures;
    figures.totalDownloaded = 1234;
    figures.totalUploaded = 56;
    for (const Case& c : cases) {
        Download::DownloadConditions conditions;
        for (auto code : c.before) conditions.Add(code);
        Engine::UpdateNetworkFlags(conditions, figures, c.offline, c.p2p);
        // Compares the order too: in the second row 15 comes ahead of the 2 that was there before
        // it.
        EXPECT_EQ(conditions.Codes(), c.after) << c.name;
        // The session totals are taken over whatever the two flags are.
        EXPECT_EQ(conditions.GetSessionDownloaded(), 1234);
        EXPECT_EQ(conditions.GetSessionUploaded(), 56);
    }
}

// Holds the inputs of a plausible running download. Each test gets a fresh copy, changes the
// fields it is about and then calls Fill().
struct RecordFixture : ::testing::Test {
    EngineTest::RecordingTexts texts;
    Engine::TorrentFigures figures;
    Engine::StatusContext context;

    // Related figures differ on purpose, such as 1500 bytes in total against 1400 of payload, so a
    // record that reads the wrong one fails.
    RecordFixture() {
        figures.state = 3;
        figures.totalWanted = 2000;
        figures.totalWantedDone = 1337;
        figures.totalDownloaded = 1500;
        figures.payloadDownloaded = 1400;
        figures.payloadUploaded = 90;
        figures.payloadDownloadRate = 300;
        figures.payloadUploadRate = 20;
        figures.directPayload = 250;
        context.running = true;
        context.peerIdText = "PeerID(-XQ300)";
        context.infoHashText = "Hash(AB)";
        context.torrentName = "SampleContent";
        context.savePath = "/downloads";
        context.localAddress = "192.168.1.5";
        context.listenPort = 6881;
        context.pieceCount = 31;
        // The repeated 4 checks that the list is passed on as it is, without removing duplicates.
        context.finishedPieces = {0, 4, 4};
        context.conditions.Add(2);
        context.conditions.Add(13);
    }

    DownloadStatus Fill() {
        DownloadStatus record;
        Engine::FillStatusRecord(record, figures, context, texts);
        return record;
    }
};

TEST_F(RecordFixture, FillsFiguresAndTextSlots) {
    DownloadStatus record = Fill();
    EXPECT_EQ(record.GetDoneBytes(), 1337);
    EXPECT_EQ(record.GetTotalBytes(), 2000);
    // The payload figure, not the 1500 that includes protocol traffic.
    EXPECT_EQ(record.GetDownloadedBytes(), 1400);
    EXPECT_EQ(record.GetUploadedBytes(), 250);  // the direct-seed payload
    EXPECT_EQ(record.GetStateCode(), Download::kStateDownloading);
    EXPECT_EQ(record.GetDownloadRate(), 300);
    EXPECT_EQ(record.GetPieceCount(), 31);
    EXPECT_EQ(record.GetFinishedPieces(), (std::vector<std::int32_t>{0, 4, 4}));
    EXPECT_EQ(record.GetConditionCodes(), context.conditions.Codes());
    EXPECT_EQ(record.GetConditions().Codes(), context.conditions.Codes());

    // Three slots depend on a rule. The public address falls back to the local one while no
    // external address is known. The percentage is cut, not rounded: 1337 of 2000 is 66.85 and
    // shows as 66. Speed(0) goes with a context that has no background profile. The uploaded text
    // uses the 90 bytes sent to peers, unlike the record's uploaded number above.
    const struct {
        std::int32_t slot;
        const char* text;
    } slots[] = {
        {Download::kTextPeerIdInfo, "PeerID(-XQ300)"},
        {Download::kTextInfoHashInfo, "Hash(AB)"},
        {Download::kTextPublicAddressInfo, "Public(192.168.1.5:6881)"},
        {Download::kTextLocalAddressInfo, "Local(192.168.1.5:6881)"},
        {Download::kTextCompletedInfo, "Completed(1337,2000,66)"},
        {Download::kTextUploadedInfo, "Uploaded(90)"},
        {Download::kTextDownloadedInfo, "Downloaded(1400)"},
        {Download::kTextUploadRateInfo, "UpRate(20)"},
        {Download::kTextDownloadRateInfo, "DownRate(300)"},
        {Download::kTextDownloadSpeed, "Speed(0)"},
        {Download::kTextSavePath, "/downloads"},
        {Download::kTextTorrentName, "SampleContent"},
    };
    for (const auto& s : slots) EXPECT_EQ(record.GetText(s.slot), s.text) << s.slot;
}

// Changes three inputs at once, which works because each shows in slots of its own. An external
// address replaces only the public text, and the local one keeps the local address.
TEST_F(RecordFixture, ExternalAddressBackgroundProfileAndWindDown) {
    context.externalAddress = "203.0.113.9";
    context.backgroundProfile = true;
    context.running = false;
    DownloadStatus record = Fill();
    EXPECT_EQ(record.GetText(Download::kTextPublicAddressInfo), "Public(203.0.113.9:6881)");
    EXPECT_EQ(record.GetText(Download::kTextLocalAddressInfo), "Local(192.168.1.5:6881)");
    EXPECT_EQ(record.GetText(Download::kTextDownloadSpeed), "Speed(1)");
    // The rates show 0 once the loop is stopping.
    EXPECT_EQ(record.GetDownloadRate(), 0);
    EXPECT_EQ(record.GetText(Download::kTextDownloadRateInfo), "DownRate(0)");
    EXPECT_EQ(record.GetText(Download::kTextUploadRateInfo), "UpRate(0)");
}

// A total of 0 must not be divided by. The percentage is 0 even though the state counts as
// complete.
TEST_F(RecordFixture, NothingWantedGivesZeroPercent) {
    figures.totalWanted = 0;
    figures.totalWantedDone = 0;
    figures.state = 5;
    DownloadStatus record = Fill();
    EXPECT_EQ(record.GetText(Download::kTextCompletedInfo), "Completed(0,0,0)");
    EXPECT_EQ(record.GetStateCode(), Download::kStateDownloadComplete);
}

// Gives a plain BitTorrent peer with no source and no flags, to which a test adds what it needs.
lt::peer_info Peer(const char* address, std::int64_t down, std::int64_t up) {
    // The library fills every field; peer_info itself leaves some unset.
    lt::peer_info peer;
    peer.ip = lt::tcp::endpoint(lt::make_address(address), 6881);
    peer.total_download = down;
    peer.total_upload = up;
    peer.connection_type = lt::peer_info::standard_bittorrent;
    peer.source = {};
    peer.flags = {};
    peer.payload_down_speed = peer.payload_up_speed = 0;
    peer.num_pieces = peer.download_queue_length = peer.num_hashfails = 0;
    return peer;
}

// A peer earns a row by bytes in either direction: the incoming one has only sent-out bytes and is
// still listed. Rows keep the order of the input, so the silent first peer shifts the others up by
// one.
TEST(FillPeerList, RowsForPeersThatTransferred) {
    EngineTest::RecordingTexts texts;
    std::vector<lt::peer_info> peers;

    peers.push_back(Peer("10.0.0.1", 0, 0));  // silent: no row

    lt::peer_info bt = Peer("10.0.0.2", 5000, 700);
    // The id has to be exactly 20 bytes, here 6 + 1 + 1 + 12. Its unprintable byte is expected as
    // the four characters \x01 in the row.
    bt.pid = lt::peer_id("-XQ300\x01-abcdefghijkl");
    bt.source = lt::peer_info::tracker;
    bt.flags = lt::peer_info::local_connection;
    bt.payload_down_speed = 1200;
    bt.payload_up_speed = 30;
    bt.num_pieces = 15;
    bt.download_queue_length = 3;
    bt.num_hashfails = 0;
    peers.push_back(bt);

    lt::peer_info web = Peer("10.0.0.3", 9000, 0);
    web.connection_type = lt::peer_info::web_seed;
    web.client = "URL seed @ http://10.0.0.3/content/";
    web.num_pieces = 31;
    web.num_hashfails = 2;
    peers.push_back(web);

    lt::peer_info incoming = Peer("10.0.0.4", 0, 10);
    incoming.source = lt::peer_info::incoming;
    incoming.flags = lt::peer_info::utp_socket;
    peers.push_back(incoming);

    DownloadStatus record;
    Engine::FillPeerList(peers, record, 31, texts);
    const std::vector<Download::PeerRow>& rows = record.GetPeerRows();
    ASSERT_EQ(rows.size(), 3u);

    EXPECT_EQ(rows[0][0], "10.0.0.2");
    EXPECT_EQ(rows[0][1], "-XQ300\\x01-abcdefghijkl");
    EXPECT_EQ(rows[0][2], "tTL");
    EXPECT_EQ(rows[0][3], "Rate(1200)");
    EXPECT_EQ(rows[0][4], "Size(5000)");
    EXPECT_EQ(rows[0][5], "Rate(30)");
    EXPECT_EQ(rows[0][6], "Size(700)");
    // The share of pieces in percent, cut to a whole number: 15 of 31 is 48.4 and shows as 48.
    EXPECT_EQ(rows[0][7], "48");
    EXPECT_EQ(rows[0][9], "3");
    // A count of 0 leaves the cell empty, here for failed hashes and in the web seed's row for the
    // download queue.
    EXPECT_EQ(rows[0][10], "");

    // A web seed is shown by its client text, while the BitTorrent peer above is shown by its peer
    // id.
    EXPECT_EQ(rows[1][1], "URL seed @ http://10.0.0.3/content/");
    EXPECT_EQ(rows[1][7], "100");
    EXPECT_EQ(rows[1][9], "");
    EXPECT_EQ(rows[1][10], "2");

    EXPECT_EQ(rows[2][0], "10.0.0.4");
    // Incoming, over uTP and without local_connection gives iuR; the first row, from a tracker,
    // without uTP and with local_connection, gave tTL.
    EXPECT_EQ(rows[2][2], "iuR");
    for (const auto& row : rows)
        for (int column : {8, 11, 12, 13, 14}) EXPECT_EQ(row[static_cast<std::size_t>(column)], "") << column;
}

// With a piece count of 0 the share can't be worked out, so it has to be 0 and not a division by
// zero. The single downloaded byte is there so that the peer gets a row at all.
TEST(FillPeerList, TorrentWithoutPiecesGivesZeroShare) {
    EngineTest::RecordingTexts texts;
    lt::peer_info peer = Peer("10.0.0.2", 1, 0);
    peer.num_pieces = 4;
    DownloadStatus record;
    Engine::FillPeerList({peer}, record, 0, texts);
    ASSERT_EQ(record.GetPeerRows().size(), 1u);
    EXPECT_EQ(record.GetPeerRows()[0][7], "0");
}

// A piece counts as finished when it is had or when its priority is 0, meaning it isn't wanted.
TEST(AppendFinishedPieces, HadOrNotWanted) {
    struct Case {
        const char* name;
        std::vector<bool> had;
        std::vector<int> priorities;
        std::vector<std::int32_t> before;
        std::vector<std::int32_t> after;
    };
    // In the mixed row pieces 0 and 3 are had, and 1 and 3 are unwanted, so 0, 1 and 3 are
    // appended, 3 just once for this call. The 3 from before stays and isn't merged with it. In
    // the last row piece 2 has no priority of its own and counts as wanted, so it isn't finished.
    const Case cases[] = {
        {"nothing had, all wanted", {false, false, false}, {4, 4, 4}, {}, {}},
        {"had pieces", {true, false, true}, {4, 4, 4}, {}, {0, 2}},
        {"all filtered out", {false, false, false}, {0, 0, 0}, {}, {0, 1, 2}},
        {"mixed, list only grows", {true, false, false, true}, {4, 0, 7, 0}, {3}, {3, 0, 1, 3}},
        {"priorities shorter than the bitfield", {false, true, false}, {0}, {}, {0, 1}},
    };
    for (const Case& c : cases) {
        // The bitfield's size, not that of the priorities, sets how many pieces are looked at.
        lt::typed_bitfield<lt::piece_index_t> had(static_cast<int>(c.had.size()));
        for (std::size_t i = 0; i < c.had.size(); ++i)
            if (c.had[i]) had.set_bit(lt::piece_index_t(static_cast<int>(i)));
        std::vector<lt::download_priority_t> priorities;
        for (int p : c.priorities) priorities.emplace_back(static_cast<std::uint8_t>(p));
        std::vector<std::int32_t> finished = c.before;
        Engine::AppendFinishedPieces(had, priorities, finished);
        EXPECT_EQ(finished, c.after) << c.name;
    }
}

}  // namespace
