// Archives put together byte by byte here, without our writer, so that a
// mistake the writer and the reader share still shows. Only the hash and
// cipher primitives, pinned by their own known answers, are used to build them.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>

#include "archive/kvr/KvrCipher.h"
#include "archive/kvr/KvrFormat.h"
#include "archive/kvr/KvrLayout.h"
#include "core/hash/MD5.h"
#include "tests/archive/kvr/support/ReadBack.h"

namespace Quillmar::Kvr {
namespace {

using Bytes = std::vector<std::uint8_t>;

void Put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    if (bytes.size() < at + 4) bytes.resize(at + 4);
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
void Put16(Bytes& bytes, std::size_t at, std::uint16_t value) {
    bytes[at] = static_cast<std::uint8_t>(value);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// A version 1 archive of 44 header bytes with two files and a hash table of four:
//   0    header
//   44   "hello.txt", unsectored, 11 bytes
//   55   "data\sector.bin", 700 bytes in 512-byte sectors, raw, with a raw checksum table
//   ...  hash table (64 bytes, enciphered), block table (32 bytes, enciphered)
struct Fixture {
    Bytes bytes;
    std::uint32_t hashPosition, blockPosition;
    Bytes second;
};

Fixture Build() {
    Fixture f;
    Bytes& b = f.bytes;
    b.assign(44, 0);
    const std::string hello = "hello world";
    b.insert(b.end(), hello.begin(), hello.end());

    // Sector table: n = 2, entry 0 = 16 (n + 2 words: a checksum table follows).
    f.second.resize(700);
    for (std::size_t i = 0; i < 700; ++i) f.second[i] = static_cast<std::uint8_t>(i * 7);
    const std::uint32_t filePosition = 55;
    Bytes file;
    Put32(file, 0, 16);
    Put32(file, 4, 16 + 512);
    Put32(file, 8, 16 + 700);
    Put32(file, 12, 16 + 700 + 8);
    file.insert(file.end(), f.second.begin(), f.second.end());
    // Adler-32 from a start value of 0, one per sector.
    Put32(file, 16 + 700, static_cast<std::uint32_t>(adler32(0, f.second.data(), 512)));
    Put32(file, 16 + 704, static_cast<std::uint32_t>(adler32(0, f.second.data() + 512, 188)));
    b.insert(b.end(), file.begin(), file.end());

    f.hashPosition = static_cast<std::uint32_t>(b.size());
    Bytes hash(64, 0xFF);
    const auto place = [&hash](const char* name, std::uint32_t block) {
        std::uint32_t slot = KvrNameHash(name, HashType::kTableIndex) & 3;
        while (hash[16 * slot + 12] != 0xFF || hash[16 * slot + 15] != 0xFF) slot = (slot + 1) & 3;
        Put32(hash, 16 * slot, KvrNameHash(name, HashType::kCheck1));
        Put32(hash, 16 * slot + 4, KvrNameHash(name, HashType::kCheck2));
        Put32(hash, 16 * slot + 8, 0);
        Put32(hash, 16 * slot + 12, block);
    };
    place("hello.txt", 0);
    place("data\\sector.bin", 1);
    CipherWords(hash, KvrNameHash("(hash table)", HashType::kKey));
    b.insert(b.end(), hash.begin(), hash.end());

    f.blockPosition = static_cast<std::uint32_t>(b.size());
    Bytes blocks(32, 0);
    Put32(blocks, 0, 44);
    Put32(blocks, 4, 11);
    Put32(blocks, 8, 11);
    Put32(blocks, 12, 0x80000000);
    Put32(blocks, 16, filePosition);
    Put32(blocks, 20, static_cast<std::uint32_t>(file.size()));
    Put32(blocks, 24, 700);
    Put32(blocks, 28, 0x80000200);
    CipherWords(blocks, KvrNameHash("(block table)", HashType::kKey));
    b.insert(b.end(), blocks.begin(), blocks.end());

    Put32(b, 0, 0x1A52564B);
    Put32(b, 4, 44);
    Put32(b, 8, static_cast<std::uint32_t>(b.size()));
    Put16(b, 12, 1);
    Put16(b, 14, 0);  // 512-byte sectors
    Put32(b, 16, f.hashPosition);
    Put32(b, 20, f.blockPosition);
    Put32(b, 24, 4);
    Put32(b, 28, 2);
    return f;
}

TEST(HandAssembled, VersionOneArchiveReadsBack) {
    const Fixture f = Build();
    const auto source = Testing::FromBytes(f.bytes);
    Testing::OpenArchive archive;
    ASSERT_EQ(Testing::Open(source, 0, archive), "");
    EXPECT_EQ(archive.header.archiveSize, f.bytes.size());
    EXPECT_EQ(archive.header.hashStoredSize, 64u);
    EXPECT_EQ(archive.header.SectorSize(), 512u);
    EXPECT_EQ(archive.blocks[1].position, 55u);

    Bytes content;
    ASSERT_EQ(Testing::ReadNamed(source, archive, "HELLO.TXT", content), "");
    EXPECT_EQ(std::string(content.begin(), content.end()), "hello world");
    ASSERT_EQ(Testing::ReadNamed(source, archive, "data/sector.bin", content), "");
    EXPECT_EQ(content, f.second);
    EXPECT_EQ(Testing::ReadNamed(source, archive, "missing", content), "not found");
}

TEST(HandAssembled, ChecksumsAndSectorTablesAreChecked) {
    {
        Fixture f = Build();
        f.bytes[55 + 16 + 600] ^= 0x01;  // a byte of the second sector
        const auto source = Testing::FromBytes(f.bytes);
        Testing::OpenArchive archive;
        ASSERT_EQ(Testing::Open(source, 0, archive), "");
        Bytes content;
        EXPECT_EQ(Testing::ReadNamed(source, archive, "data\\sector.bin", content), "checksum of sector 1");
    }
    {
        Fixture f = Build();
        Put32(f.bytes, 55 + 4, 16 + 513);  // the first sector stored longer than 512 bytes
        const auto source = Testing::FromBytes(f.bytes);
        Testing::OpenArchive archive;
        ASSERT_EQ(Testing::Open(source, 0, archive), "");
        Bytes content;
        EXPECT_EQ(Testing::ReadNamed(source, archive, "data\\sector.bin", content),
                  "sector table " + std::to_string(static_cast<int>(SectorTableError::kSectorTooLong)));
    }
}

TEST(HandAssembled, VersionThreeHeaderWithItsDigest) {
    Fixture f = Build();
    // Move everything 164 bytes on to make room for a 208-byte header.
    Bytes v3(208, 0);
    v3.insert(v3.end(), f.bytes.begin() + 44, f.bytes.end());
    const std::uint32_t shift = 208 - 44;
    const std::uint64_t size = v3.size();
    Put32(v3, 0, 0x1A52564B);
    Put32(v3, 4, 208);
    Put32(v3, 8, static_cast<std::uint32_t>(size));
    Put16(v3, 12, 3);
    Put32(v3, 16, f.hashPosition + shift);
    Put32(v3, 20, f.blockPosition + shift);
    Put32(v3, 24, 4);
    Put32(v3, 28, 2);
    Put32(v3, 44, static_cast<std::uint32_t>(size));
    Put32(v3, 68, 64);
    Put32(v3, 76, 32);
    std::uint8_t digest[16];
    MD5::HashBuffer(digest, v3.data(), 192);
    std::memcpy(v3.data() + 192, digest, 16);

    ArchiveHeader header;
    ASSERT_EQ(ParseArchiveHeader(v3, v3.size(), header), HeaderError::kNone);
    EXPECT_EQ(header.hashPosition, f.hashPosition + shift);
    EXPECT_EQ(header.archiveSize, size);
    v3[50] ^= 1;
    EXPECT_EQ(ParseArchiveHeader(v3, v3.size(), header), HeaderError::kDigest);
}

}  // namespace
}  // namespace Quillmar::Kvr
