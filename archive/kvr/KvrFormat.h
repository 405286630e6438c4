#pragma once
// The bytes of a KVR archive: placement, header, tables and their entries.
// All integers are little-endian. Positions inside an archive count from the
// start of its header. The values this implementation fixes (name hash,
// cipher, keys, bounds) are in Format.md beside this file.

#include <array>
#include <cstdint>
#include <span>

namespace Quillmar::Kvr {

inline constexpr std::uint32_t kArchiveMagic = 0x1A52564B;   // "KVR" 0x1A
inline constexpr std::uint32_t kUserDataMagic = 0x1B52564B;  // "KVR" 0x1B
inline constexpr std::uint64_t kPlacementAlignment = 512;

inline constexpr std::uint32_t kHeaderSizeV0 = 32;
inline constexpr std::uint32_t kHeaderSizeV1 = 44;
inline constexpr std::uint32_t kHeaderSizeV2Long = 68;
inline constexpr std::uint32_t kHeaderSizeV3 = 208;
inline constexpr std::uint32_t kUserDataHeaderSize = 12;

inline constexpr std::uint32_t kEntrySize = 16;
inline constexpr std::uint32_t kHashEmpty = 0xFFFFFFFF;
inline constexpr std::uint32_t kHashDeleted = 0xFFFFFFFE;

// Bounds a reader applies before using a value read from a file.
inline constexpr std::uint16_t kMaxSectorShift = 16;
inline constexpr std::uint32_t kMaxTableEntries = 1u << 24;
inline constexpr std::uint32_t kMaxRawChunkSize = 64u << 20;
inline constexpr std::uint64_t kMaxTableExpansion = 1100;

// Block flags.
inline constexpr std::uint32_t kFlagExists = 0x80000000;
inline constexpr std::uint32_t kFlagDeleteMarker = 0x02000000;
inline constexpr std::uint32_t kFlagSingleUnit = 0x01000000;
inline constexpr std::uint32_t kFlagPatchBits = 0x00F00000;
inline constexpr std::uint32_t kFlagPatchFile = 0x00100000;
inline constexpr std::uint32_t kFlagAdjustedKey = 0x00020000;
inline constexpr std::uint32_t kFlagEncipheredBits = 0x000F0000;
inline constexpr std::uint32_t kFlagEnciphered = 0x00010000;
inline constexpr std::uint32_t kFlagSectoredBits = 0x0000FF00;
inline constexpr std::uint32_t kFlagCompressed = 0x00000200;  // a type byte per sector
inline constexpr std::uint32_t kFlagImploded = 0x00000100;    // DCL imploded sectors, no type byte

// An existing entry is usable when it is sectored or patch-marked, or stored at its full size.
constexpr bool IsUsable(std::uint32_t flags, std::uint64_t storedSize, std::uint64_t fileSize) {
    return (flags & kFlagExists) && ((flags & 0x1FFF00) != 0 || storedSize == fileSize);
}

// Header offsets.
namespace HeaderField {
inline constexpr std::uint32_t kMagic = 0, kHeaderSize = 4, kArchiveSize32 = 8, kVersion = 12, kSectorShift = 14,
                               kHashPositionLow = 16, kBlockPositionLow = 20, kHashCount = 24, kBlockCount = 28,
                               kExtendedPosition = 32, kHashPositionHigh = 40, kBlockPositionHigh = 42,
                               kArchiveSize64 = 44, kNewerBlockPosition = 52, kNewerHashPosition = 60,
                               kHashStoredSize = 68, kBlockStoredSize = 76, kExtendedStoredSize = 84,
                               kNewerHashStoredSize = 92, kNewerBlockStoredSize = 100, kRawChunkSize = 108,
                               kBlockTableDigest = 112, kHashTableDigest = 128, kExtendedTableDigest = 144,
                               kNewerBlockTableDigest = 160, kNewerHashTableDigest = 176, kHeaderDigest = 192;
}

using Digest = std::array<std::uint8_t, 16>;

// The header in its normalised 208-byte form.
struct ArchiveHeader {
    std::uint32_t headerSize = 0;
    std::uint32_t archiveSize32 = 0;
    std::uint16_t version = 0;
    std::uint16_t sectorShift = 0;
    std::uint64_t hashPosition = 0;
    std::uint64_t blockPosition = 0;
    std::uint32_t hashCount = 0;
    std::uint32_t blockCount = 0;
    std::uint64_t extendedPosition = 0;
    std::uint64_t archiveSize = 0;
    std::uint64_t newerBlockPosition = 0;
    std::uint64_t newerHashPosition = 0;
    std::uint64_t hashStoredSize = 0;
    std::uint64_t blockStoredSize = 0;
    std::uint64_t extendedStoredSize = 0;
    std::uint64_t newerHashStoredSize = 0;
    std::uint64_t newerBlockStoredSize = 0;
    std::uint32_t rawChunkSize = 0;
    Digest blockTableDigest{};
    Digest hashTableDigest{};
    Digest extendedTableDigest{};
    Digest newerBlockTableDigest{};
    Digest newerHashTableDigest{};
    Digest headerDigest{};

    std::uint32_t SectorSize() const { return 512u << sectorShift; }
};

enum class HeaderError {
    kNone,
    kTooShort,
    kBadMagic,
    kSizeForVersion,
    kDigest,
    kSectorShift,
    kHashCount,
    kBlockCount,
    kRawChunkSize,
    kHashPosition,      // validation rule 1
    kBlockPosition,     // rule 2
    kExtendedPosition,  // rule 3
    kArchiveSize,       // rule 4
    kTableSizes,        // a table's stored size disagrees or leaves the stream
};

// Reads, normalises and validates the header at the start of bytes;
// `available` is the number of stream bytes from the header offset on.
HeaderError ParseArchiveHeader(std::span<const std::uint8_t> bytes, std::uint64_t available, ArchiveHeader& header);

// The header's first headerSize bytes as stored for its version; version 3
// and above get the digest of bytes 0-191 at 192.
std::array<std::uint8_t, kHeaderSizeV3> EncodeArchiveHeader(const ArchiveHeader& header);
void SealHeaderDigest(std::span<std::uint8_t, kHeaderSizeV3> bytes);

struct UserDataHeader {
    std::uint32_t userDataSize = 0;
    std::uint32_t archiveOffset = 0;  // from the start of this header
};
bool ParseUserDataHeader(std::span<const std::uint8_t> bytes, UserDataHeader& header);

struct HashEntry {
    std::uint32_t check1 = 0;
    std::uint32_t check2 = 0;
    std::uint16_t locale = 0;
    std::uint8_t platform = 0;
    std::uint8_t reserved = 0;
    std::uint32_t blockIndex = kHashEmpty;
};

struct BlockEntry {
    std::uint32_t position = 0;
    std::uint32_t storedSize = 0;
    std::uint32_t fileSize = 0;
    std::uint32_t flags = 0;
};

// A block as the reader keeps it, built from the tables and "(attributes)".
struct KvrBlock {
    std::uint64_t position = 0;
    std::uint64_t storedSize = 0;
    std::uint64_t fileSize = 0;
    std::uint32_t flags = 0;
    std::uint64_t fileTime = 0;  // FILETIME units
    std::uint32_t crc32 = 0;
    Digest md5{};  // all zero: not recorded, anything passes
    std::uint8_t verified = 0;
    std::uint8_t delta = 0;
};

// Little-endian access.
inline std::uint16_t Read16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
inline std::uint32_t Read32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
inline std::uint64_t Read64(const std::uint8_t* p) { return Read32(p) | std::uint64_t(Read32(p + 4)) << 32; }
inline void Write16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void Write32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void Write64(std::uint8_t* p, std::uint64_t v) {
    Write32(p, static_cast<std::uint32_t>(v));
    Write32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

}  // namespace Quillmar::Kvr
