// The piece check and hashing of one torrent's storage: the check without
// hashing answers from the storage alone, the full check reads and hashes,
// downloaded pieces are always hashed, a failed piece is forgotten, files
// are finalised once all their pieces passed, and the free-space test.

#include "core/log/Log.h"
#include "engine/manager/AlertTranslation.h"
#include "engine/storage/StorageError.h"
#include "engine/storage/quillmar_storage.h"
#include "tests/engine/storage/support/StorageTorrent.h"

#include <libtorrent/hasher.hpp>

#include <boost/asio/error.hpp>

#include <gtest/gtest.h>

#include <set>

namespace Quillmar::Torrent::Rasterbar {
namespace {

using StorageTest::Exists;
using StorageTest::StorageTorrent;

constexpr int kPiece = 16384;

// level1 0..40000, alignment ..49152, level2 ..99152, readme ..99155:
// seven pieces, the last 851 bytes long.
std::vector<StorageTest::TorrentFile> Files() {
    return {{"Data/level1.pak", 40000, "loose"},
            {"Data/alignment", 9152, "alignment"},
            {"Data/level2.pak", 50000, ""},
            {"readme.txt", 3, ""}};
}

class PieceCheckTest : public ::testing::Test {
protected:
    std::unique_ptr<quillmar_storage> MakeStorage(bool fullCheck, FreeSpaceFunction freeSpace = nullptr) {
        auto registration =
            std::make_shared<const StorageRegistration>(MakeStorageRegistration(torrent.Info(), nullptr, fullCheck));
        return std::make_unique<quillmar_storage>(torrent.Info()->files(), save, registration,
                                                  std::make_unique<QlmStorageProgressCallback>(&abort),
                                                  std::move(freeSpace));
    }

    // The pieces whose hash matches, in a pass over every piece.
    std::set<int> CheckAll(quillmar_storage& storage) {
        std::set<int> had;
        for (const lt::piece_index_t piece : torrent.Info()->piece_range()) {
            lt::sha1_hash hash;
            EXPECT_FALSE(storage.Hash(piece, {}, true, hash));
            if (hash == torrent.Info()->hash_for_piece(piece)) had.insert(static_cast<int>(piece));
        }
        return had;
    }

    // The torrent's bytes of a piece.
    std::vector<char> PieceBytes(int piece) const {
        std::vector<char> all;
        for (std::size_t i = 0; i < torrent.Files().size(); ++i) {
            const std::vector<char> content = torrent.Content(i);
            all.insert(all.end(), content.begin(), content.end());
        }
        const auto start = static_cast<std::size_t>(piece) * kPiece;
        return {all.begin() + static_cast<std::ptrdiff_t>(start),
                all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), start + kPiece))};
    }

    // Writes a piece block by block, as the library does.
    void WritePiece(quillmar_storage& storage, int piece, char flip = 0) {
        std::vector<char> bytes = PieceBytes(piece);
        bytes[0] ^= flip;
        for (int start = 0; start < static_cast<int>(bytes.size()); start += 4096) {
            const lt::peer_request request{lt::piece_index_t{piece}, start,
                                           std::min(4096, static_cast<int>(bytes.size()) - start)};
            lt::storage_error error;
            ASSERT_TRUE(storage.Write(request, bytes.data() + start, error)) << error.ec.message();
        }
    }

    lt::status_t Check(quillmar_storage& storage) {
        lt::storage_error error;
        const lt::status_t status = storage.CheckFiles(error);
        EXPECT_FALSE(error) << error.ec.message();
        return status;
    }

    StorageTorrent torrent{Files(), kPiece};
    std::string save = torrent.NewFolder("save");
    std::atomic<bool> abort{false};
};

TEST_F(PieceCheckTest, CheckMarksPiecesByWhatIsThere) {
    struct Case {
        const char* what;
        bool fullCheck;
        std::function<void(const std::string& save)> damage;
        std::set<int> had;
        bool reads;
    };
    const std::string level2 = torrent.PathIn(save, 2);
    auto flipByte = [&](const std::string&) {
        std::vector<char> bytes = StorageTest::ReadBytes(level2);
        bytes[20000] ^= 1;  // piece 4
        StorageTest::WriteBytes(level2, bytes);
    };
    auto removeLevel2 = [&](const std::string&) { std::filesystem::remove(level2); };
    const Case cases[] = {
        {"complete, without hashing", false, nullptr, {0, 1, 2, 3, 4, 5, 6}, false},
        {"complete, full check", true, nullptr, {0, 1, 2, 3, 4, 5, 6}, true},
        // The storage's answer alone decides.
        {"a byte changed, without hashing", false, flipByte, {0, 1, 2, 3, 4, 5, 6}, false},
        {"a byte changed, full check", true, flipByte, {0, 1, 2, 3, 5, 6}, true},
        // The pieces of a missing file are missing; those beside it are
        // still checked one by one.
        {"level2 missing, without hashing", false, removeLevel2, {0, 1, 2}, false},
        {"level2 missing, full check", true, removeLevel2, {0, 1, 2}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(save);
        torrent.CopyContentTo(save);
        if (c.damage) c.damage(save);

        StorageTest::SystemCallFaults counter;
        auto storage = MakeStorage(c.fullCheck);
        EXPECT_EQ(Check(*storage), lt::status_t::need_full_check);
        counter.ResetCounts();
        EXPECT_EQ(CheckAll(*storage), c.had);
        if (c.reads)
            EXPECT_GE(counter.BytesRead(), static_cast<std::int64_t>(c.had.size() - 1) * kPiece - 9152);
        else
            EXPECT_EQ(counter.BytesRead(), 0);
    }
}

TEST_F(PieceCheckTest, NothingThereNeedsNoCheck) {
    auto storage = MakeStorage(false);
    EXPECT_EQ(Check(*storage), lt::status_t::no_error);
    EXPECT_TRUE(CheckAll(*storage).empty());
    EXPECT_FALSE(Exists(torrent.PathIn(save, 1)));  // the filler has no file
}

TEST_F(PieceCheckTest, DownloadedPiecesAreHashedAndFilesFinalisedOnceAllTheirPiecesPassed) {
    auto storage = MakeStorage(false);
    ASSERT_EQ(Check(*storage), lt::status_t::no_error);
    StorageTest::SystemCallFaults counter;
    for (int piece = 0; piece < 7; ++piece) {
        SCOPED_TRACE(piece);
        WritePiece(*storage, piece);
        counter.ResetCounts();
        lt::sha1_hash hash;
        ASSERT_FALSE(storage->Hash(lt::piece_index_t{piece}, {}, true, hash));
        EXPECT_EQ(hash, torrent.Info()->hash_for_piece(lt::piece_index_t{piece}));
        EXPECT_GT(counter.BytesRead(), 0);
        // level1 ends in piece 2, level2 and the readme in piece 6.
        EXPECT_EQ(Exists(torrent.PathIn(save, 0) + ".part"), piece < 2);
        EXPECT_EQ(Exists(torrent.PathIn(save, 2) + ".part"), piece < 6);
    }
    for (const std::size_t file : {0u, 2u, 3u})
        EXPECT_EQ(StorageTest::ReadBytes(torrent.PathIn(save, file)), torrent.Content(file));
    EXPECT_FALSE(Exists(torrent.PathIn(save, 1)));
}

TEST_F(PieceCheckTest, PieceThatFailsItsHashIsWrittenAgain) {
    auto storage = MakeStorage(false);
    ASSERT_EQ(Check(*storage), lt::status_t::no_error);
    WritePiece(*storage, 3, 1);
    lt::sha1_hash hash;
    ASSERT_FALSE(storage->Hash(lt::piece_index_t{3}, {}, true, hash));
    EXPECT_NE(hash, torrent.Info()->hash_for_piece(lt::piece_index_t{3}));
    EXPECT_FALSE(storage->Context().Map().HasPieceData(3));

    storage->ClearPiece(lt::piece_index_t{3});  // what the library does next
    WritePiece(*storage, 3);
    ASSERT_FALSE(storage->Hash(lt::piece_index_t{3}, {}, true, hash));
    EXPECT_EQ(hash, torrent.Info()->hash_for_piece(lt::piece_index_t{3}));

    // The journal read anew gives the data written last.
    storage = MakeStorage(true);
    ASSERT_EQ(Check(*storage), lt::status_t::need_full_check);
    EXPECT_EQ(CheckAll(*storage), (std::set<int>{3}));
}

// A run ended after pieces passed and one failed: without full checking the
// next run takes only what passed as it stands and hashes the rest, so the
// failed piece's bytes, still in the journal, are never had.
TEST_F(PieceCheckTest, OnlyVerifiedDataIsTakenWithoutHashing) {
    {
        auto storage = MakeStorage(false);
        ASSERT_EQ(Check(*storage), lt::status_t::no_error);
        for (const auto& [piece, flip] : {std::pair{0, 0}, std::pair{3, 1}, std::pair{4, 0}}) {
            WritePiece(*storage, piece, static_cast<char>(flip));
            lt::sha1_hash hash;
            ASSERT_FALSE(storage->Hash(lt::piece_index_t{piece}, {}, true, hash));
        }
        // Piece 5 was written, and the run ended before it was hashed.
        WritePiece(*storage, 5);
    }
    auto storage = MakeStorage(false);
    ASSERT_EQ(Check(*storage), lt::status_t::need_full_check);
    StorageTest::SystemCallFaults counter;
    EXPECT_EQ(CheckAll(*storage), (std::set<int>{0, 4, 5}));
    // Pieces 0 and 4 are taken unread; 3 and 5 are read and hashed.
    EXPECT_GE(counter.BytesRead(), 2 * kPiece);
    EXPECT_LT(counter.BytesRead(), 3 * kPiece);
}

// A piece's hash that passes but cannot be recorded, or a file that cannot
// be finalised, is a storage error for the library to report.
TEST_F(PieceCheckTest, FinalisingThatFailsIsAnError) {
    const std::string logFolder = torrent.NewFolder("logs") + "/";
    ASSERT_TRUE(Log::SetChannelOption(0, Log::kOptionBaseDirectory, logFolder.c_str()));
    auto storage = MakeStorage(false);
    ASSERT_EQ(Check(*storage), lt::status_t::no_error);
    // A folder where the merge's file belongs.
    std::filesystem::create_directories(torrent.PathIn(save, 0) + ".part.tmp");
    lt::storage_error error;
    for (int piece = 0; piece < 3; ++piece) {
        WritePiece(*storage, piece);
        lt::sha1_hash hash;
        error = storage->Hash(lt::piece_index_t{piece}, {}, true, hash);
        EXPECT_EQ(hash, torrent.Info()->hash_for_piece(lt::piece_index_t{piece}));
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(error.file(), lt::file_index_t{0});
    EXPECT_TRUE(Exists(torrent.PathIn(save, 0) + ".part")) << "the journal stays";
    EXPECT_FALSE(Exists(torrent.PathIn(save, 0)));

    Log::CloseIdleFilesNow(0);
    Log::SetChannelOption(0, Log::kOptionBaseDirectory, nullptr);
    const std::vector<char> log = StorageTest::ReadBytes(logFolder + kStorageErrorLog);
    const std::string text(log.begin(), log.end());
    EXPECT_NE(text.find("Failed to finalize " + torrent.PathIn(save, 0) + ": cannot create"), std::string::npos)
        << text;
}

// Shutting down while a file is merged leaves its journal whole, and the
// next run's check merges it: closing never loses a finished file.
TEST_F(PieceCheckTest, MergeStoppedByShutdownIsMadeByTheNextRun) {
    const std::string level1 = torrent.PathIn(save, 0);
    {
        auto storage = MakeStorage(false);
        ASSERT_EQ(Check(*storage), lt::status_t::no_error);
        for (int piece = 0; piece < 3; ++piece) {
            WritePiece(*storage, piece);
            abort = piece == 2;  // the piece that completes level1
            lt::sha1_hash hash;
            const lt::storage_error error = storage->Hash(lt::piece_index_t{piece}, {}, true, hash);
            EXPECT_EQ(error.ec, piece == 2 ? lt::error_code(boost::asio::error::operation_aborted) : lt::error_code())
                << piece;
        }
        EXPECT_TRUE(Exists(level1 + ".part"));
        EXPECT_FALSE(Exists(level1));
    }
    abort = false;
    auto storage = MakeStorage(false);
    ASSERT_EQ(Check(*storage), lt::status_t::need_full_check);
    EXPECT_EQ(CheckAll(*storage), (std::set<int>{0, 1, 2}));
    EXPECT_EQ(StorageTest::ReadBytes(level1), torrent.Content(0));
    EXPECT_FALSE(Exists(level1 + ".part"));
}

// Shutting down while the files are checked (the journal read stops at the
// abort flag) is an aborted check, not a disk error for the window.
TEST_F(PieceCheckTest, AbortDuringTheCheckIsReportedAsAborted) {
    {
        auto storage = MakeStorage(false);
        ASSERT_EQ(Check(*storage), lt::status_t::no_error);
        WritePiece(*storage, 0);
    }
    abort = true;
    auto storage = MakeStorage(false);
    lt::storage_error error;
    EXPECT_EQ(storage->CheckFiles(error), lt::status_t::fatal_disk_error);
    EXPECT_EQ(error.ec, lt::error_code(boost::asio::error::operation_aborted));
    EXPECT_EQ(::Engine::FileErrorReport(error.ec), 0);
}

TEST_F(PieceCheckTest, RecheckHashesEveryPieceFromThenOn) {
    torrent.CopyContentTo(save);
    auto storage = MakeStorage(false);
    ASSERT_EQ(Check(*storage), lt::status_t::need_full_check);
    EXPECT_FALSE(storage->FullFileCheck());
    StorageTest::SystemCallFaults counter;
    EXPECT_EQ(CheckAll(*storage).size(), 7u);
    EXPECT_EQ(counter.BytesRead(), 0);

    ASSERT_EQ(Check(*storage), lt::status_t::need_full_check);
    EXPECT_TRUE(storage->FullFileCheck());
    EXPECT_EQ(CheckAll(*storage).size(), 7u);
    EXPECT_GE(counter.BytesRead(), 99155 - 9152);
}

TEST_F(PieceCheckTest, BlockHashesAreComputedWhenAskedFor) {
    torrent.CopyContentTo(save);
    auto storage = MakeStorage(false);
    ASSERT_EQ(Check(*storage), lt::status_t::need_full_check);
    std::vector<lt::sha256_hash> blocks(1);
    lt::sha1_hash hash;
    ASSERT_FALSE(storage->Hash(lt::piece_index_t{6}, blocks, true, hash));
    const std::vector<char> bytes = PieceBytes(6);
    EXPECT_EQ(blocks[0], lt::hasher256(bytes.data(), static_cast<int>(bytes.size())).final());
    EXPECT_EQ(hash, torrent.Info()->hash_for_piece(lt::piece_index_t{6}));
    lt::sha256_hash block;
    ASSERT_FALSE(storage->HashBlock(lt::piece_index_t{6}, 0, block));
    EXPECT_EQ(block, blocks[0]);
}

// Free space must exceed the missing bytes and the room of the largest
// merge by more than 1 MiB; failing, the check reports "no space" and makes
// no file. An entry named "alignment" and files already there count nothing.
TEST_F(PieceCheckTest, CheckNeedsFreeSpaceForWhatIsMissing) {
    StorageTest::WriteBytes(torrent.PathIn(save, 2), torrent.Content(2));
    const std::int64_t missing = 40000 + 3;
    const std::int64_t merge = 40000;  // level1, the larger of the two still to merge
    for (const std::int64_t extra : {0, 1}) {
        SCOPED_TRACE(extra);
        std::string asked;
        auto storage = MakeStorage(false, [&](const char* folder) {
            asked = folder;
            return missing + merge + kFreeSpaceMargin + extra;
        });
        EXPECT_EQ(storage->Context().SumMissingBytes(), missing);
        lt::storage_error error;
        const lt::status_t status = storage->CheckFiles(error);
        EXPECT_EQ(asked, save + "/");
        if (extra == 0) {
            EXPECT_EQ(status, lt::status_t::fatal_disk_error);
            EXPECT_EQ(error.ec, lt::error_code(kErrnoNoSpace, lt::generic_category()));
            EXPECT_EQ(error.operation, lt::operation_t::file_open);
            EXPECT_FALSE(Exists(torrent.PathIn(save, 0) + ".part"));
        } else {
            EXPECT_EQ(status, lt::status_t::need_full_check);
            EXPECT_TRUE(Exists(torrent.PathIn(save, 0) + ".part"));
        }
    }
}

// Resuming: what the journals already hold is not missing, so a disk with
// room for the rest and one merge is enough.
TEST_F(PieceCheckTest, ResumeNeedsRoomOnlyForWhatIsLeft) {
    {
        auto storage = MakeStorage(false);
        ASSERT_EQ(Check(*storage), lt::status_t::no_error);
        for (const int piece : {0, 1, 3, 4}) {
            WritePiece(*storage, piece);
            lt::sha1_hash hash;
            ASSERT_FALSE(storage->Hash(lt::piece_index_t{piece}, {}, true, hash));
        }
    }
    // level1 lacks 40000 - 32768 bytes, level2 50000 - 32768, the readme 3.
    const std::int64_t left = 7232 + 17232 + 3;
    const std::int64_t merge = 50000;
    for (const std::int64_t extra : {0, 1}) {
        SCOPED_TRACE(extra);
        auto storage = MakeStorage(false, [&](const char*) { return left + merge + kFreeSpaceMargin + extra; });
        EXPECT_EQ(storage->Context().SumMissingBytes(), left);
        lt::storage_error error;
        EXPECT_EQ(storage->CheckFiles(error),
                  extra == 0 ? lt::status_t::fatal_disk_error : lt::status_t::need_full_check);
    }
}

TEST_F(PieceCheckTest, RefusedEntriesCountNoMissingBytes) {
    StorageTorrent tagged({{"a.bin", 1000, "streaming", {"de"}}, {"b.bin", 2000, "", {"de"}}, {"c.bin", 4000, ""}},
                          kPiece);
    auto registration = std::make_shared<const StorageRegistration>(MakeStorageRegistration(
        tagged.Info(), [](std::span<const std::string> tags) { return tags.empty(); }, false));
    quillmar_storage storage(tagged.Info()->files(), save, registration,
                             std::make_unique<QlmStorageProgressCallback>(&abort));
    EXPECT_EQ(storage.Context().SumMissingBytes(), 4000);
}

TEST_F(PieceCheckTest, EntryPathsNeverLeaveTheSaveFolder) {
    lt::file_storage files;
    files.set_piece_length(kPiece);
    files.add_file("T/inside.bin", 100);
    files.add_file("T/../../outside.bin", 100);
    files.set_num_pieces(1);
    const std::string outside = std::filesystem::path(save).parent_path() / "outside.bin";
    quillmar_storage storage(files, save, nullptr, std::make_unique<QlmStorageProgressCallback>(&abort));
    lt::storage_error error;
    EXPECT_EQ(storage.CheckFiles(error), lt::status_t::fatal_disk_error);
    EXPECT_EQ(error.ec, lt::error_code(kErrnoAccessDenied, lt::generic_category()));
    EXPECT_FALSE(Exists(outside));
    EXPECT_FALSE(Exists(outside + ".part"));
}

}  // namespace
}  // namespace Quillmar::Torrent::Rasterbar
