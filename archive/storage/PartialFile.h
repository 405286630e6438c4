#pragma once
// A content file that is only partly present on disk: the content at its
// final offsets, then one presence bit per block, then the "ptv3" trailer.
// Writers write whole blocks; their bits are set at once in memory (which
// other processes may share) and written back to disk lazily, only by the
// process holding the ".lock" companion.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "archive/storage/Bitfield.h"
#include "archive/storage/PartialBlockTracker.h"
#include "archive/storage/StorageLock.h"
#include "archive/storage/StorageSource.h"
#include "archive/storage/StorageTrailer.h"
#include "core/file/FileHandlePtr.h"
#include "core/file/ProgressParams.h"

namespace Quillmar::Storage {

// The clocks and the sleep of storage files, replaceable in tests.
struct StorageClock {
    std::uint32_t (*milliseconds)();  // monotonic, for the commit interval
    CoreTime (*now)();                // wall clock, for the lock's heartbeat
    void (*sleep)(std::uint32_t milliseconds);
};
const StorageClock& SystemStorageClock();

class PartialFile final : public BackingStore {
public:
    // What kind of source this is among the sources of content.
    static constexpr std::int32_t kSourceKind = 3;
    // Bitfield bits reach the disk at the latest this long after a write
    // (plus up to 4 s, spread by the write's offset).
    static constexpr std::uint32_t kCommitInterval = 28000;

    ~PartialFile() override;

    bool Read(void* buffer, std::uint64_t offset, std::uint64_t length) override;
    bool SkipPresentBlocks(ByteRange& range) override;
    bool MeasureMissingRun(ByteRange& range) override;
    bool AlignToBlocks(BlockRun& run) override;
    std::uint32_t GetBlockSize() const override { return layout_.blockSize; }
    std::uint64_t GetPresentBytes() const override;
    // Whole blocks at a block offset; only the range's last block may be
    // short, and only when it ends the content.
    bool Write(const void* buffer, std::uint64_t offset, std::uint32_t length) override;
    bool CommitPendingBits() override;
    bool Close() override;
    bool WriteUnaligned(const void* buffer, std::uint64_t offset, std::uint32_t length) override;
    // Counts the bytes as written; a block becomes present once all of it is.
    bool MarkWritten(std::uint64_t offset, std::uint32_t length) override;
    bool IsRangePresent(std::uint64_t offset, std::uint64_t length) const override;
    std::uint64_t CountPresentBytes(std::uint64_t offset, std::uint64_t length) const override;
    bool MarkRangeMissing(std::uint64_t offset, std::uint64_t length) override;
    bool IsAllPresent() const override { return complete_; }
    bool IsReadOnly() const override { return !lock_.Held(); }
    bool FirstMissingBlock(std::uint64_t offset, std::uint64_t length, BlockRun& run) const override;
    bool Matches(std::string_view path, std::uint64_t dataSize, std::int32_t streamVersion) const;

    // The content bytes of a range, whatever the bitfield says of them.
    bool ReadContent(void* buffer, std::uint64_t offset, std::uint64_t length);
    // Writes content bytes without marking any block present: for a writer
    // that marks blocks itself once it trusts their data.
    bool WriteContent(const void* buffer, std::uint64_t offset, std::uint32_t length);

    std::uint64_t DataSize() const { return layout_.dataSize; }
    std::int32_t StreamVersion() const { return streamVersion_; }
    const ProgressParams& Params() const { return params_; }

private:
    friend std::unique_ptr<PartialFile> OpenStorageFile(FileLayer*, std::string_view, std::uint64_t, std::int32_t,
                                                        ProgressParams*, const StorageClock&);

    PartialFile(const StorageLayout& layout, std::int32_t streamVersion, File::FileHandlePtr handle,
                const ProgressParams* params, std::string path, StorageLock lock, const StorageClock& clock);

    // Outcome of Initialize: on failure, whether opening should stop at once.
    enum class InitResult { Done, Failed, GiveUp };
    InitResult Initialize();
    bool LoadFromTrailer(std::int64_t fileLength);
    bool ShareAs(BitfieldPtr bitfield);
    InitResult RebuildHeader();
    bool WriteBitfieldBlocks(std::int32_t first, std::int32_t last);
    bool WriteTrailer();
    void MakeSparse();
    void WidenPending(std::int64_t first, std::int64_t last);
    void SetPresent(std::int64_t block);
    bool BlockPresent(std::int64_t block) const { return bitfield_ != nullptr && bitfield_->Test(block); }
    std::array<std::uint8_t, 16> BitfieldDigest() const;
    // The blocks a range touches, with the range cut at the content's end;
    // false when nothing of it lies within the content.
    bool BlocksOf(std::uint64_t offset, std::uint64_t length, std::int64_t& first, std::int64_t& last) const;

    StorageLayout layout_;
    std::int32_t streamVersion_;
    File::FileHandlePtr handle_;
    ProgressParams params_;
    std::string path_;
    StorageLock lock_;
    std::int32_t pendingFirst_ = -1;
    std::int32_t pendingLast_ = -1;
    std::uint32_t lastCommit_;
    BitfieldPtr bitfield_;
    std::array<std::uint8_t, 16> loadedDigest_{};
    std::unique_ptr<PartialBlockTracker> tracker_;
    bool initialised_ = false;
    bool handleOpen_ = false;
    bool complete_ = false;
    const StorageClock* clock_;
};

// Opens or creates the storage file at path for content of dataSize bytes
// on layer; null on failure. The content open is tried up to 11 times, with
// sleeps of 0.1 s growing to 15 s between attempts; the params' callback is
// asked at least every 100 ms of them and a stop ends the attempts.
std::unique_ptr<PartialFile> OpenStorageFile(FileLayer* layer, std::string_view path, std::uint64_t dataSize,
                                             std::int32_t streamVersion, ProgressParams* params,
                                             const StorageClock& clock = SystemStorageClock());
// OpenStorageFile below the streaming layer when it is on the file-layer
// stack, else on the top of the stack (no code of this program pushes it).
std::unique_ptr<PartialFile> OpenStreamingStorageFile(std::string_view path, std::uint64_t dataSize,
                                                      std::int32_t streamVersion, ProgressParams* params,
                                                      const StorageClock& clock = SystemStorageClock());

// Names the streaming layer's template for OpenStreamingStorageFile to look
// for (the streaming package does so when it pushes the layer).
void SetStreamingLayerTemplate(const FileTemplate* layerTemplate);

}  // namespace Quillmar::Storage
