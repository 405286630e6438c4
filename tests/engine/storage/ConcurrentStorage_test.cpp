// One torrent's storage used from several threads at once, as the disk
// layer does: pieces hashed on hashing threads while others are written and
// read, files copied ahead and merged on threads of their own, and a piece
// rewritten while it is hashed. Run under ThreadSanitizer too.

#include "engine/storage/quillmar_storage.h"
#include "tests/engine/storage/support/StorageTorrent.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace Quillmar::Torrent::Rasterbar {
namespace {

using StorageTest::Exists;
using StorageTest::StorageTorrent;

constexpr int kPiece = 65536;
constexpr int kBlock = 16384;

// A queue that hands its items to any number of takers until it is closed.
template <class Item>
class WorkQueue {
public:
    void Push(Item item) {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(item));
        wake_.notify_one();
    }
    void Close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        wake_.notify_all();
    }
    std::optional<Item> Take() {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return closed_ || !items_.empty(); });
        if (items_.empty()) return std::nullopt;
        Item item = std::move(items_.front());
        items_.pop_front();
        return item;
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Item> items_;
    bool closed_ = false;
};

class ConcurrentStorageTest : public ::testing::Test {
protected:
    std::unique_ptr<quillmar_storage> MakeStorage() {
        auto registration =
            std::make_shared<const StorageRegistration>(MakeStorageRegistration(torrent.Info(), nullptr, false));
        return std::make_unique<quillmar_storage>(torrent.Info()->files(), save, registration,
                                                  std::make_unique<QlmStorageProgressCallback>(&abort));
    }

    std::vector<char> PieceBytes(int piece) const {
        const auto start = static_cast<std::size_t>(piece) * kPiece;
        return {all.begin() + static_cast<std::ptrdiff_t>(start),
                all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), start + kPiece))};
    }

    static std::vector<char> AllContent(const StorageTorrent& torrent) {
        std::vector<char> all;
        for (std::size_t i = 0; i < torrent.Files().size(); ++i) {
            const std::vector<char> content = torrent.Content(i);
            all.insert(all.end(), content.begin(), content.end());
        }
        return all;
    }

    // Writes a piece block by block, as the library does; flip changes the
    // first byte of every block.
    static void WritePiece(quillmar_storage& storage, int piece, const std::vector<char>& good, char flip = 0) {
        std::vector<char> bytes = good;
        for (int start = 0; start < static_cast<int>(bytes.size()); start += kBlock) {
            bytes[static_cast<std::size_t>(start)] ^= flip;
            const lt::peer_request request{lt::piece_index_t{piece}, start,
                                           std::min(kBlock, static_cast<int>(bytes.size()) - start)};
            lt::storage_error error;
            ASSERT_TRUE(storage.Write(request, bytes.data() + start, error)) << error.ec.message();
        }
    }

    lt::sha1_hash Expected(int piece) const { return torrent.Info()->hash_for_piece(lt::piece_index_t{piece}); }

    // level1 and level2 span many pieces; the readme shares the last.
    StorageTorrent torrent{{{"Data/level1.pak", 20 * kPiece + 1234, ""},
                            {"Data/level2.pak", 11 * kPiece - 1234, "loose"},
                            {"readme.txt", 3, ""}},
                           kPiece};
    std::vector<char> all = AllContent(torrent);
    std::string save = torrent.NewFolder("save");
    std::atomic<bool> abort{false};
};

TEST_F(ConcurrentStorageTest, PiecesHashOnSeveralThreadsWhileOthersAreWrittenReadAndMerged) {
    auto storage = MakeStorage();
    lt::storage_error error;
    ASSERT_EQ(storage->CheckFiles(error), lt::status_t::no_error);
    const int pieces = torrent.Info()->num_pieces();

    WorkQueue<int> toHash;
    WorkQueue<std::vector<lt::file_index_t>> toMerge;
    WorkQueue<lt::file_slice> toCopy;
    std::atomic<int> written{0};
    std::atomic<int> passed{0};
    std::atomic<bool> writing{true};
    std::vector<std::thread> hashers;
    for (int i = 0; i < 4; ++i) {
        hashers.emplace_back([&] {
            while (std::optional<int> piece = toHash.Take()) {
                lt::sha1_hash hash;
                quillmar_storage::FollowUp followUp;
                EXPECT_FALSE(storage->Hash(lt::piece_index_t{*piece}, {}, true, hash, &followUp));
                if (hash == Expected(*piece)) ++passed;
                for (const lt::file_slice& slice : followUp.ahead) toCopy.Push(slice);
                if (!followUp.finished.empty()) toMerge.Push(std::move(followUp.finished));
            }
        });
    }
    std::thread merger([&] {
        while (std::optional<std::vector<lt::file_index_t>> files = toMerge.Take())
            EXPECT_FALSE(storage->Finalize(*files));
    });
    std::thread copier([&] {
        while (std::optional<lt::file_slice> slice = toCopy.Take()) storage->CopyAhead(*slice);
    });
    // Reads of pieces already written give their bytes, journal or final file.
    std::thread reader([&] {
        std::vector<char> buffer(kPiece);
        for (int round = 0; writing; ++round) {
            const int count = written;
            if (count == 0) continue;
            const int piece = round % count;
            const std::vector<char> good = PieceBytes(piece);
            lt::storage_error readError;
            ASSERT_TRUE(
                storage->Read({lt::piece_index_t{piece}, 0, static_cast<int>(good.size())}, buffer.data(), readError));
            ASSERT_TRUE(std::equal(good.begin(), good.end(), buffer.begin())) << "piece " << piece;
        }
    });
    for (int piece = 0; piece < pieces; ++piece) {
        WritePiece(*storage, piece, PieceBytes(piece));
        ++written;
        toHash.Push(piece);
    }
    toHash.Close();
    for (std::thread& hasher : hashers) hasher.join();
    toMerge.Close();
    toCopy.Close();
    merger.join();
    copier.join();
    writing = false;
    reader.join();

    EXPECT_EQ(passed, pieces);
    for (std::size_t file = 0; file < torrent.Files().size(); ++file) {
        EXPECT_EQ(StorageTest::ReadBytes(torrent.PathIn(save, file)), torrent.Content(file)) << file;
        EXPECT_FALSE(Exists(torrent.PathIn(save, file) + ".part")) << file;
    }
}

// Another copy of a piece written while the piece is hashed: whatever the
// order, the piece is never taken as verified with the other copy's bytes,
// neither in this run nor by the next one.
TEST_F(ConcurrentStorageTest, APieceRewrittenWhileItIsHashedIsNeverVerifiedWithOtherBytes) {
    const int pieces = torrent.Info()->num_pieces() - 1;  // all but the one of the readme
    {
        auto storage = MakeStorage();
        lt::storage_error error;
        ASSERT_EQ(storage->CheckFiles(error), lt::status_t::no_error);
        StorageTest::SystemCallFaults counter;
        for (int piece = 0; piece < pieces; ++piece) {
            SCOPED_TRACE(piece);
            const std::vector<char> good = PieceBytes(piece);
            WritePiece(*storage, piece, good);
            lt::sha1_hash hash;
            quillmar_storage::FollowUp followUp;
            counter.ResetCounts();
            std::thread hasher(
                [&] { EXPECT_FALSE(storage->Hash(lt::piece_index_t{piece}, {}, true, hash, &followUp)); });
            // The other copy goes in once the hash has read the piece (while
            // it hashes), or after a while whatever happened.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (counter.BytesRead() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
            WritePiece(*storage, piece, good, 1);
            hasher.join();
            for (const lt::file_slice& slice : followUp.ahead) storage->CopyAhead(slice);
            if (!followUp.finished.empty()) {
                EXPECT_FALSE(storage->Finalize(followUp.finished));
            }
            if (storage->Context().Map().IsPieceVerified(piece)) {
                EXPECT_EQ(hash, Expected(piece));
                std::vector<char> bytes(good.size());
                ASSERT_TRUE(
                    storage->Read({lt::piece_index_t{piece}, 0, static_cast<int>(good.size())}, bytes.data(), error));
                EXPECT_EQ(bytes, good);
            }
        }
    }
    // The next run takes unread only what passed; each of those is right.
    auto storage = MakeStorage();
    lt::storage_error error;
    ASSERT_NE(storage->CheckFiles(error), lt::status_t::fatal_disk_error) << error.ec.message();
    for (int piece = 0; piece < pieces; ++piece) {
        if (!storage->Context().Map().IsPieceVerified(piece)) continue;
        const std::vector<char> good = PieceBytes(piece);
        std::vector<char> bytes(good.size());
        ASSERT_TRUE(storage->Read({lt::piece_index_t{piece}, 0, static_cast<int>(good.size())}, bytes.data(), error));
        EXPECT_EQ(bytes, good) << piece;
    }
}

}  // namespace
}  // namespace Quillmar::Torrent::Rasterbar
