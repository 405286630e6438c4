#pragma once
// An open file of the archive library: a file stored in an archive (whole,
// in sectors or as a single unit, with its checksums, cipher, compression and
// MD5 chunk digests) or a loose file on disk.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "archive/kavro/Archive.h"
#include "archive/kavro/ErrorHandler.h"
#include "archive/kvr/KvrLayout.h"

namespace Quillmar::Kavro {

class OpenFile {
public:
    virtual ~OpenFile() = default;
    virtual std::uint64_t Size() const = 0;
    // Reads count bytes at position; count never passes the end.
    virtual bool ReadAt(std::uint64_t position, std::uint8_t* buffer, std::uint32_t count) = 0;
    virtual const std::string& Name() const = 0;
    virtual const KvrArchive* Archive() const { return nullptr; }
    // Where an archived file's stored bytes lie in its archive, and how many.
    virtual std::uint64_t StoredOffset() const { return 0; }
    virtual std::uint64_t StoredSize() const { return 0; }
    // Files opened for writing take bytes at their position, and are
    // completed when they close.
    virtual bool Write(const std::uint8_t* /*data*/, std::uint32_t /*count*/) { return false; }
    virtual bool Finish() { return true; }
    // The archive the file holds a reference on, if any.
    virtual ArchivePtr Holder() const { return nullptr; }

    std::uint64_t position = 0;
    // Present with file flag 0x20: reads and moves of the position take it,
    // so the handle may be shared between threads.
    std::unique_ptr<std::mutex> lock;
};

class ArchivedFile final : public OpenFile {
public:
    // owner holds the archive for the file's lifetime; it may be empty while
    // the archive itself reads one of its own files.
    ArchivedFile(KvrArchive& archive, ArchivePtr owner, const Kvr::KvrBlock& block, std::string name,
                 std::uint32_t flags);

    std::uint64_t Size() const override { return block_.fileSize; }
    bool ReadAt(std::uint64_t position, std::uint8_t* buffer, std::uint32_t count) override;
    const std::string& Name() const override { return name_; }
    const KvrArchive* Archive() const override { return &archive_; }
    std::uint64_t StoredOffset() const override { return block_.position; }
    std::uint64_t StoredSize() const override { return block_.storedSize; }
    const ArchivePtr& Owner() const { return owner_; }
    const Kvr::Digest& MD5() const { return block_.md5; }
    // The whole stored range marked missing in the archive's storage file,
    // so that a second read fetches it again.
    bool MarkStoredRangeRemote();
    ArchivePtr Holder() const override { return owner_; }

private:
    bool Sectored() const { return (block_.flags & Kvr::kFlagSectoredBits) != 0; }
    // The archive's stream has a storage file behind it.
    bool Streamed() const { return archive_.stream->StorageFile() != nullptr; }
    RepairTarget Target() { return {archive_, name_, block_.position, block_.storedSize, block_.fileSize, chunkSize_}; }
    bool ReadSectors(std::uint64_t position, std::uint8_t* buffer, std::uint32_t count);
    bool InitializeSectorTable();
    // Decodes sector i into area, which holds its real length.
    bool ReadSector(std::uint64_t index, std::uint8_t* area);
    // Reads stored bytes [offset, offset + length) of the file, checking the
    // MD5 chunks they lie in first.
    bool ReadStored(std::uint64_t offset, std::uint8_t* buffer, std::uint64_t length);
    bool VerifyChunks(std::uint64_t offset, std::uint64_t length);
    // Pushes a formatted text followed by the file's block entry.
    void PushWithEntry(std::int32_t code, const char* format, const char* where, unsigned a, unsigned b, unsigned c,
                       unsigned d = 0) const;

    KvrArchive& archive_;
    ArchivePtr owner_;
    Kvr::KvrBlock block_;
    std::string name_;
    std::uint32_t flags_;
    std::uint32_t key_ = 0;
    bool enciphered_ = false;
    std::uint32_t sectorSize_ = 0;
    bool tableReady_ = false;
    std::vector<std::uint32_t> offsets_;
    std::vector<std::uint32_t> checksums_;
    std::vector<std::uint8_t> scratch_;
    // MD5 chunks: digests loaded on first use, and which chunks passed.
    std::uint32_t chunkSize_ = 0;
    std::uint64_t chunkData_ = 0, chunkCount_ = 0;
    std::vector<std::uint8_t> digests_;
    std::vector<bool> chunkVerified_;
    std::unique_ptr<KvrErrorHandler> errorHandler_;
};

class LooseFile final : public OpenFile {
public:
    LooseFile(std::unique_ptr<ArchiveStream> stream, std::string name)
        : stream_(std::move(stream)), name_(std::move(name)) {}
    std::uint64_t Size() const override { return stream_->Size(); }
    bool ReadAt(std::uint64_t position, std::uint8_t* buffer, std::uint32_t count) override;
    const std::string& Name() const override { return name_; }

private:
    std::unique_ptr<ArchiveStream> stream_;
    std::string name_;
};

// Reads a whole file of the archive (used for "(attributes)" while the
// tables load).
bool ReadWholeArchivedFile(KvrArchive& archive, const Kvr::KvrBlock& block, const char* name, std::uint32_t flags,
                           std::vector<std::uint8_t>& bytes);

}  // namespace Quillmar::Kavro
