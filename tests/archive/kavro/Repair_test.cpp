// Repair on demand over an archive whose bytes live in a partial storage
// file: damaged ranges are marked missing there, fetched again from a good
// copy and read once more.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "archive/kavro/Archive.h"
#include "archive/kavro/BlockCache.h"
#include "archive/kavro/Kavro.h"
#include "archive/kvrpack/KvrPack.h"
#include "archive/storage/PartialFile.h"
#include "core/error/ThreadErrorState.h"
#include "core/file/FileStack.h"
#include "core/log/Log.h"
#include "tests/archive/kavro/support/ArchiveContents.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WholeFile.h"

namespace Quillmar::Kavro {
namespace {

using Kvr::Pack::ArchiveSpec;
using Kvr::Pack::Bytes;
using Kvr::Pack::Checksums;
using Kvr::Pack::Corruption;
using Kvr::Pack::FileSpec;
using Quillmar::Testing::TemporaryFolder;

// Serves the archive from its storage file, as the layer under it would:
// blocks marked missing are fetched from the good copy and written back.
class RefetchingStream final : public ArchiveStream {
public:
    // The stream keeps references only, so the storage, the good image and the set must outlive
    // the archive that takes the stream over.
    RefetchingStream(Storage::PartialFile& storage, const Bytes& good, std::set<std::uint64_t>& fetched)
        : storage_(storage), good_(good), fetched_(fetched) {}
    // The good image's size also fits the damaged file, because corruptions change bytes in place
    // and do not move or resize anything.
    std::uint64_t Size() const override { return good_.size(); }
    bool ReadAt(std::uint64_t position, void* buffer, std::uint32_t length) override {
        const std::uint64_t block = storage_.GetBlockSize();
        // The start is rounded down to a block border and each block the range touches is visited.
        // Were the block size 100, a read of 100 bytes at 230 would visit the blocks at 200 and
        // 300. Ranges must stay within Size(), since good_.size() - at is unsigned and would wrap
        // past the end.
        for (std::uint64_t at = position / block * block; at < position + length; at += block) {
            const auto piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(block, good_.size() - at));
            // Blocks that are present are passed on as they are, damaged or not. Finding the
            // damage and marking the range missing is up to the archive code above; this stream
            // only fills the gaps.
            if (storage_.IsRangePresent(at, piece)) continue;
            if (!storage_.Write(good_.data() + at, at, piece)) return false;
            // The set records block numbers, not offsets, so that its size can be compared with
            // the number of blocks in the file.
            fetched_.insert(at / block);
        }
        return storage_.Read(buffer, position, length);
    }
    // This gives the repair code access to the storage file, where it can mark a damaged range as
    // missing so that the next ReadAt fetches it.
    Storage::BackingStore* StorageFile() override { return &storage_; }

private:
    Storage::PartialFile& storage_;
    const Bytes& good_;
    std::set<std::uint64_t>& fetched_;
};

class RepairTest : public ::testing::Test {
protected:
    void SetUp() override {
        Log::SetChannelOption(0, Log::kOptionBaseDirectory, folder_.Text().c_str());
        Error::SwapChain(nullptr);
        // Shift 2 gives sectors of 512 << 2 = 2048 bytes, so the sectored file has 44 of them, the
        // last one partly filled. Chunks of 256 bytes are much smaller, so a chunk repair can
        // fetch less than a sector repair. Tests may change spec_ before they build from it.
        spec_.sectorShift = 2;
        spec_.rawChunkSize = 256;
        FileSpec sectored{"sectored", Quillmar::Testing::RandomBytes(90000, 1)};
        sectored.checksums = Checksums::kRaw;
        FileSpec whole{"whole", Quillmar::Testing::RandomBytes(30000, 2)};
        whole.storage = Kvr::Pack::Storage::kWhole;
        spec_.files = {sectored, whole};
    }
    void TearDown() override {
        Log::CloseIdleFilesNow(0);
        Log::SetChannelOption(0, Log::kOptionBaseDirectory, nullptr);
    }

    std::string RepairLog() {
        // Closing the log brings its text to disk before the file is read.
        Log::CloseIdleFilesNow(0);
        return Quillmar::Testing::ReadWholeFile(folder_ / "Logs/repair-on-demand.log");
    }
    void ClearRepairLog() {
        // The log is closed before it is removed; otherwise later lines could go to the deleted
        // file and be lost to RepairLog.
        Log::CloseIdleFilesNow(0);
        std::filesystem::remove(folder_ / "Logs/repair-on-demand.log");
    }

    // The damaged archive as a complete storage file, opened as an archive
    // whose missing blocks come from the good image.
    struct Opened {
        // The stream refers to the object behind this pointer, whose address stays the same when
        // Opened is moved. The archive must be closed before this member is destroyed.
        std::unique_ptr<Storage::PartialFile> storage;
        KvrArchiveHandle archive = 0;
    };
    // good_ must be filled before this is called, as the stream takes its size and its replacement
    // blocks from there. The path is the same on each call and the file is overwritten, so an
    // archive from an earlier call must be closed by then.
    Opened OpenDamaged(const Bytes& damaged, bool cached = false, std::uint32_t flags = 0) {
        const std::string path = (folder_ / "store.kvr").string();
        Quillmar::Testing::WriteWholeFile(path, damaged);
        Opened opened;
        opened.storage = Storage::OpenStorageFile(File::TopLayer(), path, damaged.size(), 1, nullptr);
        EXPECT_NE(opened.storage, nullptr);
        if (opened.storage == nullptr) return opened;
        // Fetched blocks are written back into the storage file, so one opened for reading only
        // could not be repaired.
        EXPECT_FALSE(opened.storage->IsReadOnly());
        std::unique_ptr<ArchiveStream> stream = std::make_unique<RefetchingStream>(*opened.storage, good_, fetched_);
        // The cache goes on top of the refetching stream, so a repair must also get past damaged
        // blocks that the cache already holds.
        if (cached) stream = WithBlockCache(std::move(stream));
        EXPECT_TRUE(OpenArchiveOnStream(std::move(stream), "store.kvr", 0, flags, opened.archive));
        return opened;
    }
    static Bytes Load(KvrArchiveHandle archive, const char* name, std::uint32_t flags = 0) {
        return Quillmar::Testing::LoadOrMarker(archive, name, flags);
    }
    // Reads the storage directly and not through the stream, so the check itself cannot cause
    // missing blocks to be fetched.
    Bytes StorageContent(Storage::PartialFile& storage) const {
        Bytes content(good_.size());
        EXPECT_TRUE(storage.ReadContent(content.data(), 0, content.size()));
        return content;
    }

    TemporaryFolder folder_{"quillmar-kavro-repair"};
    ArchiveSpec spec_;
    Bytes good_;
    std::set<std::uint64_t> fetched_;
};

TEST_F(RepairTest, DamagedRangesAreFetchedAgainFromAGoodSource) {
    const Kvr::Pack::Image image = Kvr::Pack::Build(spec_);
    good_ = image.Flatten();
    const Kvr::Pack::FileLayout& sectored = image.layout.files[0];
    // Division rounded up, as the last block may be partly filled. At least four blocks are
    // required so that fetching fewer than all of them says something about how narrow the repair
    // is.
    const std::uint64_t blocks = (good_.size() + Storage::kDefaultBlockSize - 1) / Storage::kDefaultBlockSize;
    ASSERT_GE(blocks, 4u);

    struct Case {
        const char* what;
        Corruption corruption;
        const char* logged;  // a line the repair writes
        std::uint32_t flags = 0;
    };
    // Each row damages a different part, and its text shows which repair path ran. In the second
    // row the data are good and byte 3 of digest 50 is wrong; that digest covers the chunk at 50 *
    // 256 = 12800, the offset in the expected line.
    const Case cases[] = {
        {"a chunk of sector data",
         {Corruption::Part::kFileData, 0, sectored.storedSize - 700, 0, 0x10},
         "Succeeded to re-read MD5 (offset = "},
        {"a chunk digest",
         {Corruption::Part::kChunkDigests, 1, 16 * 50 + 3, 0, 0x01},
         "Succeeded to re-read data (offset = 12800, length = 256)\n"},
        {"the hash table",
         {Corruption::Part::kHashTable, 0, 5, 0, 0xFF},
         "Successfully re-read and verify the bad section: offset = "},
        {"the header",
         {Corruption::Part::kHeader, 0, 20, 0, 0x01},
         "Successfully re-read and verify the bad kvr header: offset = 0, length = 208\n"},
    };
    for (const bool cached : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (cached ? ", through the block cache" : ""));
            ArchiveSpec damaged = spec_;
            damaged.corruptions = {c.corruption};
            // The set and the log are emptied for each round; otherwise results of an earlier
            // round could satisfy the checks below.
            fetched_.clear();
            ClearRepairLog();
            Opened opened = OpenDamaged(Kvr::Pack::Build(damaged).Flatten(), cached, c.flags);
            ASSERT_NE(opened.archive, 0u);
            EXPECT_EQ(Load(opened.archive, "sectored"), spec_.files[0].content);
            EXPECT_EQ(Load(opened.archive, "whole"), spec_.files[1].content);
            // Only the damaged blocks came again, and the storage file holds the good bytes now.
            EXPECT_FALSE(fetched_.empty());
            EXPECT_LT(fetched_.size(), blocks);
            // The file on disk is compared in full, so a repair that only corrected the bytes in
            // memory would fail here.
            EXPECT_EQ(StorageContent(*opened.storage), good_);
            EXPECT_NE(RepairLog().find(c.logged), std::string::npos) << RepairLog();
            EXPECT_TRUE(KFileCloseArchive(opened.archive));
        }
}

TEST_F(RepairTest, AFailedReadIsRepairedThroughTheWholeStoredRange) {
    // Without chunk digests a bad sector is only found by its checksum: the
    // failed read marks the file's stored range missing and reads again.
    spec_.rawChunkSize = 0;
    const Kvr::Pack::Image image = Kvr::Pack::Build(spec_);
    good_ = image.Flatten();
    ArchiveSpec damaged = spec_;
    // Byte 3 of sector 10 is damaged. Position and stored size in the log line can come from the
    // good image, since the damaged one has the same layout.
    damaged.corruptions = {{Corruption::Part::kSector, 0, 3, 10, 0x20}};
    Opened opened = OpenDamaged(Kvr::Pack::Build(damaged).Flatten());
    ASSERT_NE(opened.archive, 0u);
    EXPECT_EQ(Load(opened.archive, "sectored"), spec_.files[0].content);
    EXPECT_EQ(StorageContent(*opened.storage), good_);
    const Kvr::Pack::FileLayout& layout = image.layout.files[0];
    EXPECT_NE(RepairLog().find("Repair of sectored: success, " + std::to_string(layout.position) + ", " +
                               std::to_string(layout.storedSize) + "\n"),
              std::string::npos)
        << RepairLog();
    EXPECT_TRUE(KFileCloseArchive(opened.archive));
}

TEST_F(RepairTest, WithoutStorageTheRepairEndsInItsFailureTexts) {
    ArchiveSpec damaged = spec_;
    // Offset 1000 divided by the chunk size of 256 gives chunk 3, counted from 0, which is the
    // number in the expected log line.
    damaged.corruptions = {{Corruption::Part::kFileData, 1, 1000, 0, 0x01}};
    const std::string path = (folder_ / "plain.kvr").string();
    Quillmar::Testing::WriteWholeFile(path, Kvr::Pack::Build(damaged).Flatten());
    KvrArchiveHandle archive = 0;
    // The archive is opened from a plain file, so there is no storage in which to mark a range
    // missing. It also lacks the flag for dropping entries, so deleting the file fails as well.
    ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, 0, archive));
    EXPECT_EQ(Load(archive, "whole"), (Bytes{0xDE, 0xAD}));
    const std::string log = RepairLog();
    for (const char* line :
         {"Detected corruption for MD5 block #3, amount = 256\n", "Corruption in archive = " /* then the path */,
          "Failed to delete whole\n", "Repair of whole: failed, "})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_EQ(log.find("Succeeded"), std::string::npos) << log;
    EXPECT_TRUE(KFileCloseArchive(archive));
}

TEST_F(RepairTest, ADamagedFileIsPurgedAndReloadedFromTheNextArchive) {
    // With chunk digests the failed read reloads the file from the archives
    // itself; without, the second try reads the file reopened after its
    // archive. The damaged archive may drop entries (flag 0x10000).
    for (const std::uint32_t chunkSize : {256u, 0u}) {
        SCOPED_TRACE(chunkSize);
        ClearRepairLog();
        ArchiveSpec good = spec_;
        good.rawChunkSize = chunkSize;
        good.files[1].name = "music.WAV";
        ArchiveSpec damaged = good;
        damaged.corruptions = {{Corruption::Part::kSector, 0, 3, 10, 0x20},
                               {Corruption::Part::kFileData, 1, 2000, 0, 0x01}};
        const std::string first = (folder_ / "first.kvr").string(), second = (folder_ / "second.kvr").string();
        Quillmar::Testing::WriteWholeFile(first, Kvr::Pack::Build(damaged).Flatten());
        Quillmar::Testing::WriteWholeFile(second, Kvr::Pack::Build(good).Flatten());
        KvrArchiveHandle cache = 0, source = 0;
        // Both archives hold the same names. The damaged one gets priority 1 and is searched
        // first, and the good one with priority 0 is what remains once an entry has been dropped.
        ASSERT_TRUE(KFileOpenArchive(second.c_str(), 0, 0, source));
        ASSERT_TRUE(KFileOpenArchive(first.c_str(), 1, kArchiveDropOnly, cache));

        EXPECT_EQ(Load(0, "sectored"), spec_.files[0].content);
        const std::string log = RepairLog();
        const std::vector<std::string> logged =
            chunkSize > 0
                ? std::vector<std::string>{"Successfully deleted sectored\n", "Successfully reloaded sectored\n"}
                : std::vector<std::string>{"Cache Purge of sectored: success\n"};
        for (const std::string& line : logged) EXPECT_NE(log.find(line), std::string::npos) << line << log;
        // The entry has to be gone from the damaged archive, so that later lookups go on to the
        // good one.
        EXPECT_EQ(GetFileBlockEntry(cache, "sectored", nullptr, 0, nullptr, nullptr), Lookup::kNotFound);
        if (chunkSize > 0) {
            // A damaged sound is deleted, not reloaded: the read fails.
            EXPECT_EQ(Load(0, "music.WAV"), (Bytes{0xDE, 0xAD}));
            EXPECT_NE(RepairLog().find("Deleted and skipped reloading cached WAV file music.WAV\n"), std::string::npos)
                << RepairLog();
        }
        // Both are closed in each round because the next one writes new archives to the same two
        // paths.
        EXPECT_TRUE(KFileCloseArchive(cache));
        EXPECT_TRUE(KFileCloseArchive(source));
    }
}

TEST_F(RepairTest, CollectingBadSectorsReadsThemAsZeros) {
    // Without chunk digests the sector checksum is the check that fails, and it is sectors that
    // the flag replaces with zeros.
    spec_.rawChunkSize = 0;
    ArchiveSpec damaged = spec_;
    damaged.corruptions = {{Corruption::Part::kSector, 0, 3, 10, 0x20}};
    const std::string path = (folder_ / "bad.kvr").string();
    Quillmar::Testing::WriteWholeFile(path, Kvr::Pack::Build(damaged).Flatten());
    KvrArchiveHandle archive = 0;
    ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, 0, archive));
    // The same archive is read without the flag first, which shows that the damage does fail an
    // ordinary read.
    EXPECT_EQ(Load(archive, "sectored"), (Bytes{0xDE, 0xAD}));
    Bytes expected = spec_.files[0].content;
    const std::size_t sector = 512u << spec_.sectorShift;
    // Sector 10 covers bytes 20480 to 22527. Only this range may be zero; the sectors around it
    // must keep their content.
    std::fill_n(expected.begin() + 10 * sector, sector, 0);
    EXPECT_EQ(Load(archive, "sectored", kFileCollectBadSectors), expected);
    EXPECT_TRUE(KFileCloseArchive(archive));
}

}  // namespace
}  // namespace Quillmar::Kavro
