/*
 * Works out how a file's content is cut into sectors, and checks and decodes the stored form of
 * those sectors. The steps build on each other: the sector count fixes how much of the offset
 * table to read, the parsed table gives the boundaries of each sector, and those boundaries give
 * the stored length that sector decoding needs. If the table announces checksums, their own table
 * is decoded too and supplies the value each sector is compared with. The functions keep no state
 * between calls.
 */
#include "archive/kvr/KvrLayout.h"

#include <zlib.h>

#include <cstring>

#include "archive/compress/Compress.h"
#include "archive/kvr/KvrCipher.h"

namespace Quillmar::Kvr {

std::uint64_t SectorCount(std::uint64_t fileSize, std::uint32_t sectorSize, bool singleUnit) {
    // Zero is answered first because fileSize - 1 would wrap. Subtracting before dividing rounds
    // up without overflow: with 4096-byte sectors, 4096 bytes give 1 sector and 4097 give 2.
    if (fileSize == 0) return 0;
    if (singleUnit) return 1;
    return (fileSize - 1) / sectorSize + 1;
}

std::uint32_t SectorLength(std::uint64_t fileSize, std::uint32_t sectorSize, std::uint64_t index) {
    const std::uint64_t start = index * sectorSize;
    if (start >= fileSize) return 0;
    const std::uint64_t rest = fileSize - start;
    return rest < sectorSize ? static_cast<std::uint32_t>(rest) : sectorSize;
}

std::uint64_t SectorTableReadSize(std::uint64_t n, std::uint64_t storedSize) {
    const std::uint64_t wanted = 4 * (n + 2);
    return wanted < storedSize ? wanted : storedSize;
}

SectorTableError ParseSectorTable(std::span<const std::uint8_t> bytes, std::uint64_t n, std::uint64_t fileSize,
                                  std::uint32_t sectorSize, std::uint64_t storedSize, SectorTable& table) {
    if (n == 0 || bytes.size() < 4 * (n + 1)) return SectorTableError::kTooShort;
    const std::uint32_t first = Read32(bytes.data());
    // Entry 0 is where the first sector begins: after the table itself.
    if (first < 4 * (n + 1)) return SectorTableError::kStart;
    // The first offset alone tells whether checksums follow. With n = 3 a plain table takes 16
    // bytes, so a first offset of 16 means none, while 20 or more means a fifth word holds the end
    // of the checksum table.
    const bool checksums = first >= 4 * n + 8;
    if (checksums && bytes.size() < 4 * (n + 2)) return SectorTableError::kTooShort;

    SectorTable result;
    const std::uint64_t entries = checksums ? n + 2 : n + 1;
    result.offsets.resize(n + 1);
    std::uint32_t previous = 0;
    for (std::uint64_t i = 0; i < entries; ++i) {
        const std::uint32_t offset = Read32(bytes.data() + 4 * i);
        // Strict growth gives each sector at least one stored byte and keeps the subtraction below
        // from wrapping.
        if (i > 0 && offset <= previous) return SectorTableError::kNotIncreasing;
        if (offset > storedSize) return SectorTableError::kPastStoredSize;
        // Entry i ends sector i - 1. The extra entry at i = n + 1 bounds the checksum table
        // instead, so it is left out here and measured after the loop.
        if (i > 0 && i <= n && offset - previous > SectorLength(fileSize, sectorSize, i - 1))
            return SectorTableError::kSectorTooLong;
        if (i <= n) result.offsets[i] = offset;
        previous = offset;
    }
    if (checksums) {
        result.hasChecksums = true;
        result.checksumEnd = previous;
        if (result.checksumEnd - result.offsets[n] > 4 * n) return SectorTableError::kChecksumTable;
    }
    table = std::move(result);
    return SectorTableError::kNone;
}

std::uint32_t SectorChecksum(std::span<const std::uint8_t> stored) {
    uLong sum = 0;
    const std::uint8_t* data = stored.data();
    for (std::size_t left = stored.size(); left > 0;) {
        // zlib takes the length as a uInt, so longer input is summed in pieces of 1 GiB with the
        // sum carried on.
        const uInt piece = left > 0x40000000u ? 0x40000000u : static_cast<uInt>(left);
        sum = adler32(sum, data, piece);
        data += piece;
        left -= piece;
    }
    return sum == 0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(sum);
}

bool DecodeChecksumTable(std::span<const std::uint8_t> stored, std::uint64_t n, std::vector<std::uint32_t>& sums) {
    const std::uint64_t raw = 4 * n;
    if (stored.empty() || stored.size() > raw) return false;
    std::vector<std::uint8_t> bytes(raw);
    std::size_t length = bytes.size();
    if (!System_KComp::Decompress(bytes.data(), length, stored.data(), stored.size()) || length != raw) return false;
    sums.resize(n);
    for (std::uint64_t i = 0; i < n; ++i) sums[i] = Read32(bytes.data() + 4 * i);
    return true;
}

SectorError DecodeSectorInPlace(std::uint8_t* output, std::uint32_t realLength, std::uint32_t storedLength,
                                std::uint32_t flags, const std::uint32_t* key, std::uint32_t checksum) {
    if (storedLength == 0 || storedLength > realLength) return SectorError::kDecode;
    std::uint8_t* stored = output + (realLength - storedLength);
    // Deciphering comes before the check because the checksum covers the deciphered, still
    // compressed bytes.
    if (key != nullptr) CipherWords({stored, storedLength}, *key);
    if (!ChecksumMatches(checksum, {stored, storedLength})) return SectorError::kChecksum;
    // With equal lengths stored == output, so raw data is already in place.
    if (storedLength == realLength) return SectorError::kNone;

    std::size_t length = realLength;
    bool decoded;
    if (flags & kFlagCompressed) {
        decoded = System_KComp::Decompress(output, length, stored, storedLength);
    } else if (flags & kFlagImploded) {
        // The explode decoder writes forward over its own input, so it reads a copy.
        std::vector<std::uint8_t> copy(stored, stored + storedLength);
        decoded = System_KComp::ImplodeDecompress(output, length, copy.data(), copy.size());
    } else {
        decoded = false;
    }
    return decoded && length == realLength ? SectorError::kNone : SectorError::kDecode;
}

bool ChunkLayout(std::uint64_t storedSize, std::uint64_t fileSize, std::uint32_t chunkSize, std::uint64_t& dataSize,
                 std::uint64_t& chunkCount) {
    if (chunkSize == 0 || chunkSize > kMaxRawChunkSize) return false;
    dataSize = storedSize != 0 ? storedSize : fileSize;
    chunkCount = dataSize / chunkSize + (dataSize % chunkSize != 0 ? 1 : 0);
    return true;
}

bool BlockInsideArchive(const KvrBlock& block, std::uint64_t archiveSize, std::uint32_t chunkSize) {
    std::uint64_t end = block.storedSize;
    if (chunkSize > 0) {
        std::uint64_t dataSize, chunks;
        if (!ChunkLayout(block.storedSize, block.fileSize, chunkSize, dataSize, chunks)) return false;
        end = dataSize + 16 * chunks;
    }
    // The position is compared first so that the subtraction cannot wrap; adding position and end
    // could overflow.
    return block.position <= archiveSize && end <= archiveSize - block.position;
}

}  // namespace Quillmar::Kvr
