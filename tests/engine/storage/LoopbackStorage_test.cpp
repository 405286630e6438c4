// The disk layer in a real session, downloading from a seed on 127.0.0.1: a
// torrent that mixes loose, alignment and streaming entries; a download
// stopped midway and started again; a disk too full to start.

#include "engine/api/DownloadManager.h"
#include "engine/manager/AlertTranslation.h"
#include "tests/engine/storage/support/LoopbackSessions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

namespace {

using namespace std::chrono_literals;
using StorageTest::Exists;
using StorageTest::LoopbackDownloader;
using StorageTest::LoopbackSeed;
using StorageTest::ReadBytes;
using StorageTest::StorageTorrent;

constexpr int kPiece = 32768;
constexpr auto kDownloadLimit = 30s;

// The ".part" journals under a folder and their bytes.
std::map<std::string, std::vector<char>> JournalsIn(const std::string& folder) {
    std::map<std::string, std::vector<char>> journals;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().extension() == ".part")
            journals[entry.path().string()] = ReadBytes(entry.path().string());
    }
    return journals;
}

// The session brings its payload counters up to date about once a second:
// wait until the seed's count stops moving, so that bytes sent to an earlier
// downloader are not counted against a later one.
std::int64_t SettledUpload(const LoopbackSeed& seed) {
    std::int64_t last = seed.Uploaded();
    for (int round = 0; round < 10; ++round) {
        std::this_thread::sleep_for(1200ms);
        const std::int64_t now = seed.Uploaded();
        if (now == last) break;
        last = now;
    }
    return last;
}

// level1 0..300000; the alignment entry pads to 327680 and then covers two
// whole pieces, up to 393216; the streaming entry and Game.bin follow.
std::vector<StorageTest::TorrentFile> MixedFiles() {
    return {{"Data/level1.pak", 300000, "loose"},
            {"Data/alignment", 27680 + 2 * kPiece, "alignment"},
            {"Data/movie.strm", 200000, "streaming"},
            {"Game.bin", 123457, ""}};
}

std::int64_t TotalSize(const StorageTorrent& torrent) { return torrent.Info()->total_size(); }

void ExpectLooseFilesComplete(const StorageTorrent& torrent, const std::string& save) {
    for (std::size_t i = 0; i < torrent.Files().size(); ++i) {
        const StorageTest::TorrentFile& file = torrent.Files()[i];
        const std::string path = torrent.PathIn(save, i);
        if (file.type == "alignment") {
            EXPECT_FALSE(Exists(path)) << "an alignment entry has no file";
        } else if (file.type == "streaming") {
            const std::vector<char> disk = ReadBytes(path);
            const std::vector<char> content = torrent.Content(i);
            ASSERT_GT(disk.size(), content.size() + 24);
            EXPECT_TRUE(std::equal(content.begin(), content.end(), disk.begin())) << path;
            EXPECT_EQ(std::string(disk.end() - 24, disk.end() - 20), "ptv3");
        } else {
            EXPECT_EQ(ReadBytes(path), torrent.Content(i)) << path;
            EXPECT_FALSE(Exists(path + ".part")) << path;
        }
    }
}

TEST(LoopbackStorage, MixedEntriesDownloadAndTheAlignmentIsNeverFetched) {
    StorageTorrent torrent(MixedFiles(), kPiece);
    LoopbackSeed seed(torrent);
    const std::string save = torrent.NewFolder("save");
    {
        LoopbackDownloader downloader(torrent, save, seed.Port());
        ASSERT_TRUE(downloader.WaitForFinished(kDownloadLimit));
        const lt::torrent_status status = downloader.Status();
        EXPECT_EQ(status.num_pieces, torrent.Info()->num_pieces());
        // The two pieces inside the alignment entry were had from the start.
        EXPECT_LE(status.total_payload_download, TotalSize(torrent) - 2 * kPiece);
        EXPECT_LE(seed.Uploaded(), TotalSize(torrent) - 2 * kPiece);
    }
    ExpectLooseFilesComplete(torrent, save);
}

// Stopped midway, the next session finds every piece that passed before
// without fetching it again, with and without hashing.
TEST(LoopbackStorage, DownloadStoppedMidwayResumesWithoutFetchingAgain) {
    StorageTorrent torrent(MixedFiles(), kPiece);
    // Slow enough that the first session is stopped before it has everything.
    LoopbackSeed seed(torrent, 400000);
    for (const bool fullFileCheck : {false, true}) {
        SCOPED_TRACE(fullFileCheck ? "full check" : "check without hashing");
        const std::string save = torrent.NewFolder(fullFileCheck ? "full" : "without");
        const int pieces = torrent.Info()->num_pieces();
        int hadBefore = 0;
        {
            LoopbackDownloader first(torrent, save, seed.Port(), {fullFileCheck, nullptr});
            ASSERT_TRUE(first.WaitForPieces(pieces / 2, kDownloadLimit));
            hadBefore = first.Status().num_pieces;
            ASSERT_LT(hadBefore, pieces);
        }
        const std::int64_t sentBefore = SettledUpload(seed);

        StorageTest::SystemCallFaults counter;
        LoopbackDownloader second(torrent, save, seed.Port(), {fullFileCheck, nullptr});
        ASSERT_TRUE(second.WaitForChecked(10s));
        EXPECT_GE(second.Status().num_pieces, hadBefore);
        // Without hashing only the journals' record headers and the storage
        // file's trailer are read, never the content of the pieces that had
        // passed: at most a piece whose check was under way at the stop (on
        // a slow machine) is read and checked again, as the pieces in flight
        // below may come again.
        if (!fullFileCheck) {
            EXPECT_LT(counter.BytesRead(), 4096 + 4 * kPiece);
        } else {
            EXPECT_GE(counter.BytesRead(), static_cast<std::int64_t>(hadBefore - 3) * kPiece);
        }
        ASSERT_TRUE(second.WaitForFinished(kDownloadLimit));
        const std::int64_t verifiedBefore = static_cast<std::int64_t>(hadBefore) * kPiece;
        // Pieces in flight at the stop may come again, nothing else.
        EXPECT_LE(SettledUpload(seed) - sentBefore, TotalSize(torrent) - verifiedBefore + 4 * kPiece);
        EXPECT_LE(second.Status().total_payload_download, TotalSize(torrent) - verifiedBefore + 4 * kPiece);
        ExpectLooseFilesComplete(torrent, save);
    }
}

// A save path that is a regular file is no full disk: the folder cannot be
// made there, which the window shows as its own error, not as disk full.
TEST(LoopbackStorage, SavePathThatIsAFileIsNotReportedAsAFullDisk) {
    StorageTorrent torrent(MixedFiles(), kPiece);
    LoopbackSeed seed(torrent);
    const std::string save = torrent.NewFolder("parent") + "/file";
    std::ofstream(save) << "not a folder";
    LoopbackDownloader downloader(torrent, save, seed.Port());
    int reported = 0;
    ASSERT_TRUE(downloader.WaitFor(
        [&](const lt::alert& alert) {
            const auto* error = lt::alert_cast<lt::file_error_alert>(&alert);
            if (error != nullptr) reported = Engine::FileErrorReport(error->error);
            return error != nullptr;
        },
        10s));
    EXPECT_EQ(reported, Engine::kErrorAccessDenied);
    EXPECT_EQ(downloader.Status().num_pieces, 0);
}

// Too little free space: the check fails with "no space", which the window
// shows as disk full; what was downloaded before stays as it was and is
// found by the next session.
TEST(LoopbackStorage, DiskFullAtTheStartLosesNothing) {
    StorageTorrent torrent(MixedFiles(), kPiece);
    // Slow enough that the first session stops with entries still unfinished.
    LoopbackSeed seed(torrent, 200000);
    const std::string save = torrent.NewFolder("save");
    int hadBefore = 0;
    {
        LoopbackDownloader first(torrent, save, seed.Port());
        ASSERT_TRUE(first.WaitForPieces(4, kDownloadLimit));
        hadBefore = first.Status().num_pieces;
    }
    // Which entries have journals depends on the order pieces came in (an
    // entry already complete has none left): keep every one there is.
    const std::map<std::string, std::vector<char>> journalsBefore = JournalsIn(save);
    ASSERT_FALSE(journalsBefore.empty());
    {
        LoopbackDownloader full(torrent, save, seed.Port(), {false, [](const char*) { return std::int64_t{1000}; }});
        int reported = 0;
        ASSERT_TRUE(full.WaitFor(
            [&](const lt::alert& alert) {
                const auto* error = lt::alert_cast<lt::file_error_alert>(&alert);
                if (error != nullptr) reported = Engine::FileErrorReport(error->error);
                return error != nullptr;
            },
            10s));
        EXPECT_EQ(reported, Engine::kErrorDiskFull);
        EXPECT_EQ(full.Status().num_pieces, 0);
    }
    EXPECT_EQ(JournalsIn(save), journalsBefore);

    const std::int64_t sentBefore = SettledUpload(seed);
    LoopbackDownloader again(torrent, save, seed.Port());
    ASSERT_TRUE(again.WaitForChecked(10s));
    EXPECT_GE(again.Status().num_pieces, hadBefore);
    ASSERT_TRUE(again.WaitForFinished(kDownloadLimit));
    EXPECT_LE(SettledUpload(seed) - sentBefore,
              TotalSize(torrent) - static_cast<std::int64_t>(hadBefore) * kPiece + 4 * kPiece);
    ExpectLooseFilesComplete(torrent, save);
}

// A streaming entry 5000 bytes after a loose one: every piece boundary
// inside it falls within a block of its storage file, which two pieces
// share. With every other piece at priority 0 the rest of those blocks never
// comes, and each wanted piece still passes; a failed neighbour never takes
// a verified piece's part of the block with it. Then the rest comes.
TEST(LoopbackStorage, UnalignedStreamingEntryDownloadsPieceByPiece) {
    StorageTorrent torrent({{"intro.bin", 5000, "loose"},
                            {"Movies/movie.strm", 6 * kPiece + 1234, "streaming"},
                            {"outro.bin", 20000, "loose"}},
                           kPiece);
    LoopbackSeed seed(torrent);
    const std::string save = torrent.NewFolder("save");
    const int pieces = torrent.Info()->num_pieces();
    std::vector<lt::download_priority_t> priorities(static_cast<std::size_t>(pieces), lt::dont_download);
    for (int piece = 0; piece < pieces; piece += 2) priorities[static_cast<std::size_t>(piece)] = lt::default_priority;

    LoopbackDownloader downloader(torrent, save, seed.Port(), {false, nullptr, priorities});
    int failures = 0;
    auto countFailures = [&](const lt::alert& alert) {
        if (lt::alert_cast<lt::hash_failed_alert>(&alert) != nullptr) ++failures;
        return lt::alert_cast<lt::torrent_finished_alert>(&alert) != nullptr;
    };
    ASSERT_TRUE(downloader.WaitFor(countFailures, kDownloadLimit));
    EXPECT_EQ(failures, 0);
    for (int piece = 0; piece < pieces; ++piece)
        EXPECT_EQ(downloader.Torrent().have_piece(lt::piece_index_t{piece}), piece % 2 == 0) << piece;

    // Every wanted piece reads back as the seed has it.
    std::vector<char> all;
    for (std::size_t i = 0; i < torrent.Files().size(); ++i) {
        const std::vector<char> content = torrent.Content(i);
        all.insert(all.end(), content.begin(), content.end());
    }
    for (int piece = 0; piece < pieces; piece += 2) {
        const auto start = static_cast<std::size_t>(piece) * kPiece;
        const std::vector<char> expected(
            all.begin() + static_cast<std::ptrdiff_t>(start),
            all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), start + kPiece)));
        downloader.Torrent().read_piece(lt::piece_index_t{piece});
        std::vector<char> read;
        ASSERT_TRUE(downloader.WaitFor(
            [&](const lt::alert& alert) {
                const auto* done = lt::alert_cast<lt::read_piece_alert>(&alert);
                if (done == nullptr || done->piece != lt::piece_index_t{piece}) return false;
                EXPECT_FALSE(done->error) << done->error.message();
                if (done->buffer) read.assign(done->buffer.get(), done->buffer.get() + done->size);
                return true;
            },
            10s));
        EXPECT_EQ(read, expected) << "piece " << piece;
    }

    downloader.Torrent().prioritize_pieces(
        std::vector<lt::download_priority_t>(static_cast<std::size_t>(pieces), lt::default_priority));
    ASSERT_TRUE(downloader.WaitFor(countFailures, kDownloadLimit));
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(downloader.Status().num_pieces, pieces);
    ExpectLooseFilesComplete(torrent, save);
}

// A description with v1 and v2 hashes: the session names its storage by the
// v2 hash, and the storage still finds the description's added keys; the
// last piece, padded in the v1 view, hashes its v2 block without the padding.
TEST(LoopbackStorage, HybridTorrentKeepsItsStorageKeys) {
    StorageTorrent torrent({{"Movies/movie.strm", 4 * kPiece, "streaming"}, {"game.bin", 3 * kPiece + 100, ""}}, kPiece,
                           true);
    ASSERT_TRUE(torrent.Info()->info_hashes().has_v2());
    LoopbackSeed seed(torrent);
    const std::string save = torrent.NewFolder("save");
    {
        LoopbackDownloader downloader(torrent, save, seed.Port());
        ASSERT_TRUE(downloader.WaitForFinished(kDownloadLimit));
    }
    ExpectLooseFilesComplete(torrent, save);
}

}  // namespace
