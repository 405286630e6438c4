#pragma once
// Files opened for writing: a new file of an archive, encoded and stored
// when it closes, and a loose file written straight to disk.

#include <cstdint>
#include <string>
#include <vector>

#include "archive/kavro/ArchivedFile.h"
#include "core/file/FileHandlePtr.h"

namespace Quillmar::Kavro {

// The bytes are kept until Finish, which stores them in the form the block
// flags ask for (whole, sectors with their table and checksums, a single
// unit; enciphered; chunk digests in archives that carry them) at the
// archive's next free position, and completes the block entry. Until then
// the entry does not exist for lookups.
class WrittenFile final : public OpenFile {
public:
    WrittenFile(ArchivePtr archive, std::string name, std::uint32_t blockIndex, std::uint64_t capacity,
                std::uint32_t flags, bool keepMD5);

    std::uint64_t Size() const override { return bytes_.size(); }
    bool ReadAt(std::uint64_t, std::uint8_t*, std::uint32_t) override { return false; }
    const std::string& Name() const override { return name_; }
    const KvrArchive* Archive() const override { return archive_.get(); }
    bool Write(const std::uint8_t* data, std::uint32_t count) override;
    bool Finish() override;
    ArchivePtr Holder() const override { return archive_; }

private:
    ArchivePtr archive_;
    std::string name_;
    std::uint32_t blockIndex_;
    std::uint64_t capacity_;
    std::uint32_t flags_;
    bool keepMD5_;
    bool finished_ = false;
    std::vector<std::uint8_t> bytes_;
};

class LooseWrittenFile final : public OpenFile {
public:
    LooseWrittenFile(File::FileHandlePtr file, std::string name) : file_(std::move(file)), name_(std::move(name)) {}
    std::uint64_t Size() const override { return size_; }
    bool ReadAt(std::uint64_t, std::uint8_t*, std::uint32_t) override { return false; }
    const std::string& Name() const override { return name_; }
    bool Write(const std::uint8_t* data, std::uint32_t count) override;
    bool Finish() override;

private:
    File::FileHandlePtr file_;
    std::string name_;
    std::uint64_t size_ = 0;
};

// Writes bytes at a position of the archive (relative to its header).
bool WriteArchived(KvrArchive& archive, std::uint64_t position, const std::uint8_t* data, std::uint64_t length);

}  // namespace Quillmar::Kavro
