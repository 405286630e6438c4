#pragma once
// The per-file error handlers the read path asks when something is wrong:
// the plain handler gives up at once, the repair-on-demand handler marks the
// damaged range missing in the archive's storage file and reads it again,
// the standalone handler collects bad sectors instead of failing.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/kvr/KvrFormat.h"

namespace Quillmar::Kavro {

struct KvrArchive;

// The file a repair works on. Offsets handed to the handlers count from the
// file's stored start.
struct RepairTarget {
    KvrArchive& archive;
    const std::string& name;
    std::uint64_t storedOffset = 0;  // the file's stored start inside the archive
    std::uint64_t storedSize = 0;
    std::uint64_t fileSize = 0;
    std::uint32_t chunkSize = 0;  // the archive's raw chunk size, 0 without chunk digests
};

class KvrErrorHandler {
public:
    virtual ~KvrErrorHandler() = default;
    // The sector table could not be read; true when buffer now holds it.
    virtual bool HandleSectorTableError(RepairTarget&, std::uint8_t* /*buffer*/, std::uint64_t /*offset*/,
                                        std::uint32_t /*length*/) {
        return false;
    }
    virtual bool HandleChecksumTableError(RepairTarget&) { return false; }
    // A sector that does not decode; true when the read goes on without it.
    virtual bool AddBadBlock(std::uint32_t /*sector*/) { return false; }
    virtual bool HandleReadError(RepairTarget&) { return false; }
    virtual bool HandleWriteError(RepairTarget&) { return false; }
    // A chunk whose MD5 differs: true when buffer and expected were read again.
    virtual bool HandleMD5BlockError(RepairTarget&, std::uint8_t* /*buffer*/, std::uint64_t /*dataStart*/,
                                     std::uint32_t /*index*/, std::uint32_t /*chunkSize*/, std::uint32_t /*length*/,
                                     Kvr::Digest& /*expected*/) {
        return false;
    }
    // A read of [offset, offset + length) of the file failed; true when
    // buffer now holds those bytes.
    virtual bool HandleSectionError(RepairTarget&, std::uint8_t* /*buffer*/, std::uint64_t /*offset*/,
                                    std::uint32_t /*length*/) {
        return false;
    }
    virtual bool TakeBadBlocks(std::vector<std::uint32_t>& /*out*/) { return false; }
};

class KvrRepairOnDemandErrorHandler final : public KvrErrorHandler {
public:
    bool HandleSectorTableError(RepairTarget& target, std::uint8_t* buffer, std::uint64_t offset,
                                std::uint32_t length) override;
    bool HandleMD5BlockError(RepairTarget& target, std::uint8_t* buffer, std::uint64_t dataStart, std::uint32_t index,
                             std::uint32_t chunkSize, std::uint32_t length, Kvr::Digest& expected) override;
    bool HandleSectionError(RepairTarget& target, std::uint8_t* buffer, std::uint64_t offset,
                            std::uint32_t length) override;
};

class KvrStandaloneRepairErrorHandler final : public KvrErrorHandler {
public:
    bool AddBadBlock(std::uint32_t sector) override {
        badBlocks_.push_back(sector);
        return true;
    }
    bool TakeBadBlocks(std::vector<std::uint32_t>& out) override {
        out.swap(badBlocks_);
        return true;
    }

private:
    std::vector<std::uint32_t> badBlocks_;
};

// The handler of a file opened with `flags` in an archive whose raw chunk
// size is `rawChunkSize`: flag 0x800 collects bad sectors; chunk digests
// bring repair on demand unless repair is disabled; else the plain handler.
std::unique_ptr<KvrErrorHandler> MakeErrorHandler(std::uint32_t flags, std::uint32_t rawChunkSize);

}  // namespace Quillmar::Kavro
