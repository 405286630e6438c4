/*
 * Turns the stored header of an archive into an ArchiveHeader and back. Parsing checks the magic,
 * the header size for the version and the digest before it reads the fields, then bounds the
 * counts, derives the archive size where the version does not carry it, and checks table positions
 * and sizes last. That order matters, because the later sums and subtractions rely on the earlier
 * bounds. The caller's header is assigned only when everything has passed. Encoding chooses the
 * fields by headerSize alone and validates nothing.
 */
#include <algorithm>
#include <cstring>

#include "archive/kvr/KvrFormat.h"
#include "core/hash/MD5.h"

namespace Quillmar::Kvr {

namespace {

namespace F = HeaderField;

Digest DigestAt(const std::uint8_t* p) {
    Digest digest;
    std::memcpy(digest.data(), p, digest.size());
    return digest;
}

// size is 32, 44 or 208 here, and fields past it keep their zero defaults. ParseArchiveHeader
// fills in the archive size for the shorter forms afterwards.
void ReadFields(const std::uint8_t* p, std::uint32_t size, ArchiveHeader& h) {
    h.headerSize = Read32(p + F::kHeaderSize);
    h.archiveSize32 = Read32(p + F::kArchiveSize32);
    h.version = Read16(p + F::kVersion);
    // Only the low five bits count, so a stored 35 reads as 3; the bound on the shift is applied
    // to the masked value.
    h.sectorShift = Read16(p + F::kSectorShift) & 31;
    h.hashPosition = Read32(p + F::kHashPositionLow);
    h.blockPosition = Read32(p + F::kBlockPositionLow);
    h.hashCount = Read32(p + F::kHashCount);
    h.blockCount = Read32(p + F::kBlockCount);
    if (size < kHeaderSizeV1) return;
    h.extendedPosition = Read64(p + F::kExtendedPosition);
    // The high half adds bits 32 to 47: low 0x1000 with high 2 gives 0x200001000.
    h.hashPosition |= std::uint64_t{Read16(p + F::kHashPositionHigh)} << 32;
    h.blockPosition |= std::uint64_t{Read16(p + F::kBlockPositionHigh)} << 32;
    if (size < kHeaderSizeV3) return;
    h.archiveSize = Read64(p + F::kArchiveSize64);
    h.newerBlockPosition = Read64(p + F::kNewerBlockPosition);
    h.newerHashPosition = Read64(p + F::kNewerHashPosition);
    h.hashStoredSize = Read64(p + F::kHashStoredSize);
    h.blockStoredSize = Read64(p + F::kBlockStoredSize);
    h.extendedStoredSize = Read64(p + F::kExtendedStoredSize);
    h.newerHashStoredSize = Read64(p + F::kNewerHashStoredSize);
    h.newerBlockStoredSize = Read64(p + F::kNewerBlockStoredSize);
    h.rawChunkSize = Read32(p + F::kRawChunkSize);
    h.blockTableDigest = DigestAt(p + F::kBlockTableDigest);
    h.hashTableDigest = DigestAt(p + F::kHashTableDigest);
    h.extendedTableDigest = DigestAt(p + F::kExtendedTableDigest);
    h.newerBlockTableDigest = DigestAt(p + F::kNewerBlockTableDigest);
    h.newerHashTableDigest = DigestAt(p + F::kNewerHashTableDigest);
    h.headerDigest = DigestAt(p + F::kHeaderDigest);
}

// The tables must lie in the order hash, block, extended, and each may start no later than the
// full size of the one before allows. With the hash table at 1000 and 16 entries, the block table
// may start from 1000 to 1256. Positions have at most 48 bits and counts are already bounded, so
// the sums cannot wrap.
HeaderError Validate(const ArchiveHeader& h, std::uint64_t available) {
    const std::uint64_t hashSpan = std::uint64_t{kEntrySize} * h.hashCount;
    const std::uint64_t blockSpan = std::uint64_t{kEntrySize} * h.blockCount;
    const std::uint64_t extendedSpan = std::uint64_t{2} * h.blockCount;
    if (h.hashPosition == 0 || h.hashPosition > available) return HeaderError::kHashPosition;
    if (h.blockPosition < h.hashPosition || h.blockPosition > h.hashPosition + hashSpan || h.blockPosition > available)
        return HeaderError::kBlockPosition;
    if ((h.extendedPosition != 0 && h.blockPosition > h.extendedPosition) ||
        h.extendedPosition > h.blockPosition + blockSpan || h.extendedPosition > available ||
        h.extendedPosition + extendedSpan > available)
        return HeaderError::kExtendedPosition;
    // Older versions have a derived size instead; CheckTableSizes holds their block table to the
    // stream.
    if (h.version >= 3 && h.archiveSize > available) return HeaderError::kArchiveSize;
    return HeaderError::kNone;
}

// The stored size of each table from the positions, as a reader finds them;
// version 3 must state the same sizes.
HeaderError CheckTableSizes(ArchiveHeader& h, std::uint64_t available) {
    // A table's stored size is the gap to the next one. Validate has put the positions in order,
    // so this cannot wrap. Tables at 1000 and 1256 with the archive ending at 1416 and no extended
    // table give 256 and 160 bytes.
    const std::uint64_t hashStored = h.blockPosition - h.hashPosition;
    std::uint64_t blockStored;
    if (h.extendedPosition != 0) {
        blockStored = h.extendedPosition - h.blockPosition;
    } else {
        // Validate does not compare archiveSize with blockPosition, so this guards the subtraction
        // below.
        if (h.archiveSize < h.blockPosition) return HeaderError::kTableSizes;
        blockStored = h.archiveSize - h.blockPosition;
    }
    const std::uint64_t extendedStored = h.extendedPosition != 0 ? std::uint64_t{2} * h.blockCount : 0;
    if (h.version >= 3 && (h.hashStoredSize != hashStored || h.blockStoredSize != blockStored ||
                           (h.extendedPosition != 0 && h.extendedStoredSize != extendedStored)))
        return HeaderError::kTableSizes;
    // Stored for every version, so callers find sizes even where the header has none. Without an
    // extended table, whatever size version 3 states for it is replaced by 0.
    h.hashStoredSize = hashStored;
    h.blockStoredSize = blockStored;
    h.extendedStoredSize = extendedStored;
    // A block table may be empty only when there are no blocks, while the hash table may never be.
    if (hashStored == 0 || (h.blockCount > 0 && blockStored == 0) || blockStored > available - h.blockPosition)
        return HeaderError::kTableSizes;
    return HeaderError::kNone;
}

}  // namespace

HeaderError ParseArchiveHeader(std::span<const std::uint8_t> bytes, std::uint64_t available, ArchiveHeader& header) {
    if (bytes.size() < kHeaderSizeV0) return HeaderError::kTooShort;
    const std::uint8_t* p = bytes.data();
    if (Read32(p) != kArchiveMagic) return HeaderError::kBadMagic;
    ArchiveHeader h;
    const std::uint32_t size = Read32(p + F::kHeaderSize);
    const std::uint16_t version = Read16(p + F::kVersion);
    bool asVersion1 = false;
    switch (version) {
    case 0:
        if (size != kHeaderSizeV0) return HeaderError::kSizeForVersion;
        break;
    case 1:
        if (size != kHeaderSizeV1) return HeaderError::kSizeForVersion;
        break;
    case 2:
        if (size != kHeaderSizeV1 && size != kHeaderSizeV2Long) return HeaderError::kSizeForVersion;
        asVersion1 = true;
        break;
    default:
        if (size < kHeaderSizeV3) return HeaderError::kSizeForVersion;
        break;
    }
    // The 68-byte form of version 2 is read only up to byte 44, and a version 3 header longer than
    // 208 only up to byte 208.
    const std::uint32_t used = version >= 3 ? kHeaderSizeV3 : std::min(size, kHeaderSizeV1);
    if (bytes.size() < used || available < used) return HeaderError::kTooShort;
    if (version >= 3) {
        std::uint8_t digest[16];
        // Checked on the raw bytes before the fields are read, so a damaged header is reported as
        // kDigest and not as some later error.
        MD5::HashBuffer(digest, p, F::kHeaderDigest);
        if (std::memcmp(digest, p + F::kHeaderDigest, sizeof digest) != 0) return HeaderError::kDigest;
    }
    ReadFields(p, used, h);
    if (asVersion1) h.version = 2;

    if (h.sectorShift > kMaxSectorShift) return HeaderError::kSectorShift;
    // The count must be a power of two: 1024 & 1023 is 0, but 1000 & 999 is 992 and is refused.
    if (h.hashCount == 0 || h.hashCount > kMaxTableEntries || (h.hashCount & (h.hashCount - 1)) != 0)
        return HeaderError::kHashCount;
    if (h.blockCount > kMaxTableEntries) return HeaderError::kBlockCount;
    if (h.rawChunkSize > kMaxRawChunkSize) return HeaderError::kRawChunkSize;

    if (version < 3) {
        // Versions 0 to 2 carry no sizes of their own past byte 44.
        h.rawChunkSize = 0;
        // The extended table closes the archive, two bytes to a block: at 5000 with 10 blocks the
        // size is 5020.
        if (h.extendedPosition != 0) {
            h.archiveSize = h.extendedPosition + std::uint64_t{2} * h.blockCount;
        } else {
            // The stated size can shorten the block table but not extend it. With the table at
            // 1256 and 10 blocks, a stated 5000 becomes 1416, while 1400 stays.
            h.archiveSize =
                std::min<std::uint64_t>(h.archiveSize32, h.blockPosition + std::uint64_t{kEntrySize} * h.blockCount);
        }
    }
    // Validate must run first, since CheckTableSizes subtracts positions that it has put in order.
    if (const HeaderError error = Validate(h, available); error != HeaderError::kNone) return error;
    if (const HeaderError error = CheckTableSizes(h, available); error != HeaderError::kNone) return error;
    header = h;
    return HeaderError::kNone;
}

// The array is always 208 bytes, with zeros after the fields that headerSize covers.
std::array<std::uint8_t, kHeaderSizeV3> EncodeArchiveHeader(const ArchiveHeader& h) {
    std::array<std::uint8_t, kHeaderSizeV3> bytes{};
    std::uint8_t* p = bytes.data();
    Write32(p + F::kMagic, kArchiveMagic);
    Write32(p + F::kHeaderSize, h.headerSize);
    Write32(p + F::kArchiveSize32, h.archiveSize32);
    Write16(p + F::kVersion, h.version);
    Write16(p + F::kSectorShift, h.sectorShift);
    Write32(p + F::kHashPositionLow, static_cast<std::uint32_t>(h.hashPosition));
    Write32(p + F::kBlockPositionLow, static_cast<std::uint32_t>(h.blockPosition));
    Write32(p + F::kHashCount, h.hashCount);
    Write32(p + F::kBlockCount, h.blockCount);
    // A 32-byte header has no room for the high halves, so its positions keep only their low 32
    // bits.
    if (h.headerSize <= kHeaderSizeV0) return bytes;
    Write64(p + F::kExtendedPosition, h.extendedPosition);
    Write16(p + F::kHashPositionHigh, static_cast<std::uint16_t>(h.hashPosition >> 32));
    Write16(p + F::kBlockPositionHigh, static_cast<std::uint16_t>(h.blockPosition >> 32));
    // A 68-byte header gets just the next three 64-bit fields, which fill bytes 44 to 67.
    if (h.headerSize <= kHeaderSizeV1) return bytes;
    Write64(p + F::kArchiveSize64, h.archiveSize);
    Write64(p + F::kNewerBlockPosition, h.newerBlockPosition);
    Write64(p + F::kNewerHashPosition, h.newerHashPosition);
    if (h.headerSize < kHeaderSizeV3) return bytes;
    Write64(p + F::kHashStoredSize, h.hashStoredSize);
    Write64(p + F::kBlockStoredSize, h.blockStoredSize);
    Write64(p + F::kExtendedStoredSize, h.extendedStoredSize);
    Write64(p + F::kNewerHashStoredSize, h.newerHashStoredSize);
    Write64(p + F::kNewerBlockStoredSize, h.newerBlockStoredSize);
    Write32(p + F::kRawChunkSize, h.rawChunkSize);
    std::memcpy(p + F::kBlockTableDigest, h.blockTableDigest.data(), 16);
    std::memcpy(p + F::kHashTableDigest, h.hashTableDigest.data(), 16);
    std::memcpy(p + F::kExtendedTableDigest, h.extendedTableDigest.data(), 16);
    std::memcpy(p + F::kNewerBlockTableDigest, h.newerBlockTableDigest.data(), 16);
    std::memcpy(p + F::kNewerHashTableDigest, h.newerHashTableDigest.data(), 16);
    // Must come last, as the digest covers the fields written above; h.headerDigest is not used.
    SealHeaderDigest(bytes);
    return bytes;
}

// The digest lies outside the bytes it covers, so sealing again after changing a field is enough
// to renew it.
void SealHeaderDigest(std::span<std::uint8_t, kHeaderSizeV3> bytes) {
    MD5::HashBuffer(std::span<std::uint8_t, 16>(bytes.data() + F::kHeaderDigest, 16), bytes.data(), F::kHeaderDigest);
}

// On failure header is left untouched. The two values are handed over as read, with no bound
// applied.
bool ParseUserDataHeader(std::span<const std::uint8_t> bytes, UserDataHeader& header) {
    if (bytes.size() < kUserDataHeaderSize || Read32(bytes.data()) != kUserDataMagic) return false;
    header.userDataSize = Read32(bytes.data() + 4);
    header.archiveOffset = Read32(bytes.data() + 8);
    return true;
}

}  // namespace Quillmar::Kvr
