#pragma once
// Our writer of whole KVR archives, from a description of the archive and
// its files. It lays out every placement, version, table form, sector form,
// checksum and MD5-chunk option a reader meets, and can override header
// fields or flip chosen bytes afterwards, so that tests (and the skin archive
// behind the program) are made by our own code.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/compress/Compress.h"
#include "archive/kvr/KvrFormat.h"

namespace Quillmar::Kvr::Pack {

using Bytes = std::vector<std::uint8_t>;

enum class Storage {
    kWhole,       // unsectored: the file's bytes as they are
    kSectored,    // a sector table, then compressed sectors
    kSingleUnit,  // one compressed sector as large as the file, no sector table
};
enum class Checksums { kNone, kRaw, kCompressed };

struct FileSpec {
    std::string name;
    Bytes content;
    std::uint16_t locale = 0;
    std::uint8_t platform = 0;
    Storage storage = Storage::kSectored;
    std::vector<System_KComp::Method> methods{{System_KComp::kTypeZlib, 0}};
    bool encipher = false;
    bool adjustKey = false;  // with encipher
    Checksums checksums = Checksums::kNone;
    bool deleteMarker = false;
    bool patchFile = false;
    bool zeroDigests = false;  // chunk digests written as the not-recorded marker
    std::uint64_t fileTime = 0;
    // The MD5 "(attributes)" records when not the content's own (a patch
    // file records the MD5 of its patched content).
    std::optional<Digest> recordedMD5{};
    // When not empty: written as the stored bytes as they are, with these
    // block flags, and content.size() as the file size (for forms the writer
    // cannot produce, such as DCL imploded sectors).
    Bytes stored{};
    std::uint32_t storedFlags = 0;
};

// A header value written over the encoded header (before its digest).
struct FieldOverride {
    std::uint32_t offset;
    std::uint32_t width;  // 1, 2, 4 or 8
    std::uint64_t value;
};

// Bytes XORed after the layout; offsets count from the start of the part.
struct Corruption {
    enum class Part {
        kHeader,
        kHashTable,
        kBlockTable,
        kExtendedTable,
        kSectorTable,
        kSector,
        kChecksumTable,
        kChunkDigests,
        kFileData
    };
    Part part;
    std::size_t file = 0;      // index into the archive's files (the special files come last)
    std::uint64_t offset = 0;  // kSector: offset inside sector `sector`
    std::uint64_t sector = 0;
    std::uint8_t mask = 0xFF;
};

struct ArchiveSpec {
    std::uint16_t version = 3;
    std::uint32_t headerSize = 0;  // 0: the version's own (v2 takes 44 or 68)
    std::uint16_t sectorShift = 3;
    std::uint32_t hashCount = 16;
    bool compressTables = false;
    bool extendedTable = false;
    std::uint32_t rawChunkSize = 0;
    bool listfile = true;
    std::uint32_t attributeFlags = 0;  // 0: no "(attributes)"
    std::vector<FileSpec> files;
    std::vector<std::string> deletedNames;  // hash entries marked deleted, placed first
    std::uint64_t dataGap = 0;              // unwritten bytes between header and files
    Bytes prefix;                           // bytes in front, padded to a multiple of 512
    bool userDataHeader = false;
    Bytes userData;
    std::vector<FieldOverride> overrides;
    std::vector<Corruption> corruptions;
};

struct FileLayout {
    std::string name;
    std::uint32_t blockIndex = 0;
    std::uint64_t position = 0;  // in the archive
    std::uint64_t storedSize = 0;
    std::uint32_t flags = 0;
    std::uint32_t key = 0;
    std::vector<std::uint32_t> sectorOffsets;  // n + 1 boundaries, from the file position
    std::uint64_t checksumTableOffset = 0, checksumTableSize = 0;
    std::uint64_t digestsOffset = 0, digestCount = 0;  // from the file position
};

struct Layout {
    std::uint64_t userDataOffset = 0;  // in the output
    std::uint64_t archiveOffset = 0;   // in the output
    ArchiveHeader header;
    std::vector<FileLayout> files;
};

struct Segment {
    std::uint64_t offset;
    Bytes bytes;
};

struct Image {
    std::vector<Segment> segments;  // in order; gaps between them are zeros (holes in a file)
    std::uint64_t size = 0;
    Layout layout;

    Bytes Flatten() const;
    // Writes the image, leaving the gaps as holes.
    bool WriteFile(const std::string& path) const;
};

// Throws std::invalid_argument for a description that cannot be laid out.
Image Build(const ArchiveSpec& spec);

// One file's stored bytes at a position of the archive (the position enters
// the adjusted cipher key), and where its parts lie.
struct StoredFile {
    Bytes bytes;
    FileLayout layout;
};
// Throws std::invalid_argument when a codec fails.
StoredFile StoreFile(const FileSpec& file, std::uint64_t position, std::uint32_t sectorSize);
// Appends the MD5 digests of the stored bytes' raw chunks (all zero when
// `zero`), as archives with a raw chunk size carry them.
void AppendChunkDigests(StoredFile& file, std::uint32_t chunkSize, std::uint64_t fileSize, bool zero);

}  // namespace Quillmar::Kvr::Pack
