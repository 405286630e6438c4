// Trailers and bitfields read from disk: accepted when they describe the
// file, rebuilt (with the lock) or refused (without it) otherwise, never
// trusted for an allocation or an index before they are checked.

#include "archive/storage/PartialFile.h"

#include "tests/archive/storage/support/StorageFixture.h"

#include <gtest/gtest.h>

#include "core/error/ErrorCodes.h"
#include "core/error/ThreadErrorState.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <random>

namespace Quillmar::Storage {
namespace {

using Testing::ChildProcess;
using Testing::FakeClock;
using Testing::Pattern;
using Testing::ReadWholeFileBytes;
using Testing::StorageTest;
using Testing::WriteWholeFile;

// The bytes of a storage file laid out by hand.
std::vector<std::uint8_t> BuildFile(std::uint64_t dataSize, std::uint32_t blockSize, std::int32_t streamVersion,
                                    const std::vector<int>& present) {
    // The order on disk is data, bitfield, trailer. With the trailer last, its place follows from
    // the file size alone.
    std::vector<std::uint8_t> bytes = Pattern(0, dataSize);
    // Used without a check, so callers must pass sizes that have a valid layout.
    const auto layout = StorageLayout::Of(dataSize, blockSize);
    std::vector<std::uint8_t> bits(layout->bitfieldSize, 0);
    // Block 20 sets 0x10 in byte 2. A block beyond the layout would write past the vector.
    for (int block : present) bits[block / 8] |= static_cast<std::uint8_t>(1u << (block % 8));
    bytes.insert(bytes.end(), bits.begin(), bits.end());
    const auto trailer = EncodeTrailer({streamVersion, dataSize, blockSize});
    bytes.insert(bytes.end(), trailer.begin(), trailer.end());
    return bytes;
}

// Overwrites sizeof(T) bytes, least significant first, whatever the byte order of the host. The
// range must already exist, since nothing is resized.
template <typename T>
void Poke(std::vector<std::uint8_t>& bytes, std::size_t at, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i)
        bytes[at + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
}

class PartialFileHeaderTest : public StorageTest {
protected:
    // The bitfield byte sits at offset D and the trailer starts at D + 1.
    static constexpr std::uint64_t D = 5 * S + 123;  // 6 blocks, 1 bitfield byte

    void SetUp() override {
        StorageTest::SetUp();
        std::filesystem::create_directories(folder / "data");
    }
    // Counts back from the end, so it is right only before a damage changes the length.
    std::size_t TrailerAt(const std::vector<std::uint8_t>& bytes) const { return bytes.size() - kTrailerSize; }
};

// The trailer's block size wins over the default, and a negative stream version matches its
// positive counterpart. Each listed block must then read back as the pattern for its offset.
TEST_F(PartialFileHeaderTest, AcceptsTheTrailerOfTheSameContent) {
    struct Case {
        const char* name;
        std::uint32_t blockSize;
        std::int32_t storedVersion;
        std::int32_t openedVersion;
        std::vector<int> present;
    };
    // With blocks of 4096, D makes 21 blocks, and block 20 is the last one with 123 bytes.
    const Case cases[] = {
        {"default block size", S, 3, 3, {0, 2, 5}},
        {"stream version -7 for 7", S, -7, 7, {1}},
        {"another block size is kept", 4096, 3, 3, {0, 1, 20}},
        {"all present", S, 3, 3, {0, 1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        WriteWholeFile(path, BuildFile(D, c.blockSize, c.storedVersion, c.present));
        auto file = Open(D, c.openedVersion);
        ASSERT_NE(file, nullptr) << c.name;
        EXPECT_EQ(file->GetBlockSize(), c.blockSize) << c.name;
        const auto blocks = StorageLayout::Of(D, c.blockSize)->blockCount;
        EXPECT_EQ(file->IsAllPresent(), static_cast<std::int32_t>(c.present.size()) == blocks) << c.name;
        // A partial file counts whole blocks: {0, 2, 5} gives 3 * 16384 = 49152, although block 5
        // holds only 123 bytes. A complete file reports exactly D.
        EXPECT_EQ(file->GetPresentBytes(), file->IsAllPresent() ? D : c.present.size() * c.blockSize) << c.name;
        for (int block : c.present) {
            const std::uint64_t offset = static_cast<std::uint64_t>(block) * c.blockSize;
            const std::uint64_t length = std::min<std::uint64_t>(c.blockSize, D - offset);
            std::vector<std::uint8_t> data(length);
            EXPECT_TRUE(file->Read(data.data(), offset, length)) << c.name << " " << block;
            EXPECT_EQ(data, Pattern(offset, length)) << c.name << " " << block;
        }
    }
}

// One way to spoil a good file. The trailer position passed to apply is that of the undamaged
// bytes, and the name labels a failed check.
struct Damage {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&, std::size_t trailer)> apply;
};

// Offsets from the trailer start: magic 0, version 4, stream version 8, data size 12, block size
// 20. Some entries spoil a field, others leave the trailer intact and change the length, so that
// it no longer fits the file.
const Damage kDamages[] = {
    {"wrong magic", [](auto& b, std::size_t t) { b[t] = 'x'; }},
    {"version 2", [](auto& b, std::size_t t) { Poke<std::uint32_t>(b, t + 4, 2); }},
    {"block size 0", [](auto& b, std::size_t t) { Poke<std::uint32_t>(b, t + 20, 0); }},
    {"block size above i32", [](auto& b, std::size_t t) { Poke<std::uint32_t>(b, t + 20, 0x80000000u); }},
    {"other stream version", [](auto& b, std::size_t t) { Poke<std::int32_t>(b, t + 8, 9); }},
    {"data size 2^62", [](auto& b, std::size_t t) { Poke<std::uint64_t>(b, t + 12, 1ULL << 62); }},
    {"data size of 2^40 blocks of 1",
     [](auto& b, std::size_t t) {
         // A bitfield for 2^40 blocks would take 128 GiB, so the size has to be refused before
         // anything is allocated from it.
         Poke<std::uint64_t>(b, t + 12, 1ULL << 40);
         Poke<std::uint32_t>(b, t + 20, 1);
     }},
    {"data size one more", [](auto& b, std::size_t t) { Poke<std::uint64_t>(b, t + 12, 5 * 16384 + 124); }},
    {"one byte appended", [](auto& b, std::size_t) { b.push_back(0); }},
    {"bitfield byte missing", [](auto& b, std::size_t t) { b.erase(b.begin() + static_cast<std::ptrdiff_t>(t) - 1); }},
    {"shorter than a trailer", [](auto& b, std::size_t) { b.resize(10); }},
    {"empty", [](auto& b, std::size_t) { b.clear(); }},
    {"a consistent file of another size",
     [](auto& b, std::size_t) {
         // This file is valid in itself and disagrees only with the size being asked for.
         b = BuildFile(4 * 16384, 16384, 3, {0, 1});
     }},
};

// With the lock free, the open takes it and may rewrite the file. The marks for blocks 0, 2 and 5
// must be dropped, because a damaged header cannot vouch for the data.
TEST_F(PartialFileHeaderTest, DamagedHeaderIsRebuiltEmptyByTheLockHolder) {
    for (const Damage& damage : kDamages) {
        std::vector<std::uint8_t> bytes = BuildFile(D, S, 3, {0, 2, 5});
        damage.apply(bytes, TrailerAt(bytes));
        WriteWholeFile(path, bytes);
        auto file = Open(D, 3);
        ASSERT_NE(file, nullptr) << damage.name;
        EXPECT_FALSE(file->IsReadOnly());
        EXPECT_EQ(file->GetBlockSize(), S) << damage.name;
        EXPECT_EQ(file->GetPresentBytes(), 0u) << damage.name;
        EXPECT_FALSE(file->IsRangePresent(0, 1)) << damage.name;
        // Closed first, so the bytes read next are what the finished file leaves on disk.
        file.reset();
        const std::vector<std::uint8_t> rebuilt = ReadWholeFileBytes(path);
        // Data, one bitfield byte and the trailer: appended or missing bytes are corrected too.
        ASSERT_EQ(rebuilt.size(), D + 1 + kTrailerSize) << damage.name;
        EXPECT_EQ(rebuilt[D], 0) << damage.name;
        EXPECT_TRUE(DecodeTrailer(std::span<const std::uint8_t, kTrailerSize>(rebuilt.data() + D + 1, kTrailerSize)));
    }
}

TEST_F(PartialFileHeaderTest, DamagedHeaderIsRefusedWithoutTheLock) {
    // Stands in for another process and must stay alive to the end of the test, as the last open
    // relies on it too.
    File::FileHandlePtr otherHolder = CreateLockFile(lockPath);
    ASSERT_NE(otherHolder, nullptr);
    for (const Damage& damage : kDamages) {
        std::vector<std::uint8_t> bytes = BuildFile(D, S, 3, {0, 2, 5});
        damage.apply(bytes, TrailerAt(bytes));
        WriteWholeFile(path, bytes);
        // The recorded sleeps are shared by all opens, so each damage needs an empty list to count
        // its own ten.
        FakeClock::sleeps.clear();
        EXPECT_EQ(Open(D, 3), nullptr) << damage.name;
        EXPECT_EQ(FakeClock::sleeps.size(), 10u) << damage.name;
        // Without the lock the file belongs to someone else, so even a broken one must stay byte
        // for byte as it was.
        EXPECT_EQ(ReadWholeFileBytes(path), bytes) << damage.name << ": nothing written";
        EXPECT_TRUE(std::filesystem::exists(lockPath)) << "another's lock file stays";
    }
    // The same file undamaged opens read-only.
    WriteWholeFile(path, BuildFile(D, S, 3, {0, 2, 5}));
    auto file = Open(D, 3);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->IsReadOnly());
    EXPECT_TRUE(file->IsRangePresent(2 * S, S));
}

// Every byte of the bitfield and trailer flipped in turn, then random damage
// anywhere: each open either succeeds or fails cleanly, and everything the
// opened file answers stays within its content.
TEST_F(PartialFileHeaderTest, MutatedFilesNeverCrash) {
    // 2000 bytes in blocks of 512 make four blocks, the last with 464 bytes, and one bitfield
    // byte.
    constexpr std::uint64_t kSize = 2000;
    constexpr std::uint32_t kBlock = 512;
    const std::vector<std::uint8_t> original = BuildFile(kSize, kBlock, 3, {0, 2});

    std::vector<std::vector<std::uint8_t>> mutants;
    // Starts behind the data. Each flip is nonzero, so every one of these mutants differs from the
    // original.
    for (std::size_t at = kSize; at < original.size(); ++at)
        for (std::uint8_t flip : {0x01, 0x10, 0x80, 0xFF}) {
            mutants.push_back(original);
            mutants.back()[at] ^= flip;
        }
    // The fixed seed gives the same mutants on each run, so a failure can be repeated.
    std::mt19937 random(20240611);
    for (int round = 0; round < 150; ++round) {
        std::vector<std::uint8_t> mutant = original;
        const int flips = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < flips; ++i) mutant[random() % mutant.size()] = static_cast<std::uint8_t>(random());
        // Every fifth mutant also gets a new length, from empty up to 39 bytes longer, with 0xEE
        // in any added part.
        if (round % 5 == 0) mutant.resize(random() % (mutant.size() + 40), 0xEE);
        mutants.push_back(std::move(mutant));
    }

    // Uses the block size the file reports rather than kBlock, since a mutant may carry another
    // one.
    auto exercise = [&](PartialFile& file) {
        const std::uint64_t block = file.GetBlockSize();
        // The loop below advances by this value and would never end on zero.
        ASSERT_GT(block, 0u);
        std::vector<std::uint8_t> buffer(kSize);
        for (std::uint64_t offset = 0; offset < kSize; offset += block) {
            const std::uint64_t length = std::min(block, kSize - offset);
            // A refused read is fine, as the mutation may have cleared the block's bit. A
            // successful one must agree with IsRangePresent.
            if (file.Read(buffer.data(), offset, length)) {
                EXPECT_TRUE(file.IsRangePresent(offset, length));
            }
        }
        // Begins on the last byte and asks for one beyond it, so it must fail whatever the
        // bitfield says.
        EXPECT_FALSE(file.Read(buffer.data(), kSize - 1, 2));
        // The limit is the content rounded up to whole blocks, 2048 for blocks of 512. The ranged
        // count below is cut at the end of the content instead.
        EXPECT_LE(file.GetPresentBytes(), (kSize + block - 1) / block * block);
        EXPECT_LE(file.CountPresentBytes(0, ~0ULL), kSize);
        BlockRun run;
        file.FirstMissingBlock(0, ~0ULL, run);
        EXPECT_LE(run.offset + run.length, kSize);
    };

    // Declared outside the loop so that the lock is held for the whole second pass; the first pass
    // needs it free.
    File::FileHandlePtr otherHolder;
    for (bool holdLock : {true, false}) {
        if (!holdLock) otherHolder = CreateLockFile(lockPath);
        for (const std::vector<std::uint8_t>& mutant : mutants) {
            // Written anew for each open, because a lock holder may have rebuilt the file in the
            // round before.
            WriteWholeFile(path, mutant);
            auto file = Open(kSize, 3);
            if (holdLock) {
                ASSERT_NE(file, nullptr) << "the holder always rebuilds";
            }
            if (file != nullptr) exercise(*file);
        }
    }
}

TEST_F(PartialFileHeaderTest, FailedOpensRetryThenRemoveTheirLock) {
    std::filesystem::create_directories(path);  // a folder cannot be opened as content
    EXPECT_EQ(Open(D), nullptr);
    // The waits in milliseconds, 55,600 in all. Each entry matters, since the whole list is
    // compared.
    const std::vector<std::uint32_t> expected = {100, 500, 1000, 2000, 3000, 5000, 7000, 10000, 12000, 15000};
    EXPECT_EQ(FakeClock::sleeps, expected);
    EXPECT_FALSE(std::filesystem::exists(lockPath));

    // Asked to stop: no attempt at all.
    FakeClock::sleeps.clear();
    // With the folder gone an open could succeed and create the file, so its absence below proves
    // that no attempt was made.
    std::filesystem::remove(path);
    ProgressParams params;
    params.status = ProgressParams::kStopped;
    EXPECT_EQ(Open(D, 1, &params), nullptr);
    EXPECT_TRUE(FakeClock::sleeps.empty());
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(lockPath));
}

// A stop request during the retries ends them at the next look, at most
// 100 ms of sleep later, not after the whole minute of them.
TEST_F(PartialFileHeaderTest, StopRequestEndsTheRetries) {
    std::filesystem::create_directories(path);  // a folder cannot be opened as content
    // Keeps no state of its own: it adds up the recorded sleeps at each call, and returning false
    // asks the open to stop.
    struct Stop {
        static bool Asked(std::int64_t, void*) {
            std::uint32_t slept = 0;
            for (const std::uint32_t sleep : FakeClock::sleeps) slept += sleep;
            return slept < 1200;  // go on for the first 1.2 s
        }
    };
    ProgressParams params;
    params.callback = &Stop::Asked;
    EXPECT_EQ(Open(D, 1, &params), nullptr);
    std::uint32_t slept = 0;
    for (const std::uint32_t sleep : FakeClock::sleeps) {
        // Long waits are split so that the callback is asked in between. The first two take 600
        // ms, and the third, of 1000, is left after another 600.
        EXPECT_LE(sleep, 100u);
        slept += sleep;
    }
    EXPECT_EQ(slept, 1200u);
    EXPECT_EQ(params.status, ProgressParams::kStopped);
    EXPECT_FALSE(std::filesystem::exists(lockPath));
}

TEST_F(PartialFileHeaderTest, NewFileIsPreallocatedUnlessSparse) {
    // 64 blocks need 64 bits, which are the 8 bytes added to the expected size below.
    constexpr std::uint64_t kSize = 64 * S;
    for (bool sparse : {false, true}) {
        // Separate names, so the second open cannot find the first one's file.
        const std::string at = (folder / (sparse ? "sparse.bin" : "full.bin")).string();
        ProgressParams params;
        params.sparse = sparse;
        auto file = OpenAt(at, kSize, 1, &params);
        ASSERT_NE(file, nullptr) << sparse;
        struct stat status {};
        ASSERT_EQ(stat(at.c_str(), &status), 0);
        EXPECT_EQ(static_cast<std::uint64_t>(status.st_size), kSize + 8 + kTrailerSize);
        // st_blocks counts units of 512 bytes, whatever block size the file system uses.
        const auto allocated = static_cast<std::uint64_t>(status.st_blocks) * 512;
        if (sparse) {
            // The size on disk is the same in both modes; only the space behind it differs. Half
            // leaves room for the header and for file system rounding.
            EXPECT_LT(allocated, kSize / 2);
        } else {
            EXPECT_GE(allocated, kSize);
        }
    }
}

// A header that cannot be written is the storage file's own failure: the
// open stops without retrying, with the reason on the error chain.
TEST_F(PartialFileHeaderTest, RebuildFailureStopsAtOnce) {
    // The size limit and the signal setting apply to a whole process, so they are confined to a
    // child. Its return value names the step that failed, and 0 means that all passed.
    ChildProcess child([&](const ChildProcess::Channel&) {
        // The default action of SIGXFSZ ends the process; when it is ignored, the write returns an
        // error instead.
        std::signal(SIGXFSZ, SIG_IGN);
        // Far below D, where the bitfield begins, so the header cannot be written.
        const rlimit limit{4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
        ProgressParams params;
        // Sparse, so that no preallocation runs into the limit before the header does.
        params.sparse = true;
        if (Open(D, 1, &params) != nullptr) return 11;
        if (!FakeClock::sleeps.empty()) return 12;
        const ErrorEntry* entry = Error::GetThreadState().chain;
        if (entry == nullptr || entry->argument != Error::kSourceStorageHeaderRebuild) return 13;
        if (entry->message != "Storage::PartialFile::RebuildHeader - Failed to write to disk") return 14;
        // A lock file left behind is the last thing that can fail here.
        return std::filesystem::exists(lockPath) ? 15 : 0;
    });
    EXPECT_EQ(child.Join(), 0);
}

TEST_F(PartialFileHeaderTest, FolderThatCannotBeMadeFailsTheOpen) {
    // A regular file where a folder is needed, so the folders below it cannot be created.
    WriteWholeFile(folder / "blocked", std::vector<std::uint8_t>{1});
    EXPECT_EQ(OpenAt((folder / "blocked/inner/content.bin").string(), D), nullptr);
    // This failure ends the open without a wait, unlike a folder in place of the content file,
    // which goes through the whole list of retries.
    EXPECT_TRUE(FakeClock::sleeps.empty());
}

}  // namespace
}  // namespace Quillmar::Storage
