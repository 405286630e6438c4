#pragma once
// How a file's bytes are stored: sectors and the sector table, per-sector
// checksums, and the MD5 digests of raw chunks.

#include <cstdint>
#include <span>
#include <vector>

#include "archive/kvr/KvrFormat.h"

namespace Quillmar::Kvr {

// Sectors of a sectored file: 0 for an empty file, 1 for a single unit.
std::uint64_t SectorCount(std::uint64_t fileSize, std::uint32_t sectorSize, bool singleUnit);
// Real length of sector `index`.
std::uint32_t SectorLength(std::uint64_t fileSize, std::uint32_t sectorSize, std::uint64_t index);

struct SectorTable {
    std::vector<std::uint32_t> offsets;  // n + 1 boundaries from the file position
    bool hasChecksums = false;
    std::uint32_t checksumEnd = 0;  // end of the checksum table, which starts at offsets[n]
};

enum class SectorTableError {
    kNone,
    kTooShort,
    kStart,
    kNotIncreasing,
    kPastStoredSize,
    kSectorTooLong,
    kChecksumTable
};

// The bytes to read (and decipher) for the table of n sectors: n + 2 words,
// or fewer when the stored data is shorter.
std::uint64_t SectorTableReadSize(std::uint64_t n, std::uint64_t storedSize);
// Checks and decodes a deciphered sector table.
SectorTableError ParseSectorTable(std::span<const std::uint8_t> bytes, std::uint64_t n, std::uint64_t fileSize,
                                  std::uint32_t sectorSize, std::uint64_t storedSize, SectorTable& table);

// Adler-32 started at 0; a result of 0 is stored as 0xFFFFFFFF.
std::uint32_t SectorChecksum(std::span<const std::uint8_t> stored);
// A stored 0 checks nothing.
inline bool ChecksumMatches(std::uint32_t recorded, std::span<const std::uint8_t> stored) {
    return recorded == 0 || recorded == SectorChecksum(stored);
}
// The n checksums from their stored table: raw at 4 n bytes, compressed when shorter.
bool DecodeChecksumTable(std::span<const std::uint8_t> stored, std::uint64_t n, std::vector<std::uint32_t>& sums);

enum class SectorError { kNone, kChecksum, kDecode };

// Decodes one sector in place. Its stored bytes sit at the end of the
// output area (output + realLength - storedLength); they are deciphered
// when key is given, checked against the checksum, then expanded to exactly
// realLength bytes: raw when as long as that, else by their type byte
// (flag 0x200) or as DCL implode (flag 0x100 alone).
SectorError DecodeSectorInPlace(std::uint8_t* output, std::uint32_t realLength, std::uint32_t storedLength,
                                std::uint32_t flags, const std::uint32_t* key, std::uint32_t checksum);

// MD5 chunks: the data they cover (stored size, or the file size when
// nothing is stored) and their count. False for a chunk size of 0.
bool ChunkLayout(std::uint64_t storedSize, std::uint64_t fileSize, std::uint32_t chunkSize, std::uint64_t& dataSize,
                 std::uint64_t& chunkCount);

// Whether a block's stored data, and its chunk digests when chunkSize > 0,
// lie inside an archive of archiveSize bytes.
bool BlockInsideArchive(const KvrBlock& block, std::uint64_t archiveSize, std::uint32_t chunkSize);

}  // namespace Quillmar::Kvr
