#pragma once
// A delta file: a file of an archive stored as a patch that turns the file
// of the same name in a later archive of the search order (its base, itself
// possibly a delta) into this file's content. Reading gives the patched
// content; with archive flag 0x2000 the stored bytes are read as they are.
//
// Stored data: u32 metadata length (its third byte 0), u32 flags
// 0x80000000, u32 patched size, the MD5 of the patch bytes, then the patch
// (chunks "PTCH", "MD5_", "XFRM").

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/kavro/ArchivedFile.h"

namespace Quillmar::Kavro {

inline constexpr std::uint32_t kArchiveRawDeltas = 0x2000;

class DeltaFile final : public OpenFile {
public:
    // Reads and checks the metadata and the patch's digests and opens the
    // base; null with the reason pushed and the last error set on failure.
    static std::unique_ptr<OpenFile> Open(const ArchivePtr& archive, const Kvr::KvrBlock& block,
                                          const std::string& name, std::uint32_t flags);
    ~DeltaFile() override;

    std::uint64_t Size() const override { return raw_ ? stored_->Size() : patchedSize_; }
    bool ReadAt(std::uint64_t position, std::uint8_t* buffer, std::uint32_t count) override;
    const std::string& Name() const override { return stored_->Name(); }
    const KvrArchive* Archive() const override { return stored_->Archive(); }
    std::uint64_t StoredOffset() const override { return stored_->StoredOffset(); }
    std::uint64_t StoredSize() const override { return stored_->StoredSize(); }
    ArchivePtr Holder() const override { return archive_; }

private:
    DeltaFile(ArchivePtr archive, std::unique_ptr<ArchivedFile> stored)
        : archive_(std::move(archive)), stored_(std::move(stored)) {}
    bool ReadMetadata();
    bool OpenBase(std::uint32_t flags);
    // The whole patched content into output (patchedSize_ bytes).
    bool PatchInto(std::uint8_t* output);
    bool ReadSource(std::vector<std::uint8_t>& base);
    bool ReadPatchBytes(std::vector<std::uint8_t>& patch);

    ArchivePtr archive_;
    std::unique_ptr<ArchivedFile> stored_;
    bool raw_ = false;
    std::uint32_t patchedSize_ = 0;
    Kvr::Digest patchDigest_{};
    std::uint8_t md5Before_[16] = {};
    std::uint8_t md5After_[16] = {};
    std::uint64_t base_ = 0;  // the base's file handle
    std::vector<std::uint8_t> applied_;
};

}  // namespace Quillmar::Kavro
