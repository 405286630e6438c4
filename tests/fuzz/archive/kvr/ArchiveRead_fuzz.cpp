// The format readers over hostile archives: header, tables, lookup, sector
// tables, checksum tables, sectors, chunk layout and the special files.
//
// An input whose first byte is odd is taken as a recipe: our writer lays out
// an archive from its option bits and contents, and the rest of the input
// flips bytes of it, so the readers meet well-formed archives with a few
// damaged bytes. An even first byte hands the rest to the readers as it is.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "archive/kvr/KvrCipher.h"
#include "archive/kvr/KvrFormat.h"
#include "archive/kvr/KvrLayout.h"
#include "archive/kvr/KvrSpecialFiles.h"
#include "archive/kvr/KvrTables.h"
#include "archive/kvrpack/KvrPack.h"

namespace {

using namespace Quillmar::Kvr;
using Bytes = std::vector<std::uint8_t>;

// A block's file size comes from the input's own tables, so this bounds the output buffer that
// ReadBlock allocates from it.
constexpr std::uint64_t kMaxFileSize = 1 << 20;

Bytes Recipe(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return {};
    const std::uint8_t options = data[0], more = data[1];
    // The third byte counts content in units of 64, cut to what is there: 3 gives 192 bytes, and
    // what follows them becomes damage.
    const std::size_t contentSize = std::min<std::size_t>(size - 4, data[2] * 64u);
    Pack::ArchiveSpec spec;
    // Bit 1 gives version 3 whatever bit 2 says; without it bit 2 chooses between 0 and 1, so
    // version 2 is not built.
    spec.version = options & 0x2 ? 3 : (options >> 2) & 1;
    spec.sectorShift = 0;
    spec.compressTables = options & 0x8;
    spec.extendedTable = spec.version > 0 && (options & 0x10);
    spec.rawChunkSize = options & 0x20 ? 300 : 0;
    spec.attributeFlags = options & 0x40 ? 15 : 0;
    Bytes content(data + 4, data + 4 + contentSize);
    for (int i = 0; i < 3; ++i) {
        Pack::FileSpec file{"f" + std::to_string(i), content};
        // The shifted value is not masked, so the higher bits count too: 0x24 gives 36 % 3 = 0, 9
        // % 3 = 0 and 2 % 3 = 2.
        file.storage = static_cast<Pack::Storage>((more >> (2 * i)) % 3);
        file.encipher = more & 0x40;
        file.adjustKey = more & 0x80;
        // Adding the index gives the three files three different checksum settings in every
        // archive.
        file.checksums = static_cast<Pack::Checksums>((more + i) % 3);
        file.methods = {{static_cast<std::uint8_t>(i == 0 ? 0x02 : i == 1 ? 0x20 : 0x12), 0}};
        spec.files.push_back(file);
    }
    Bytes archive = Pack::Build(spec).Flatten();
    // The rest of the input: (position, mask) pairs.
    for (std::size_t i = 4 + contentSize; i + 2 < size; i += 3) {
        // Low byte first, wrapped to the archive's length: in 1000 bytes, 0x10 0x04 means 1040 %
        // 1000 = 40. The third byte is the mask, and a zero mask changes nothing.
        const std::size_t at = (data[i] | data[i + 1] << 8) % archive.size();
        archive[at] ^= data[i + 2];
    }
    return archive;
}

bool Slice(const Bytes& archive, std::uint64_t offset, std::uint64_t length, Bytes& out) {
    // Subtracting keeps the test from wrapping, as offset + length could with hostile 64-bit
    // values. Of 100 bytes, offset 90 with length 20 fails because only 10 are left. On failure
    // `out` keeps its old content.
    if (offset > archive.size() || length > archive.size() - offset) return false;
    out.assign(archive.begin() + static_cast<long>(offset), archive.begin() + static_cast<long>(offset + length));
    return true;
}

// Decodes one file, as a single unit or sector by sector, and gives up quietly at the first range
// or table that does not hold. The name matters beyond the lookup, since the key is derived from
// it.
void ReadBlock(const Bytes& archive, const ArchiveHeader& header, const KvrBlock& block, const char* name) {
    if (!BlockInsideArchive(block, header.archiveSize, header.rawChunkSize) || block.fileSize > kMaxFileSize) return;
    if ((block.flags & kFlagSectoredBits) == 0 || block.fileSize == 0) return;
    const std::uint32_t sectorSize = header.SectorSize();
    const bool single = block.flags & kFlagSingleUnit;
    const std::uint64_t n = SectorCount(block.fileSize, sectorSize, single);
    const std::uint32_t key = FileKey(name, block.flags, block.position, block.fileSize);
    const std::uint32_t* keyPointer = (block.flags & kFlagEncipheredBits) ? &key : nullptr;
    Bytes output(block.fileSize), stored;
    if (single) {
        // A stored size above the file size has to be refused here, or the copy below would start
        // before the output buffer.
        if (block.storedSize > block.fileSize || !Slice(archive, block.position, block.storedSize, stored)) return;
        // Stored bytes go to the end of the buffer and are decoded towards its front: 600 stored
        // bytes of a 1000-byte file start at 400.
        if (!stored.empty()) std::memcpy(output.data() + output.size() - stored.size(), stored.data(), stored.size());
        DecodeSectorInPlace(output.data(), static_cast<std::uint32_t>(block.fileSize),
                            static_cast<std::uint32_t>(stored.size()), block.flags, keyPointer, 0);
        return;
    }
    Bytes tableBytes;
    if (!Slice(archive, block.position, SectorTableReadSize(n, block.storedSize), tableBytes)) return;
    // The sector table has a key of its own, derived from the file's, and must be deciphered
    // before it is parsed.
    if (keyPointer) CipherWords(tableBytes, SectorTableKey(key));
    SectorTable table;
    if (ParseSectorTable(tableBytes, n, block.fileSize, sectorSize, block.storedSize, table) != SectorTableError::kNone)
        return;
    // The sums stay zero when the table has none or their range lies outside the archive; the
    // sectors are still decoded.
    std::vector<std::uint32_t> sums(n, 0);
    if (table.hasChecksums &&
        Slice(archive, block.position + table.offsets[n], table.checksumEnd - table.offsets[n], stored))
        DecodeChecksumTable(stored, n, sums);
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint32_t real = SectorLength(block.fileSize, sectorSize, i);
        const std::uint32_t length = table.offsets[i + 1] - table.offsets[i];
        if (!Slice(archive, block.position + table.offsets[i], length, stored)) return;
        std::uint8_t* area = output.data() + i * sectorSize;
        // The copy needs length to be at most real, or it would start before this sector's area.
        // ParseSectorTable, which is given both sizes, is the only gate before it.
        if (length != 0) std::memcpy(area + real - length, stored.data(), length);
        const std::uint32_t sectorKey = SectorKey(key, static_cast<std::uint32_t>(i));
        DecodeSectorInPlace(area, real, length, block.flags, keyPointer ? &sectorKey : nullptr, sums[i]);
    }
    // Only sectored list files get here, because single units returned above.
    if (std::string(name) == kListfileName) ParseListfile(std::string(output.begin(), output.end()));
}

}  // namespace

// Goes through the archive in the order its parts depend on each other: header, hash table, block
// table, extended table, then the files by name. A failure in the header or a table ends the
// input, while a file that cannot be read only ends that file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The leading byte is dropped in both forms, so Recipe finds its option bits in the input's
    // second byte.
    const Bytes archive = (data[0] & 1) ? Recipe(data + 1, size - 1) : Bytes(data + 1, data + size);
    ArchiveHeader header;
    if (ParseArchiveHeader(archive, archive.size(), header) != HeaderError::kNone) return 0;

    Bytes stored;
    std::vector<HashEntry> hashTable;
    std::vector<BlockEntry> entries;
    std::vector<std::uint16_t> high;
    bool compressed;
    if (!Slice(archive, header.hashPosition, header.hashStoredSize, stored) ||
        DecodeHashTable(stored, header.hashCount, header.blockCount, hashTable, compressed) != TableError::kNone)
        return 0;
    if (!Slice(archive, header.blockPosition, header.blockStoredSize, stored) ||
        DecodeBlockTable(stored, header.blockCount, entries, compressed) != TableError::kNone)
        return 0;
    // Position zero means there is no extended table, and `high` then reaches BuildBlocks empty.
    if (header.extendedPosition != 0 && (!Slice(archive, header.extendedPosition, header.extendedStoredSize, stored) ||
                                         DecodeExtendedTable(stored, header.blockCount, high) != TableError::kNone))
        return 0;
    const std::vector<KvrBlock> blocks = BuildBlocks(entries, high);
    for (const char* name : {"f0", "f1", "f2", kListfileName, kAttributesName}) {
        const std::int64_t index = LookupName(hashTable, name, 0, 0);
        if (index < 0) continue;
        // at() throws for an index past the blocks and nothing here catches it, so a found entry
        // with a bad block index ends the run.
        const KvrBlock& block = blocks.at(hashTable[index].blockIndex);
        ReadBlock(archive, header, block, name);
        // The attributes are parsed from the stored bytes, not from ReadBlock's output, so only a
        // block whose stored and file sizes match is taken.
        if (std::string(name) == kAttributesName && block.storedSize == block.fileSize &&
            Slice(archive, block.position, block.storedSize, stored)) {
            Attributes attributes;
            ParseAttributes(stored, header.blockCount, attributes);
        }
    }
    return 0;
}
