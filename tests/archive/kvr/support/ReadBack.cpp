/*
 * Opens an archive out of a random-access byte source and reads files back for the tests,
 * reporting the first failing step as text and success as an empty string. A Source pairs a size
 * with a read callback, over memory or over a file. Open must succeed first, since it fills the
 * OpenArchive whose header, hash table and blocks ReadNamed and CheckChunks work from. Both find a
 * block by name and add the archive's offset to its position. ReadNamed checks sector checksums
 * but not chunk digests, which are compared in CheckChunks.
 */
#include "tests/archive/kvr/support/ReadBack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "archive/kvr/KvrCipher.h"
#include "archive/kvr/KvrLayout.h"
#include "archive/kvr/KvrTables.h"
#include "core/hash/MD5.h"

namespace Quillmar::Kvr::Testing {

namespace {

// Testing the offset first keeps the subtraction from wrapping, and comparing lengths instead of
// adding them avoids overflow near the top of 64 bits. A zero length succeeds without calling the
// source.
bool ReadSpan(const Source& source, std::uint64_t offset, std::uint64_t length, Bytes& bytes) {
    if (offset > source.size || length > source.size - offset) return false;
    bytes.resize(length);
    return length == 0 || source.read(offset, bytes.data(), length);
}

// Returns a pointer into archive.blocks, so it lives only as long as that vector is unchanged;
// null means the name has no entry. The at() throws if the entry's block index lies beyond the
// table.
const KvrBlock* Find(const OpenArchive& archive, std::string_view name, std::uint16_t locale, std::uint8_t platform) {
    const std::int64_t index = LookupName(archive.hashTable, name, locale, platform);
    if (index < 0) return nullptr;
    return &archive.blocks.at(archive.hashTable[index].blockIndex);
}

}  // namespace

Source FromBytes(const Bytes& bytes) {
    // The bytes are copied into shared ownership, so the source outlives the caller's buffer and
    // copies of it stay cheap. The callback checks no range itself; ReadSpan does that before
    // calling it.
    auto shared = std::make_shared<Bytes>(bytes);
    return {bytes.size(), [shared](std::uint64_t offset, std::uint8_t* destination, std::size_t length) {
                std::memcpy(destination, shared->data() + offset, length);
                return true;
            }};
}

Source FromFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    // A source that failed to open has size 0 and no read function. ReadSpan never reaches the
    // missing function, because it refuses a nonzero length and skips the call for a zero one.
    if (fd < 0 || ::fstat(fd, &status) != 0) return {};
    auto descriptor = std::shared_ptr<int>(new int(fd), [](int* p) {
        ::close(*p);
        delete p;
    });
    return {static_cast<std::uint64_t>(status.st_size),
            [descriptor](std::uint64_t offset, std::uint8_t* destination, std::size_t length) {
                // pread takes its own offset, so copies that share the descriptor do not disturb
                // each other's position. A short read counts as a failure.
                return ::pread(*descriptor, destination, length, static_cast<off_t>(offset)) ==
                       static_cast<ssize_t>(length);
            }};
}

std::string Open(const Source& source, std::uint64_t offset, OpenArchive& archive) {
    Bytes head;
    // The length is cut to what the source still holds, so that an archive shorter than the
    // largest header can still be tried. With an offset past the end the subtraction wraps, but
    // ReadSpan refuses on the offset first.
    if (!ReadSpan(source, offset, std::min<std::uint64_t>(kHeaderSizeV3, source.size - offset), head))
        return "header unreadable";
    archive.offset = offset;
    if (const HeaderError e = ParseArchiveHeader(head, source.size - offset, archive.header); e != HeaderError::kNone)
        return "header error " + std::to_string(static_cast<int>(e));
    const ArchiveHeader& h = archive.header;

    Bytes stored;
    if (!ReadSpan(source, offset + h.hashPosition, h.hashStoredSize, stored)) return "hash table unreadable";
    // Digests are compared only when the header has a chunk size, and over the bytes as stored, so
    // this has to come before decoding.
    if (h.rawChunkSize > 0 && !TableDigestMatches(stored, h.hashTableDigest)) return "hash table digest";
    if (DecodeHashTable(stored, h.hashCount, h.blockCount, archive.hashTable, archive.hashCompressed) !=
        TableError::kNone)
        return "hash table";
    if (!ReadSpan(source, offset + h.blockPosition, h.blockStoredSize, stored)) return "block table unreadable";
    if (h.rawChunkSize > 0 && !TableDigestMatches(stored, h.blockTableDigest)) return "block table digest";
    std::vector<BlockEntry> entries;
    if (DecodeBlockTable(stored, h.blockCount, entries, archive.blockCompressed) != TableError::kNone)
        return "block table";
    std::vector<std::uint16_t> high;
    // Without an extended table the vector stays empty and BuildBlocks works from the block
    // entries alone.
    if (h.extendedPosition != 0) {
        if (!ReadSpan(source, offset + h.extendedPosition, h.extendedStoredSize, stored)) return "extended unreadable";
        if (DecodeExtendedTable(stored, h.blockCount, high) != TableError::kNone) return "extended table";
    }
    archive.blocks = BuildBlocks(entries, high);
    return {};
}

std::string ReadNamed(const Source& source, const OpenArchive& archive, std::string_view name, Bytes& content,
                      std::uint16_t locale, std::uint8_t platform) {
    const KvrBlock* block = Find(archive, name, locale, platform);
    if (block == nullptr) return "not found";
    // Markers are tested before usability so that a deleted name gets its own answer and not the
    // general one.
    if (block->flags & kFlagDeleteMarker) return "deleted";
    if (!IsUsable(block->flags, block->storedSize, block->fileSize)) return "not usable";
    if (!BlockInsideArchive(*block, archive.header.archiveSize, archive.header.rawChunkSize)) return "outside";
    const std::uint64_t at = archive.offset + block->position;
    const std::uint32_t flags = block->flags;

    if ((flags & kFlagSectoredBits) == 0) {
        if (block->storedSize != block->fileSize) return "unsectored size";
        return ReadSpan(source, at, block->fileSize, content) ? "" : "unreadable";
    }
    // The buffer gets its full size up front because sectors are decoded in place inside it. An
    // empty file ends here, before any sector table would be read.
    content.assign(block->fileSize, 0);
    if (block->fileSize == 0) return {};
    const std::uint32_t sectorSize = archive.header.SectorSize();
    const bool single = flags & kFlagSingleUnit;
    const std::uint64_t n = SectorCount(block->fileSize, sectorSize, single);
    // The key takes the position relative to the archive, not the absolute one in at, so the same
    // archive reads back behind a prefix of any length.
    const std::uint32_t key = FileKey(name, flags, block->position, block->fileSize);
    const std::uint32_t* keyPointer = (flags & kFlagEncipheredBits) ? &key : nullptr;
    Bytes stored;

    if (single) {
        if (block->storedSize > block->fileSize || !ReadSpan(source, at, block->storedSize, stored))
            return "unreadable";
        // The stored bytes go to the tail of the output and are decoded towards its front. With
        // 1000 stored bytes for a file of 4096 they are copied to 3096 through 4095.
        std::memcpy(content.data() + content.size() - stored.size(), stored.data(), stored.size());
        const std::uint32_t sectorKey = SectorKey(key, 0);
        return DecodeSectorInPlace(content.data(), static_cast<std::uint32_t>(block->fileSize),
                                   static_cast<std::uint32_t>(stored.size()), flags, keyPointer ? &sectorKey : nullptr,
                                   0) == SectorError::kNone
                   ? ""
                   : "single unit";
    }

    Bytes tableBytes;
    if (!ReadSpan(source, at, SectorTableReadSize(n, block->storedSize), tableBytes)) return "sector table unreadable";
    // The sector table is enciphered under a key of its own, derived from the file key, and must
    // be deciphered before it is parsed.
    if (keyPointer) CipherWords(tableBytes, SectorTableKey(key));
    SectorTable table;
    if (const SectorTableError e =
            ParseSectorTable(tableBytes, n, block->fileSize, sectorSize, block->storedSize, table);
        e != SectorTableError::kNone)
        return "sector table " + std::to_string(static_cast<int>(e));
    // Without a checksum table each sector is decoded with a sum of 0, the same value the single
    // unit passes.
    std::vector<std::uint32_t> sums(n, 0);
    if (table.hasChecksums) {
        // The table has n + 1 offsets. The last one is the end of the sector data and so the start
        // of the checksum table.
        if (!ReadSpan(source, at + table.offsets[n], table.checksumEnd - table.offsets[n], stored) ||
            !DecodeChecksumTable(stored, n, sums))
            return "checksum table";
    }
    // A file of 10000 bytes with 4096-byte sectors has three of them, and the last holds 10000 -
    // 8192 = 1808 bytes. Each sector is placed at the tail of its own area, and its index goes
    // into its key.
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint32_t real = SectorLength(block->fileSize, sectorSize, i);
        const std::uint32_t length = table.offsets[i + 1] - table.offsets[i];
        std::uint8_t* area = content.data() + i * sectorSize;
        if (!ReadSpan(source, at + table.offsets[i], length, stored)) return "sector unreadable";
        std::memcpy(area + real - length, stored.data(), length);
        const std::uint32_t sectorKey = SectorKey(key, static_cast<std::uint32_t>(i));
        const SectorError e =
            DecodeSectorInPlace(area, real, length, flags, keyPointer ? &sectorKey : nullptr, sums[i]);
        if (e == SectorError::kChecksum) return "checksum of sector " + std::to_string(i);
        if (e != SectorError::kNone) return "sector " + std::to_string(i);
    }
    return {};
}

std::string CheckChunks(const Source& source, const OpenArchive& archive, std::string_view name) {
    const KvrBlock* block = Find(archive, name, 0, 0);
    if (block == nullptr) return "not found";
    std::uint64_t dataSize, chunks;
    if (!ChunkLayout(block->storedSize, block->fileSize, archive.header.rawChunkSize, dataSize, chunks))
        return "no chunks";
    if (!BlockInsideArchive(*block, archive.header.archiveSize, archive.header.rawChunkSize)) return "outside";
    Bytes data, digests;
    const std::uint64_t at = archive.offset + block->position;
    if (!ReadSpan(source, at, dataSize, data) || !ReadSpan(source, at + dataSize, 16 * chunks, digests))
        return "unreadable";
    const std::uint32_t c = archive.header.rawChunkSize;
    for (std::uint64_t i = 0; i < chunks; ++i) {
        Digest expected, actual;
        std::memcpy(expected.data(), digests.data() + 16 * i, 16);
        if (expected == Digest{}) continue;
        // The last chunk may be short: 2500 bytes in chunks of 1000 leave 500 for chunk 2.
        MD5::HashBuffer(actual, data.data() + i * c, std::min<std::uint64_t>(c, dataSize - i * c));
        if (actual != expected) return "chunk " + std::to_string(i);
    }
    return {};
}

}  // namespace Quillmar::Kvr::Testing
