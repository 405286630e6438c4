/*
 * Keeps up to four blocks of the lower stream in memory so that small reads near each other do not
 * go down each time. ReadAt splits a request at block borders: partial blocks come from Load,
 * whole ones bypass the cache. WriteAt, SetSize and ReleaseCache drop the blocks they make stale
 * before passing the call on. One mutex guards the slots and the use clock, and Load relies on its
 * caller holding it.
 */
#include "archive/kavro/BlockCache.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <new>

#include "archive/kavro/Archive.h"

namespace Quillmar::Kavro {

namespace {

constexpr std::uint64_t kBlockSize = 1u << 20;
constexpr std::align_val_t kBufferAlignment{1u << 16};
// Block starts are multiples of 1 MiB, so this value can never match one.
constexpr std::uint64_t kEmpty = ~0ull;

// Memory from the aligned operator new[] must go back through the delete that takes the same
// alignment; the default deleter would not do that.
struct AlignedFree {
    void operator()(std::uint8_t* bytes) const { ::operator delete[](bytes, kBufferAlignment); }
};

struct Slot {
    std::uint64_t offset = kEmpty;  // of the block it holds
    std::uint64_t lastUse = 0;
    std::unique_ptr<std::uint8_t[], AlignedFree> buffer;  // allocated on first use
};

class BlockCacheStream final : public ArchiveStream {
public:
    explicit BlockCacheStream(std::unique_ptr<ArchiveStream> lower) : lower_(std::move(lower)) {}

    std::uint64_t Size() const override { return lower_->Size(); }
    Storage::BackingStore* StorageFile() override { return lower_->StorageFile(); }
    // Writes go below; the blocks they touch are read again afterwards.
    bool WriteAt(std::uint64_t position, const void* data, std::uint32_t length) override {
        // Held through the lower write, so that no read can load the old bytes back between the
        // drop and the write.
        std::lock_guard guard(lock_);
        // Drops each block that overlaps the write. Ten bytes at 0xFFFFA end at 0x100004, so both
        // block 0 and block 0x100000 go. The buffers stay allocated for reuse.
        for (Slot& slot : slots_)
            if (slot.offset != kEmpty && slot.offset < position + length && position < slot.offset + kBlockSize)
                slot.offset = kEmpty;
        return lower_->WriteAt(position, data, length);
    }
    bool SetSize(std::uint64_t size) override {
        {
            std::lock_guard guard(lock_);
            // Drops blocks reaching past the new size: at 0x180000, block 0x100000 goes and block
            // 0 stays.
            for (Slot& slot : slots_)
                if (slot.offset != kEmpty && slot.offset + kBlockSize > size) slot.offset = kEmpty;
        }
        return lower_->SetSize(size);
    }
    bool Flush() override { return lower_->Flush(); }
    void ReleaseCache() override {
        {
            std::lock_guard guard(lock_);
            for (Slot& slot : slots_) slot = Slot{};
        }
        lower_->ReleaseCache();
    }

    bool ReadAt(std::uint64_t position, void* buffer, std::uint32_t length) override {
        const std::uint64_t size = Size();
        // Compared by subtraction, so that position + length cannot wrap round.
        if (position > size || length > size - position) {
            PushError(kErrorInvalidArgument, "IOAlignUnit::Read - Range Error");
            return false;
        }
        std::lock_guard guard(lock_);
        auto* out = static_cast<std::uint8_t*>(buffer);
        const std::uint64_t end = position + length;
        while (position < end) {
            // A read of 0x200000 bytes at 0x180000 takes 0x80000 bytes from cached block 0x100000,
            // reads block 0x200000 directly, and takes the last 0x80000 bytes from cached block
            // 0x300000.
            const std::uint64_t block = position / kBlockSize * kBlockSize;
            if (position == block && end - position >= kBlockSize) {
                // Whole blocks go straight to the caller.
                const std::uint64_t whole = (end - position) / kBlockSize * kBlockSize;
                if (!lower_->ReadAt(position, out, static_cast<std::uint32_t>(whole))) return false;
                out += whole;
                position += whole;
                continue;
            }
            const Slot* slot = Load(block);
            if (slot == nullptr) return false;
            const std::uint64_t piece = std::min(end, block + kBlockSize) - position;
            std::memcpy(out, slot->buffer.get() + (position - block), piece);
            out += piece;
            position += piece;
        }
        return true;
    }

private:
    // The slot holding the block, loading it into the least recently used
    // slot when no slot does.
    const Slot* Load(std::uint64_t block) {
        ++clock_;
        for (Slot& slot : slots_)
            if (slot.offset == block) {
                slot.lastUse = clock_;
                return &slot;
            }
        // The clock is at least 1 here, so slots never used, with lastUse 0, are filled before a
        // block is evicted.
        Slot& slot = *std::min_element(slots_.begin(), slots_.end(),
                                       [](const Slot& a, const Slot& b) { return a.lastUse < b.lastUse; });
        if (slot.buffer == nullptr)
            slot.buffer.reset(static_cast<std::uint8_t*>(::operator new[](kBlockSize, kBufferAlignment)));
        // A block reaching past the end holds zeros there.
        const std::uint64_t present = std::min(kBlockSize, Size() - block);
        // Marked empty before the read overwrites the buffer: after a failed read the slot must
        // not pass for its former block.
        slot.offset = kEmpty;
        if (!lower_->ReadAt(block, slot.buffer.get(), static_cast<std::uint32_t>(present))) return nullptr;
        std::memset(slot.buffer.get() + present, 0, kBlockSize - present);
        slot.offset = block;
        slot.lastUse = clock_;
        return &slot;
    }

    std::unique_ptr<ArchiveStream> lower_;
    std::mutex lock_;
    std::array<Slot, 4> slots_;
    std::uint64_t clock_ = 0;
};

}  // namespace

std::unique_ptr<ArchiveStream> WithBlockCache(std::unique_ptr<ArchiveStream> lower) {
    return std::make_unique<BlockCacheStream>(std::move(lower));
}

}  // namespace Quillmar::Kavro
