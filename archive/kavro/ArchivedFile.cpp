/*
 * Delivers the plain bytes of a file kept in an archive. ReadAt clips the request and takes one of
 * two ways: whole sectors, each deciphered and decoded, or the stored bytes as they are. Both end
 * in ReadStored, which has VerifyChunks compare the MD5 digests of the touched chunks before it
 * reads. The sector table, the digests and the list of verified chunks are loaded on first need
 * and kept for later reads. Failures go to the error handler chosen in the constructor, which may
 * repair the data or let the read go on.
 */
#include "archive/kavro/ArchivedFile.h"

#include <algorithm>
#include <cstring>

#include "archive/kavro/Repair.h"
#include "archive/kvr/KvrCipher.h"
#include "core/hash/MD5.h"
#include "core/string/Format.h"

namespace Quillmar::Kavro {

namespace {
constexpr std::int32_t kErrorRead = 104;
}

ArchivedFile::ArchivedFile(KvrArchive& archive, ArchivePtr owner, const Kvr::KvrBlock& block, std::string name,
                           std::uint32_t flags)
    : archive_(archive), owner_(std::move(owner)), block_(block), name_(std::move(name)), flags_(flags) {
    // The key comes from the name as well as the block's flags, position and size, so an
    // enciphered file opened under another name would be decoded with the wrong key.
    enciphered_ = (block_.flags & Kvr::kFlagEncipheredBits) != 0;
    if (enciphered_) key_ = Kvr::FileKey(name_, block_.flags, block_.position, block_.fileSize);
    const bool single = block_.flags & Kvr::kFlagSingleUnit;
    // A single unit file counts as one sector as long as the file, so position / sectorSize_ is 0
    // for each byte in it.
    sectorSize_ = single ? static_cast<std::uint32_t>(block_.fileSize) : archive_.sectorSize;
    // Patch files carry no chunk digests of their own.
    if (archive_.header.rawChunkSize > 0 && (block_.flags & Kvr::kFlagPatchBits) == 0 &&
        Kvr::ChunkLayout(block_.storedSize, block_.fileSize, archive_.header.rawChunkSize, chunkData_, chunkCount_))
        chunkSize_ = archive_.header.rawChunkSize;
    errorHandler_ = MakeErrorHandler(flags_, archive_.header.rawChunkSize);
}

bool ArchivedFile::MarkStoredRangeRemote() {
    RepairTarget target = Target();
    return MarkOffsetRemote(target, 0, block_.storedSize);
}

// Checks whole chunks even when the range covers only part of them. With chunks of 16384 bytes,
// offset 20000 and length 20000 touch chunk 1 (20000 / 16384) to chunk 2 (39999 / 16384), and both
// are read in full. A chunk that passed is not read again by later calls.
bool ArchivedFile::VerifyChunks(std::uint64_t offset, std::uint64_t length) {
    if (chunkSize_ == 0 || length == 0) return true;
    if (digests_.empty()) {
        // The digests are 16 bytes per chunk and lie directly behind the chunked data, at
        // chunkData_.
        digests_.resize(16 * chunkCount_);
        if (!archive_.ReadArchived(block_.position + chunkData_, digests_.data(), digests_.size())) {
            PushError(Kavro::kErrorUnusable, "%s - InitializeMD5Buffer fail %d %lld",
                      "System_Kavro::MD5VerifyData::ValidateRead", 0, static_cast<long long>(offset));
            // An empty list means not loaded, so the next call tries again; left in place, the
            // unread buffer would pass for real digests.
            digests_.clear();
            return false;
        }
        chunkVerified_.assign(chunkCount_, false);
    }
    std::vector<std::uint8_t> chunk;
    // A range that runs past the chunked data is checked up to the last chunk only.
    const std::uint64_t last = std::min((offset + length - 1) / chunkSize_, chunkCount_ - 1);
    for (std::uint64_t index = offset / chunkSize_; index <= last; ++index) {
        if (chunkVerified_[index]) continue;
        Kvr::Digest expected;
        std::memcpy(expected.data(), digests_.data() + 16 * index, 16);
        // With the flag set, a digest of zeros counts as not recorded and the chunk passes without
        // being read. Without the flag it is compared like the others.
        if (expected == Kvr::Digest{} && (flags_ & kFileAllowNotRecorded)) {
            chunkVerified_[index] = true;
            continue;
        }
        const std::uint64_t start = index * chunkSize_;
        // The last chunk may be short: with 40000 bytes of data and chunks of 16384, chunk 2
        // starts at 32768 and has 7232 bytes.
        const auto size = static_cast<std::uint32_t>(std::min<std::uint64_t>(chunkSize_, chunkData_ - start));
        chunk.resize(size);
        if (!archive_.ReadArchived(block_.position + start, chunk.data(), size)) {
            PushError(Kavro::kErrorUnusable, "%s - InitializeMD5Buffer fail %d %lld",
                      "System_Kavro::MD5VerifyData::ValidateRead", 2, static_cast<long long>(offset));
            return false;
        }
        Kvr::Digest actual;
        MD5::HashBuffer(actual, chunk.data(), size);
        bool equal = actual == expected;
        // Up to three rounds in which the error handler may fetch the chunk
        // and its digest again.
        for (int round = 1; round <= 3 && !equal; ++round) {
            RepairTarget target = Target();
            if (errorHandler_->HandleMD5BlockError(target, chunk.data(), chunkData_, static_cast<std::uint32_t>(index),
                                                   chunkSize_, size, expected)) {
                // The handler may have changed both the bytes and the expected digest. The digest
                // is stored back so that a later attempt starts from it, and the bytes are hashed
                // again, because the handler's success alone does not make the chunk valid.
                std::memcpy(digests_.data() + 16 * index, expected.data(), 16);
                MD5::HashBuffer(actual, chunk.data(), size);
                equal = actual == expected;
            }
            // Pushed after each round, also one that succeeded; the last number is then 1.
            PushError(Kavro::kErrorUnusable, "%s - ValidateBlock fail %d %d %d %d",
                      "System_Kavro::MD5VerifyData::ValidateBlock", static_cast<int>(index), static_cast<int>(size),
                      round, equal ? 1 : 0);
        }
        // The chunk stays unmarked, so a later read of it starts the check afresh.
        if (!equal) return false;
        chunkVerified_[index] = true;
    }
    return true;
}

// The check comes first, so nothing from a chunk that failed it reaches the buffer. It uses a
// buffer of its own, and the requested bytes are then read separately.
bool ArchivedFile::ReadStored(std::uint64_t offset, std::uint8_t* buffer, std::uint64_t length) {
    return VerifyChunks(offset, length) && archive_.ReadArchived(block_.position + offset, buffer, length);
}

// The format must start with a %s for `where` and may take up to four unsigned numbers after it;
// numbers it does not use are ignored.
void ArchivedFile::PushWithEntry(std::int32_t code, const char* format, const char* where, unsigned a, unsigned b,
                                 unsigned c, unsigned d) const {
    // Every sector text ends with the block entry: offset, stored size, file size, flags, delta flag.
    char text[512];
    String::Format(text, sizeof text, format, where, a, b, c, d);
    PushError(code, "%s entry: %lld %llu %llu %u %d", text, static_cast<long long>(block_.position),
              static_cast<unsigned long long>(block_.storedSize), static_cast<unsigned long long>(block_.fileSize),
              block_.flags, 0);
}

// Fills offsets_ with one entry more than there are sectors, so that sector i spans offsets_[i] to
// offsets_[i + 1], and checksums_ with one entry per sector. tableReady_ is set last, so a failed
// attempt is repeated by the next read.
bool ArchivedFile::InitializeSectorTable() {
    if (tableReady_) return true;
    const std::uint64_t n = Kvr::SectorCount(block_.fileSize, sectorSize_, block_.flags & Kvr::kFlagSingleUnit);
    if (block_.flags & Kvr::kFlagSingleUnit) {
        // No table is stored for a single unit: its only sector spans all the stored bytes.
        offsets_ = {0, static_cast<std::uint32_t>(block_.storedSize)};
        checksums_.assign(1, 0);
        tableReady_ = true;
        return true;
    }
    std::vector<std::uint8_t> bytes(Kvr::SectorTableReadSize(n, block_.storedSize));
    if (!ReadStored(0, bytes.data(), bytes.size())) {
        PushError(kErrorRead, "%s - fail to read sector table of size:%u, streaming:%d",
                  "System_Kavro::SectorReadHandler::InitializeSectorTable", static_cast<unsigned>(bytes.size()),
                  Streamed() ? 1 : 0);
        // Only a table behind a storage file can be fetched again.
        RepairTarget target = Target();
        if (!Streamed() ||
            !errorHandler_->HandleSectorTableError(target, bytes.data(), 0, static_cast<std::uint32_t>(bytes.size())))
            return false;
    }
    // The table has its own key, derived from the file's. Deciphering follows the repair above, so
    // it also applies to bytes the handler supplied.
    if (enciphered_) Kvr::CipherWords(bytes, Kvr::SectorTableKey(key_));
    Kvr::SectorTable table;
    const Kvr::SectorTableError error =
        Kvr::ParseSectorTable(bytes, n, block_.fileSize, sectorSize_, block_.storedSize, table);
    constexpr const char* kChecksumWhere = "System_Kavro::SectorReadHandler::InitializeChecksumTable";
    if (error == Kvr::SectorTableError::kChecksumTable) {
        PushError(kErrorRead, "%s - fail to validate checksum %u %u", kChecksumWhere, static_cast<unsigned>(n),
                  static_cast<unsigned>(bytes.size()));
        RepairTarget target = Target();
        if (!errorHandler_->HandleChecksumTableError(target)) return false;
    } else if (error != Kvr::SectorTableError::kNone) {
        // The first entry out of order or past the stored data.
        std::uint64_t index = 0;
        // This search only serves the message, as the file is refused either way. Entries 16, 500,
        // 400 stop it at index 2 with entry 400 and previous 500.
        std::uint32_t entry = 0, previous = 0;
        for (; index <= n && 4 * index + 4 <= bytes.size(); ++index) {
            previous = entry;
            entry = Kvr::Read32(bytes.data() + 4 * index);
            if ((index > 0 && entry <= previous) || entry > block_.storedSize) break;
        }
        PushWithEntry(kErrorRead, "%s - fail to validate %u %u %u",
                      "System_Kavro::SectorReadHandler::ValidateSectorTable", static_cast<unsigned>(index), entry,
                      previous);
        return false;
    }
    checksums_.assign(n, 0);
    if (table.hasChecksums) {
        // The checksums lie right behind the last sector, whose end is offsets[n].
        std::vector<std::uint8_t> stored(table.checksumEnd - table.offsets[n]);
        bool read = ReadStored(table.offsets[n], stored.data(), stored.size());
        if (!read)
            PushError(kErrorRead, "%s - fail to read checksum %u %u", kChecksumWhere, static_cast<unsigned>(n),
                      static_cast<unsigned>(stored.size()));
        else if (!Kvr::DecodeChecksumTable(stored, n, checksums_))
            PushError(Kavro::kErrorUnusable, "%s - fail to decompress checksum %u", kChecksumWhere,
                      static_cast<unsigned>(stored.size()));
        RepairTarget target = Target();
        if (!read || checksums_.size() != n) {
            if (!errorHandler_->HandleChecksumTableError(target)) return false;
            // ReadSector indexes checksums_ by sector, so the list must have n entries again when
            // the handler lets the read go on without the stored ones.
            checksums_.assign(n, 0);
        }
    }
    // Moved only now, because the checksum steps above still use table.offsets.
    offsets_ = std::move(table.offsets);
    tableReady_ = true;
    return true;
}

// Decodes one sector into `area`, which must have room for its full decoded length even when fewer
// bytes are stored.
bool ArchivedFile::ReadSector(std::uint64_t index, std::uint8_t* area) {
    const std::uint32_t real = Kvr::SectorLength(block_.fileSize, sectorSize_, index);
    const std::uint32_t stored = offsets_[index + 1] - offsets_[index];
    if (stored > real) return false;  // the table check already refuses this
    // The stored bytes go to the end of the area, and decoding then fills it in place: 1500 stored
    // bytes of a 4096 byte sector are read to offset 2596. The check above keeps this subtraction
    // from wrapping.
    std::uint8_t* tail = area + (real - stored);
    if (!ReadStored(offsets_[index], tail, stored)) {
        PushWithEntry(kErrorRead, "%s - PerformRead error %u %u %u %u",
                      "System_Kavro::SectorReadHandler::ReadAndDecompressData", static_cast<unsigned>(index),
                      static_cast<unsigned>(index), offsets_[index], stored);
        return false;
    }
    // Each sector has a key made from the file key and its index, so sectors can be decoded in any
    // order.
    const std::uint32_t sectorKey = Kvr::SectorKey(key_, static_cast<std::uint32_t>(index));
    const Kvr::SectorError error = Kvr::DecodeSectorInPlace(area, real, stored, block_.flags,
                                                            enciphered_ ? &sectorKey : nullptr, checksums_[index]);
    // Only a failed decode can be passed over below; a failed read has already returned.
    if (error == Kvr::SectorError::kNone) return true;
    PushWithEntry(Kavro::kErrorUnusable, "%s - transform error %u, %u %u",
                  "System_Kavro::SectorReadHandler::ProcessSectors", static_cast<unsigned>(index), stored, real);
    // A handler that collects bad sectors lets the read go on; the sector reads as zeros.
    if (!errorHandler_->AddBadBlock(static_cast<std::uint32_t>(index))) return false;
    std::memset(area, 0, real);
    return true;
}

// A request past the end is shortened and still succeeds: in a 1000 byte file, 200 bytes at 900
// deliver 100. The caller is not told the shorter count and must work it out from the file size. A
// position exactly at the end succeeds with nothing written.
bool ArchivedFile::ReadAt(std::uint64_t position, std::uint8_t* buffer, std::uint32_t count) {
    if (position > block_.fileSize) {
        PushError(Kavro::kErrorInvalidArgument, "%s - offset:%lld out of range (0, %llu)", "System_Kavro::kavro_read",
                  static_cast<long long>(position), static_cast<unsigned long long>(block_.fileSize));
        return false;
    }
    count = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, block_.fileSize - position));
    if (count == 0) return true;
    bool ok = Sectored() ? ReadSectors(position, buffer, count) : ReadStored(position, buffer, count);
    // The sectored way pushes its own messages, with the sector's details, where the failure
    // occurs.
    if (!ok && !Sectored())
        PushError(kErrorRead, "%s - PerformRead error %lld %d", "System_Kavro::KavroReadHandler::ReadData",
                  static_cast<long long>(position), static_cast<int>(count));
    RepairTarget target = Target();
    // The file may be purged and reloaded from the archives; not while the
    // archive reads one of its own files under its lock (its tables are
    // loading), since the archives lock comes first.
    if (!ok && !Streamed() && owner_ != nullptr) {
        // Success here means the handler has supplied the requested bytes in `buffer`, so the
        // whole read counts as good.
        ok = errorHandler_->HandleSectionError(target, buffer, position, count);
        if (!ok && Sectored())
            PushError(Kavro::kErrorInvalidArgument, "%s - fail to repair non-streamed file offset %lld amount %d",
                      "System_Kavro::SectorReadHandler::ReadData", static_cast<long long>(position),
                      static_cast<int>(count));
    }
    // The handler's answer only decides whether this message is pushed; the read fails in both
    // cases.
    if (!ok && !errorHandler_->HandleReadError(target))
        PushError(Kavro::kErrorInvalidArgument, "%s - fail to repair offset %lld amount %d", "System_Kavro::kavro_read",
                  static_cast<long long>(position), static_cast<int>(count));
    return ok;
}

// Expects a range already clipped to the file, since sector indexes are not checked against the
// table here. On failure the buffer may already hold the sectors decoded before the bad one.
bool ArchivedFile::ReadSectors(std::uint64_t position, std::uint8_t* buffer, std::uint32_t count) {
    if (!InitializeSectorTable()) return false;
    const std::uint64_t end = position + count;
    // With 4096 byte sectors in a 20000 byte file, 8000 bytes at 5000 touch sectors 1 to 3: 3192
    // bytes are copied from sector 1, sector 2 decodes directly at buffer + 3192, and 712 bytes
    // come from sector 3.
    for (std::uint64_t index = position / sectorSize_; index * sectorSize_ < end; ++index) {
        const std::uint64_t start = index * sectorSize_;
        const std::uint32_t real = Kvr::SectorLength(block_.fileSize, sectorSize_, index);
        // The sector's real length is used, so a short last sector also counts as whole when the
        // request reaches the end of the file.
        if (start >= position && start + real <= end) {
            // A whole sector of the request decodes straight into the caller's buffer.
            if (!ReadSector(index, buffer + (start - position))) return false;
            continue;
        }
        // A sector can only be decoded as a whole, so a partly requested one goes through scratch_
        // and just the overlap is copied.
        scratch_.resize(sectorSize_);
        if (!ReadSector(index, scratch_.data())) return false;
        const std::uint64_t from = std::max(start, position);
        const std::uint64_t to = std::min(start + real, end);
        std::memcpy(buffer + (from - position), scratch_.data() + (from - start), to - from);
    }
    return true;
}

// Clips like the archived read, but a position past the end fails without pushing a message.
bool LooseFile::ReadAt(std::uint64_t position, std::uint8_t* buffer, std::uint32_t count) {
    const std::uint64_t size = Size();
    if (position > size) return false;
    count = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, size - position));
    return count == 0 || stream_->ReadAt(position, buffer, count);
}

bool ReadWholeArchivedFile(KvrArchive& archive, const Kvr::KvrBlock& block, const char* name, std::uint32_t flags,
                           std::vector<std::uint8_t>& bytes) {
    // The block is checked before memory is reserved from its size. The limit of 1 GiB also keeps
    // the size within the 32 bit count that ReadAt takes.
    if (!Kvr::IsUsable(block.flags, block.storedSize, block.fileSize) ||
        !Kvr::BlockInsideArchive(block, archive.archiveEnd - archive.headerOffset, archive.header.rawChunkSize) ||
        block.fileSize > (1u << 30))
        return false;
    // Without an owner, ReadAt leaves out the step that reloads the file from the archives.
    ArchivedFile file(archive, nullptr, block, name, flags);
    // The vector gets its full size before the read, so after a failure its length says nothing
    // about how much was read.
    bytes.resize(block.fileSize);
    return file.ReadAt(0, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

}  // namespace Quillmar::Kavro
