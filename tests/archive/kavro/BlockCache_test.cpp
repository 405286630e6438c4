/*
 * Checks that the block cache returns the same bytes as the stream below it and reaches that
 * stream as rarely as it should. MemoryStream stands at the bottom and logs its reads in a vector
 * owned by the test, so hits and misses show as a changed or unchanged count. The last test goes
 * through the public archive calls instead, with the cache flags set for an archive and for a
 * loose file.
 */
#include "archive/kavro/BlockCache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "archive/kavro/Kavro.h"
#include "archive/kvrpack/KvrPack.h"
#include "tests/archive/kavro/support/ArchiveContents.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WholeFile.h"

namespace Quillmar::Kavro {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint64_t MiB = 1u << 20;

// Bytes in memory, counting the reads that reach them.
class MemoryStream final : public ArchiveStream {
public:
    // Both arguments are kept as references, so they must outlive the stream. The log lives
    // outside because the stream itself is handed over to the cache, while the test still has to
    // see the reads.
    MemoryStream(const Bytes& bytes, std::vector<std::pair<std::uint64_t, std::uint32_t>>& reads)
        : bytes_(bytes), reads_(reads) {}
    std::uint64_t Size() const override { return bytes_.size(); }
    bool ReadAt(std::uint64_t position, void* buffer, std::uint32_t length) override {
        // The length is compared with what remains after position, since adding the two could wrap
        // around for a huge position. Refused reads are not logged.
        if (position > bytes_.size() || length > bytes_.size() - position) return false;
        reads_.emplace_back(position, length);
        std::memcpy(buffer, bytes_.data() + position, length);
        return true;
    }

private:
    const Bytes& bytes_;
    std::vector<std::pair<std::uint64_t, std::uint32_t>>& reads_;
};

TEST(BlockCache, ReadsTheSameBytesAsTheStreamBelow) {
    // Three and a half MiB gives three full blocks and a last one of half size.
    const Bytes content = Quillmar::Testing::RandomBytes(3 * MiB + MiB / 2, 1);
    std::vector<std::pair<std::uint64_t, std::uint32_t>> reads;
    const auto cache = WithBlockCache(std::make_unique<MemoryStream>(content, reads));
    struct Case {
        std::uint64_t position;
        std::uint32_t length;
    };
    // The third case ends at 2 MiB + 105: it takes block 0 from byte 100 on, all of block 1 and
    // 105 bytes of block 2.
    const Case cases[] = {
        {0, static_cast<std::uint32_t>(content.size())},  // whole blocks, then the short last one
        {MiB - 10, 20},                                   // across a block boundary
        {100, static_cast<std::uint32_t>(2 * MiB + 5)},   // head, a whole block, tail
        {content.size() - 1, 1},                          // the last byte
        {content.size(), 0},                              // nothing at the end
        {2 * MiB, static_cast<std::uint32_t>(MiB)},       // one whole block, aligned
    };
    for (const Case& c : cases) {
        Bytes out(c.length, 0xEE);
        ASSERT_TRUE(cache->ReadAt(c.position, out.data(), c.length)) << c.position;
        EXPECT_TRUE(std::equal(out.begin(), out.end(), content.begin() + static_cast<std::ptrdiff_t>(c.position)))
            << c.position << " " << c.length;
    }
    // One byte is left at that position, so asking for two must fail rather than return a short
    // read.
    Bytes out(2);
    EXPECT_FALSE(cache->ReadAt(content.size() - 1, out.data(), 2)) << "past the end";
}

TEST(BlockCache, SmallReadsOfOneBlockReachTheStreamOnceUntilEvicted) {
    const Bytes content = Quillmar::Testing::RandomBytes(6 * MiB, 2);
    std::vector<std::pair<std::uint64_t, std::uint32_t>> reads;
    const auto cache = WithBlockCache(std::make_unique<MemoryStream>(content, reads));
    std::uint8_t byte = 0;
    // The offsets reach at most 693 bytes into block 1, so the first read loads the block and the
    // other 99 are served from memory. The log shows one read of a full MiB at the block's start,
    // not of a single byte.
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(cache->ReadAt(MiB + 7 * i, &byte, 1));
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0], std::make_pair(MiB, static_cast<std::uint32_t>(MiB)));
    // Four other blocks push the first one out; the last of them stays.
    for (std::uint64_t block : {0, 2, 3, 4}) ASSERT_TRUE(cache->ReadAt(block * MiB + 1, &byte, 1));
    EXPECT_EQ(reads.size(), 5u);
    ASSERT_TRUE(cache->ReadAt(4 * MiB + 2, &byte, 1));
    EXPECT_EQ(reads.size(), 5u);
    ASSERT_TRUE(cache->ReadAt(MiB + 3, &byte, 1));
    EXPECT_EQ(reads.size(), 6u);
    EXPECT_EQ(byte, content[MiB + 3]);
    // Released, the cache reads again.
    cache->ReleaseCache();
    // Block 1 was loaded just before the release, so a cache that kept it would leave the count at
    // 6.
    ASSERT_TRUE(cache->ReadAt(MiB + 4, &byte, 1));
    EXPECT_EQ(reads.size(), 7u);
}

TEST(BlockCache, ArchivesAndLooseFilesOpenedWithTheCacheFlag) {
    Quillmar::Testing::TemporaryFolder folder{"quillmar-kavro-cache"};
    Kvr::Pack::ArchiveSpec spec;
    spec.files = {{"big", Quillmar::Testing::RandomBytes(3 * MiB, 3)},
                  {"small", Quillmar::Testing::RandomBytes(5000, 4)}};
    const std::string archivePath = (folder / "cached.kvr").string();
    Quillmar::Testing::WriteWholeFile(archivePath, Kvr::Pack::Build(spec).Flatten());
    const std::string loosePath = (folder / "loose.bin").string();
    // The loose file has the same content as the archived "big", so one source serves both
    // comparisons.
    Quillmar::Testing::WriteWholeFile(loosePath, spec.files[0].content);

    KvrArchiveHandle archive = 0;
    ASSERT_TRUE(KFileOpenArchive(archivePath.c_str(), 0, kArchiveBlockCache, archive));
    for (const auto& file : spec.files) {
        void* buffer = nullptr;
        std::uint32_t size = 0;
        ASSERT_TRUE(KFileLoadFile(archive, file.name.c_str(), buffer, &size, 0, 0)) << file.name;
        EXPECT_EQ(Bytes(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + size), file.content);
        KFileUnloadFile(buffer);
    }
    KvrFileHandle loose = 0;
    ASSERT_EQ(KFileOpenFileEx(0, loosePath.c_str(), nullptr, kFileLoose | kFileNoArchives | kFileBlockCache, loose), 2);
    Bytes piece(MiB + 3);
    std::uint32_t read = 0;
    // The read covers 0.5 MiB to 1.5 MiB + 3, so it starts inside one block and ends inside the
    // next.
    ASSERT_TRUE(KFileSetPosition(loose, MiB / 2));
    ASSERT_TRUE(KFileReadFile(loose, piece.data(), static_cast<std::uint32_t>(piece.size()), &read));
    EXPECT_EQ(read, piece.size());
    EXPECT_TRUE(std::equal(piece.begin(), piece.end(), spec.files[0].content.begin() + MiB / 2));
    EXPECT_TRUE(KFileCloseFile(loose));
    EXPECT_TRUE(KFileCloseArchive(archive));
}

}  // namespace
}  // namespace Quillmar::Kavro
