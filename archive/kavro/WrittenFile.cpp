/*
 * Turns the bytes a caller writes into stored data, either in an archive or directly on disk. For
 * an archive, Write only gathers bytes in order; Finish encodes them, writes them at the shared
 * nextFree position and then completes the block. A Finish that fails leaves the block and
 * nextFree as they were. Finish works under the archive's lock because files finished there share
 * the same end positions. Loose files put each piece on disk at once.
 */
#include "archive/kavro/WrittenFile.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

#include "archive/kavro/WriteBack.h"
#include "archive/kvr/KvrSpecialFiles.h"
#include "archive/kvrpack/KvrPack.h"
#include "core/file/File.h"
#include "core/hash/MD5.h"

namespace Quillmar::Kavro {

namespace {

constexpr std::uint32_t kFlagSectorChecksums = 0x04000000;
constexpr std::uint32_t kPiece = 1u << 30;

// Without a sectored bit the file is stored whole, even if the single-unit flag is set, so that
// test has to come first.
Kvr::Pack::FileSpec SpecFor(const std::string& name, std::vector<std::uint8_t> content, std::uint32_t flags) {
    Kvr::Pack::FileSpec spec;
    spec.name = name;
    spec.content = std::move(content);
    if ((flags & Kvr::kFlagSectoredBits) == 0)
        spec.storage = Kvr::Pack::Storage::kWhole;
    else if (flags & Kvr::kFlagSingleUnit)
        spec.storage = Kvr::Pack::Storage::kSingleUnit;
    else
        spec.storage = Kvr::Pack::Storage::kSectored;
    spec.encipher = (flags & Kvr::kFlagEncipheredBits) != 0;
    spec.adjustKey = (flags & Kvr::kFlagAdjustedKey) != 0;
    if (spec.storage == Kvr::Pack::Storage::kSectored && (flags & kFlagSectorChecksums))
        spec.checksums = Kvr::Pack::Checksums::kRaw;
    return spec;
}

}  // namespace

// Goes in pieces of at most 1 GiB so that each count fits 32 bits: 2.5 GiB becomes writes of 1, 1
// and 0.5 GiB. A zero length succeeds without a write.
bool WriteArchived(KvrArchive& archive, std::uint64_t position, const std::uint8_t* data, std::uint64_t length) {
    while (length > 0) {
        const auto piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, kPiece));
        if (!archive.stream->WriteAt(archive.headerOffset + position, data, piece)) return false;
        data += piece;
        position += piece;
        length -= piece;
    }
    return true;
}

WrittenFile::WrittenFile(ArchivePtr archive, std::string name, std::uint32_t blockIndex, std::uint64_t capacity,
                         std::uint32_t flags, bool keepMD5)
    : archive_(std::move(archive)),
      name_(std::move(name)),
      blockIndex_(blockIndex),
      capacity_(capacity),
      flags_(flags),
      keepMD5_(keepMD5) {}

// Takes a piece whole or not at all: with capacity 100 and 60 bytes held, 40 more fit and 41 are
// refused. The held size never passes capacity_, so the subtraction cannot wrap.
bool WrittenFile::Write(const std::uint8_t* data, std::uint32_t count) {
    // Bytes past the size given at creation are refused: the file's form was
    // chosen for that size.
    if (finished_ || position != bytes_.size() || count > capacity_ - bytes_.size()) return false;
    bytes_.insert(bytes_.end(), data, data + count);
    position += count;
    return true;
}

bool WrittenFile::Finish() {
    if (finished_) return false;
    finished_ = true;
    KvrArchive& archive = *archive_;
    std::lock_guard guard(archive.lock);
    WriteState& state = *archive.writing;
    const std::uint64_t size = bytes_.size();
    // The CRC and MD5 cover the plain bytes, so they are taken before the encoding moves bytes_
    // away.
    const auto crc = static_cast<std::uint32_t>(crc32(0, bytes_.data(), static_cast<uInt>(size)));
    Kvr::Digest md5;
    MD5::HashBuffer(md5, bytes_.data(), size);

    const std::uint64_t position = state.nextFree;
    Kvr::Pack::StoredFile stored;
    try {
        stored = Kvr::Pack::StoreFile(SpecFor(name_, std::move(bytes_), flags_), position, archive.sectorSize);
        if (archive.header.rawChunkSize > 0)
            Kvr::Pack::AppendChunkDigests(stored, archive.header.rawChunkSize, size, false);
    } catch (const std::invalid_argument&) {
        return false;
    }
    bytes_.clear();
    if (!WriteArchived(archive, position, stored.bytes.data(), stored.bytes.size())) return false;

    Kvr::KvrBlock& block = archive.blocks[blockIndex_];
    block.position = position;
    block.storedSize = stored.layout.storedSize;
    block.fileSize = size;
    // The form's bits come from the encoding; the caller's other bits stay.
    block.flags = stored.layout.flags |
                  (flags_ & ~(Kvr::kFlagSectoredBits | Kvr::kFlagEncipheredBits | Kvr::kFlagSingleUnit | 0xFFu)) |
                  Kvr::kFlagExists;
    block.fileTime = 0;
    block.crc32 = (archive.keptAttributes & Kvr::kAttributeCrc32) ? crc : 0;
    block.md5 = (keepMD5_ && (archive.keptAttributes & Kvr::kAttributeMD5)) ? md5 : Kvr::Digest{};
    block.verified = 0;
    block.delta = 0;
    // Advances by all the bytes written, not by storedSize, so the next file also stays clear of
    // appended chunk digests.
    state.nextFree = position + stored.bytes.size();
    // nextFree counts from the header, archiveEnd from the stream's start: a header at 512 and
    // nextFree 1000 give 1512.
    archive.archiveEnd = std::max(archive.archiveEnd, archive.headerOffset + state.nextFree);
    archive.fileSize = std::max(archive.fileSize, archive.archiveEnd);
    return true;
}

// size_ moves only after a successful write, so a failed piece can be written again at the same
// position.
bool LooseWrittenFile::Write(const std::uint8_t* data, std::uint32_t count) {
    if (position != size_ || !File::WriteAtBuffer(file_.get(), data, static_cast<std::int64_t>(size_), count))
        return false;
    size_ += count;
    position = size_;
    return true;
}

bool LooseWrittenFile::Finish() { return File::Flush(file_.get()); }

}  // namespace Quillmar::Kavro
