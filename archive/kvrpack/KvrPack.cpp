/*
 * Builds a complete archive image from a specification and can flatten it in memory or write it to
 * disk. Each file is encoded into its stored bytes, its placement is recorded in the layout, and
 * the tables and then the header are made from those records, since they need the final positions,
 * sizes and digests. The image is a list of byte segments with offsets, so gaps take no memory
 * until it is flattened. Requested header overrides and corruptions are applied at the end, which
 * lets the image differ from a consistent archive in chosen places. Invalid specifications are
 * reported by exceptions.
 */
#include "archive/kvrpack/KvrPack.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>

#include "archive/kvr/KvrCipher.h"
#include "archive/kvr/KvrLayout.h"
#include "archive/kvr/KvrSpecialFiles.h"
#include "archive/kvr/KvrTables.h"
#include "core/hash/MD5.h"

namespace Quillmar::Kvr::Pack {

namespace {

std::uint32_t DefaultHeaderSize(std::uint16_t version) {
    switch (version) {
    case 0: return kHeaderSizeV0;
    case 1:
    case 2: return kHeaderSizeV1;
    default: return kHeaderSizeV3;
    }
}

Bytes CompressBlock(const Bytes& input, const std::vector<System_KComp::Method>& methods) {
    // The output may be no longer than the input, because ParseSectorTable refuses a sector stored
    // longer than its real length.
    Bytes output(input.size());
    std::size_t length = output.size();
    int flag = 0;
    if (!System_KComp::Compress(output.data(), length, flag, input.data(), input.size(), methods))
        throw std::invalid_argument("compression failed");
    output.resize(length);
    return output;
}

void PutWords(Bytes& bytes, std::size_t at, const std::vector<std::uint32_t>& words) {
    // The words overwrite existing bytes, so the buffer must already reach at + 4 * words.size().
    for (std::size_t i = 0; i < words.size(); ++i) Write32(bytes.data() + at + 4 * i, words[i]);
}

}  // namespace

StoredFile StoreFile(const FileSpec& file, std::uint64_t position, std::uint32_t sectorSize) {
    StoredFile stored;
    FileLayout& layout = stored.layout;
    layout.name = file.name;
    layout.position = position;
    std::uint32_t flags = kFlagExists;
    if (file.deleteMarker) flags |= kFlagDeleteMarker;
    if (file.patchFile) flags |= kFlagPatchFile;
    const std::uint64_t size = file.content.size();

    if (!file.stored.empty()) {
        stored.bytes = file.stored;
        // Prepared bytes bring their own flags, which replace the ones collected above, including
        // the exists, delete marker and patch bits.
        flags = file.storedFlags;
    } else if (file.storage == Storage::kWhole) {
        stored.bytes = file.content;
    } else {
        flags |= kFlagCompressed;
        if (file.storage == Storage::kSingleUnit) flags |= kFlagSingleUnit;
        if (file.encipher) flags |= kFlagEnciphered | (file.adjustKey ? kFlagAdjustedKey : 0);
        // The key is derived from the flags, position and size, so all flag bits that concern
        // encryption must be set before this call.
        layout.key = FileKey(file.name, flags, position, size);
        const std::uint64_t n = SectorCount(size, sectorSize, file.storage == Storage::kSingleUnit);
        const auto sectorOf = [&](std::uint64_t i) {
            const std::uint32_t length = file.storage == Storage::kSingleUnit ? static_cast<std::uint32_t>(size)
                                                                              : SectorLength(size, sectorSize, i);
            return Bytes(file.content.begin() + static_cast<long>(i * sectorSize),
                         file.content.begin() + static_cast<long>(i * sectorSize + length));
        };

        // A single unit has no offset table: its bytes start at offset 0 and use the key of sector
        // 0. An empty file matches neither branch and stores nothing, but keeps its flags.
        if (file.storage == Storage::kSingleUnit && n == 1) {
            stored.bytes = CompressBlock(file.content, file.methods);
            if (file.encipher) CipherWords(stored.bytes, SectorKey(layout.key, 0));
            layout.sectorOffsets = {0, static_cast<std::uint32_t>(stored.bytes.size())};
        } else if (n > 0) {
            const bool checksums = file.checksums != Checksums::kNone;
            // Three sectors take 4 words, or 5 with checksums. The first offset is then 16 or 20,
            // which is how ParseSectorTable tells the two forms apart.
            const std::size_t tableWords = n + 1 + (checksums ? 1 : 0);
            // Space for the table is reserved first so that each offset counts from the file
            // position; the words are filled in once all sectors are stored.
            stored.bytes.assign(4 * tableWords, 0);
            std::vector<std::uint32_t> offsets{static_cast<std::uint32_t>(stored.bytes.size())};
            std::vector<std::uint32_t> sums;
            for (std::uint64_t i = 0; i < n; ++i) {
                Bytes sector = CompressBlock(sectorOf(i), file.methods);
                // The sum is taken before enciphering, to match DecodeSectorInPlace, which checks
                // after deciphering.
                sums.push_back(SectorChecksum(sector));
                if (file.encipher) CipherWords(sector, SectorKey(layout.key, static_cast<std::uint32_t>(i)));
                stored.bytes.insert(stored.bytes.end(), sector.begin(), sector.end());
                offsets.push_back(static_cast<std::uint32_t>(stored.bytes.size()));
            }
            // Copied before the checksum end is added, so the layout holds exactly the n + 1
            // sector boundaries.
            layout.sectorOffsets = offsets;
            if (checksums) {
                Bytes table(4 * n);
                PutWords(table, 0, sums);
                if (file.checksums == Checksums::kCompressed)
                    table = CompressBlock(table, {{System_KComp::kTypeZlib, 0}});
                layout.checksumTableOffset = stored.bytes.size();
                layout.checksumTableSize = table.size();
                // The checksum table is appended without enciphering, even when the sectors are
                // enciphered.
                stored.bytes.insert(stored.bytes.end(), table.begin(), table.end());
                offsets.push_back(static_cast<std::uint32_t>(stored.bytes.size()));
            }
            PutWords(stored.bytes, 0, offsets);
            // Only the table words are enciphered here, with a key of their own; the sectors after
            // them already went through the cipher.
            if (file.encipher) CipherWords({stored.bytes.data(), 4 * tableWords}, SectorTableKey(layout.key));
        }
    }
    layout.flags = flags;
    layout.storedSize = stored.bytes.size();
    return stored;
}

void AppendChunkDigests(StoredFile& file, std::uint32_t chunkSize, std::uint64_t fileSize, bool zero) {
    std::uint64_t dataSize, chunks;
    if (!ChunkLayout(file.bytes.size(), fileSize, chunkSize, dataSize, chunks)) return;
    // The digests follow the stored data but are not added to layout.storedSize, which StoreFile
    // has already set.
    file.layout.digestsOffset = file.bytes.size();
    file.layout.digestCount = chunks;
    Bytes digests(16 * chunks, 0);
    // With zero set the digests stay 0 but keep their space, so later positions do not change.
    for (std::uint64_t i = 0; i < chunks && !zero; ++i) {
        const std::uint64_t start = i * chunkSize;
        // The last chunk may be short: 10000 bytes in chunks of 4096 are hashed as 4096, 4096 and
        // 1808 bytes, giving 48 bytes of digests.
        const std::uint64_t length = std::min<std::uint64_t>(chunkSize, dataSize - start);
        MD5::HashBuffer(std::span<std::uint8_t, 16>(digests.data() + 16 * i, 16), file.bytes.data() + start, length);
    }
    file.bytes.insert(file.bytes.end(), digests.begin(), digests.end());
}

namespace {

void PlaceName(std::vector<HashEntry>& table, const std::string& name, std::uint16_t locale, std::uint8_t platform,
               std::uint32_t blockIndex) {
    const auto count = static_cast<std::uint32_t>(table.size());
    std::uint32_t index = HashStartIndex(name, count);
    for (std::uint32_t tries = 0; tries < count; ++tries, index = (index + 1) & (count - 1)) {
        HashEntry& entry = table[index];
        // Deleted slots count as taken, so a name whose probe meets one is placed beyond it.
        // Unused entries must therefore hold kHashEmpty.
        if (entry.blockIndex != kHashEmpty) continue;
        entry = {KvrNameHash(name, HashType::kCheck1),
                 KvrNameHash(name, HashType::kCheck2),
                 locale,
                 platform,
                 0,
                 blockIndex};
        return;
    }
    throw std::invalid_argument("hash table full");
}

Digest DigestOf(const Bytes& bytes) {
    Digest digest;
    MD5::HashBuffer(digest, bytes.data(), bytes.size());
    return digest;
}

std::uint8_t* BytesAt(Image& image, std::uint64_t offset) {
    for (Segment& segment : image.segments)
        if (offset >= segment.offset && offset < segment.offset + segment.bytes.size())
            return segment.bytes.data() + (offset - segment.offset);
    // Gaps between segments, such as the padding after the prefix, have no bytes to change and end
    // up here.
    throw std::invalid_argument("corruption outside the written bytes");
}

void Corrupt(Image& image, const Corruption& c) {
    const Layout& l = image.layout;
    const std::uint64_t base = l.archiveOffset;
    // Turns an offset within a file into one within the image: archive start, plus file position,
    // plus offset.
    const auto fileAt = [&](std::uint64_t offset) {
        if (c.file >= l.files.size()) throw std::invalid_argument("corruption of a file that does not exist");
        return base + l.files[c.file].position + offset;
    };
    std::uint64_t at = 0;
    switch (c.part) {
    case Corruption::Part::kHeader: at = base + c.offset; break;
    case Corruption::Part::kHashTable: at = base + l.header.hashPosition + c.offset; break;
    case Corruption::Part::kBlockTable: at = base + l.header.blockPosition + c.offset; break;
    case Corruption::Part::kExtendedTable: at = base + l.header.extendedPosition + c.offset; break;
    // The sector table lies at the very start of a file's stored bytes, so both parts are
    // addressed alike.
    case Corruption::Part::kSectorTable:
    case Corruption::Part::kFileData: at = fileAt(c.offset); break;
    case Corruption::Part::kSector: at = fileAt(l.files.at(c.file).sectorOffsets.at(c.sector) + c.offset); break;
    case Corruption::Part::kChecksumTable: at = fileAt(l.files.at(c.file).checksumTableOffset + c.offset); break;
    case Corruption::Part::kChunkDigests: at = fileAt(l.files.at(c.file).digestsOffset + c.offset); break;
    }
    *BytesAt(image, at) ^= c.mask;
}

}  // namespace

Image Build(const ArchiveSpec& spec) {
    if (spec.sectorShift > kMaxSectorShift) throw std::invalid_argument("sector shift too large");
    // Probing wraps with a mask of hashCount - 1, which reaches every slot only for a power of
    // two.
    if (spec.hashCount == 0 || (spec.hashCount & (spec.hashCount - 1)) != 0)
        throw std::invalid_argument("hash count must be a power of two");
    const std::uint32_t headerSize = spec.headerSize != 0 ? spec.headerSize : DefaultHeaderSize(spec.version);
    const std::uint32_t sectorSize = 512u << spec.sectorShift;
    if (spec.extendedTable && headerSize < kHeaderSizeV1)
        throw std::invalid_argument("version 0 has no extended table");

    Image image;
    Layout& layout = image.layout;
    // Placement: the prefix padded to 512, then the user-data header, then the archive at a multiple of 512.
    std::uint64_t offset = (spec.prefix.size() + kPlacementAlignment - 1) / kPlacementAlignment * kPlacementAlignment;
    // The padding gets no segment. A prefix of 700 bytes puts the next part at 1024, and an empty
    // prefix leaves it at 0.
    if (!spec.prefix.empty()) image.segments.push_back({0, spec.prefix});
    if (spec.userDataHeader) {
        layout.userDataOffset = offset;
        const std::uint64_t used = kUserDataHeaderSize + spec.userData.size();
        const std::uint64_t archiveOffset =
            (used + kPlacementAlignment - 1) / kPlacementAlignment * kPlacementAlignment;
        Bytes header(kUserDataHeaderSize);
        Write32(header.data(), kUserDataMagic);
        Write32(header.data() + 4, static_cast<std::uint32_t>(spec.userData.size()));
        // The recorded offset counts from the user-data header, not from the start of the image.
        // If header and data take 600 bytes together, the archive begins 1024 bytes after that
        // header.
        Write32(header.data() + 8, static_cast<std::uint32_t>(archiveOffset));
        header.insert(header.end(), spec.userData.begin(), spec.userData.end());
        image.segments.push_back({offset, header});
        offset += archiveOffset;
    }
    layout.archiveOffset = offset;
    // An index is kept rather than a reference, because adding segments may move them. The header
    // bytes stay zero until everything they describe is known.
    const std::size_t headerSegment = image.segments.size();
    image.segments.push_back({offset, Bytes(headerSize)});

    // The special files follow the caller's.
    std::vector<FileSpec> files = spec.files;
    if (spec.listfile) {
        std::vector<std::string> names;
        for (const FileSpec& f : spec.files) names.push_back(f.name);
        // The list names itself, and also the attributes file, which is appended only after this
        // text is made.
        names.push_back(kListfileName);
        if (spec.attributeFlags != 0) names.push_back(kAttributesName);
        const std::string text = EncodeListfile(names);
        FileSpec listfile{kListfileName, Bytes(text.begin(), text.end())};
        files.push_back(listfile);
    }
    if (spec.attributeFlags != 0) {
        Attributes attributes;
        attributes.flags = spec.attributeFlags;
        for (const FileSpec& f : files) {
            attributes.crc32.push_back(
                static_cast<std::uint32_t>(crc32(0, f.content.data(), static_cast<uInt>(f.content.size()))));
            attributes.fileTime.push_back(f.fileTime);
            attributes.md5.push_back(f.recordedMD5 ? *f.recordedMD5 : DigestOf(f.content));
            attributes.delta.push_back(0);
        }
        // The extra one is the attributes file itself. It cannot hold its own checksum or digest,
        // so no values are pushed for it and EncodeAttributes writes zeros.
        const auto count = static_cast<std::uint32_t>(files.size() + 1);
        files.push_back({kAttributesName, EncodeAttributes(attributes, count)});
    }

    // Positions count from the archive start; offset is added only when a segment is placed in the
    // image.
    std::uint64_t position = headerSize + spec.dataGap;
    std::vector<BlockEntry> blocks;
    std::vector<std::uint16_t> highWords;
    for (std::size_t i = 0; i < files.size(); ++i) {
        StoredFile stored = StoreFile(files[i], position, sectorSize);
        if (spec.rawChunkSize > 0)
            AppendChunkDigests(stored, spec.rawChunkSize, files[i].content.size(), files[i].zeroDigests);
        stored.layout.blockIndex = static_cast<std::uint32_t>(i);
        if ((position >> 32) != 0 && !spec.extendedTable)
            throw std::invalid_argument("positions past 4 GiB need the extended table");
        // The block entry keeps the low 32 bits of the position and highWords the next 16.
        // Position 0x100000200 becomes 0x200 and 1.
        blocks.push_back({static_cast<std::uint32_t>(position), static_cast<std::uint32_t>(stored.layout.storedSize),
                          static_cast<std::uint32_t>(files[i].content.size()), stored.layout.flags});
        highWords.push_back(static_cast<std::uint16_t>(position >> 32));
        image.segments.push_back({offset + position, std::move(stored.bytes)});
        // Advances by the whole segment, chunk digests included, so the next file starts after
        // them. The size comes from the segment because stored.bytes has been moved away.
        position += image.segments.back().bytes.size();
        layout.files.push_back(std::move(stored.layout));
    }

    std::vector<HashEntry> hashTable(spec.hashCount);
    // Deleted names go in first, so the files' probes have to pass over their slots.
    for (const std::string& name : spec.deletedNames) PlaceName(hashTable, name, 0, 0, kHashDeleted);
    // The block index is the file's place in the list, the same order in which the block entries
    // were made.
    for (std::size_t i = 0; i < files.size(); ++i)
        PlaceName(hashTable, files[i].name, files[i].locale, files[i].platform, static_cast<std::uint32_t>(i));

    ArchiveHeader& h = layout.header;
    h.headerSize = headerSize;
    h.version = spec.version;
    h.sectorShift = spec.sectorShift;
    h.hashCount = spec.hashCount;
    h.blockCount = static_cast<std::uint32_t>(blocks.size());
    h.rawChunkSize = spec.version >= 3 ? spec.rawChunkSize : 0;

    const Bytes hashBytes = EncodeHashTable(hashTable, spec.compressTables);
    const Bytes blockBytes = EncodeBlockTable(blocks, spec.compressTables);
    h.hashPosition = position;
    image.segments.push_back({offset + position, hashBytes});
    position += hashBytes.size();
    h.blockPosition = position;
    image.segments.push_back({offset + position, blockBytes});
    position += blockBytes.size();
    if (spec.extendedTable) {
        const Bytes extended = EncodeExtendedTable(highWords);
        h.extendedPosition = position;
        h.extendedStoredSize = extended.size();
        h.extendedTableDigest = DigestOf(extended);
        image.segments.push_back({offset + position, extended});
        position += extended.size();
    }
    // Counts from the archive header to the end of the last table, leaving out the prefix and user
    // data.
    h.archiveSize = position;
    h.archiveSize32 = static_cast<std::uint32_t>(position);
    h.hashStoredSize = hashBytes.size();
    h.blockStoredSize = blockBytes.size();
    h.hashTableDigest = DigestOf(hashBytes);
    h.blockTableDigest = DigestOf(blockBytes);

    auto header = EncodeArchiveHeader(h);
    for (const FieldOverride& o : spec.overrides) {
        if (o.offset + o.width > header.size()) throw std::invalid_argument("override past the header");
        // Bytes are written lowest first: value 0x1234 with width 2 becomes 0x34, 0x12.
        for (std::uint32_t b = 0; b < o.width; ++b)
            header[o.offset + b] = static_cast<std::uint8_t>(o.value >> (8 * b));
    }
    // Runs after the overrides, so it works on the header with the replaced fields.
    if (headerSize >= kHeaderSizeV3) SealHeaderDigest(header);
    Bytes& headerBytes = image.segments[headerSegment].bytes;
    // A chosen header size smaller than the encoded header cuts it off; a larger one leaves zeros
    // behind it.
    std::memcpy(headerBytes.data(), header.data(), std::min<std::size_t>(headerSize, header.size()));

    image.size = offset + position;
    // Table and chunk digests were computed earlier, so they still describe the bytes before the
    // corruption.
    for (const Corruption& c : spec.corruptions) Corrupt(image, c);
    return image;
}

Bytes Image::Flatten() const {
    // Starting from zeros fills the gaps that no segment covers.
    Bytes bytes(size, 0);
    for (const Segment& segment : segments)
        if (!segment.bytes.empty())
            std::memcpy(bytes.data() + segment.offset, segment.bytes.data(), segment.bytes.size());
    return bytes;
}

bool Image::WriteFile(const std::string& path) const {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // Setting the full size first makes gaps read as zeros without writing them.
    bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    for (const Segment& segment : segments) {
        std::size_t done = 0;
        // pwrite may write only part of the bytes, so the loop continues from where it stopped. A
        // result of 0 or an error ends all writing, and the partial file stays on disk.
        while (ok && done < segment.bytes.size()) {
            const ssize_t n = ::pwrite(fd, segment.bytes.data() + done, segment.bytes.size() - done,
                                       static_cast<off_t>(segment.offset + done));
            ok = n > 0;
            if (ok) done += static_cast<std::size_t>(n);
        }
    }
    // close is called before ok is looked at, so the descriptor is released after a failed write
    // too, and an error from close also counts as failure.
    return ::close(fd) == 0 && ok;
}

}  // namespace Quillmar::Kvr::Pack
