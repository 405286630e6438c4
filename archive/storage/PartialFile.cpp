/*
 * Keeps the content, presence bits and pending bit range of one partly present file in step. Read
 * tests the bits before it touches the disk, while Write and WriteUnaligned put the data down
 * first and set bits after. Changed bits widen a single pending range, which CommitPendingBits
 * hands to WriteBitfieldBlocks once the interval has passed or at Close; only a holder of the lock
 * gets them to disk. Pieces of blocks go through the tracker, which tells when a block has all its
 * bytes. Nothing can be read by presence until Initialize has supplied a bitfield, and the
 * destructor closes before it gives up bitfield and lock.
 */
#include "archive/storage/PartialFile.h"

#include "archive/storage/LocalityFactory.h"
#include "core/hash/MD5.h"
#include "core/time/Clock.h"

#include <algorithm>
#include <thread>

namespace Quillmar::Storage {
namespace {

// The file layer moves at most 32 bits of bytes per call.
constexpr std::uint64_t kReadChunk = std::uint64_t{1} << 30;

// Splits a long read into pieces of at most 1 GiB, so 2.5 GiB becomes reads of 1, 1 and 0.5 GiB. A
// length of zero succeeds without touching the file; after a failure the buffer may already be
// partly filled.
bool ReadBytes(FileHandle* handle, void* buffer, std::uint64_t offset, std::uint64_t length) {
    auto* out = static_cast<std::uint8_t*>(buffer);
    while (length > 0) {
        const std::uint64_t chunk = std::min(length, kReadChunk);
        if (!File::ReadAtExact(handle, out, static_cast<std::int64_t>(offset), static_cast<std::uint32_t>(chunk)))
            return false;
        out += chunk;
        offset += chunk;
        length -= chunk;
    }
    return true;
}

std::string WithBackslashes(std::string_view path) {
    std::string text(path);
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

// Keeps the low 32 bits, so the count wraps about every 49.7 days and only differences between two
// readings mean anything.
std::uint32_t SystemMilliseconds() { return static_cast<std::uint32_t>(Time::GetMilliseconds()); }
void SystemSleep(std::uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

}  // namespace

// The clock is static because each PartialFile keeps a pointer to it; a clock passed in by a test
// must likewise outlive the file.
const StorageClock& SystemStorageClock() {
    static constexpr StorageClock clock{SystemMilliseconds, Time::Now, SystemSleep};
    return clock;
}

// Leaves the object without a bitfield, so no block counts as present until Initialize has run.
// The params are copied: a status changed in the copy has to be carried back to the caller's
// params by the opener.
PartialFile::PartialFile(const StorageLayout& layout, std::int32_t streamVersion, File::FileHandlePtr handle,
                         const ProgressParams* params, std::string path, StorageLock lock, const StorageClock& clock)
    : layout_(layout),
      streamVersion_(streamVersion),
      handle_(std::move(handle)),
      params_(params != nullptr ? *params : ProgressParams{}),
      path_(std::move(path)),
      lock_(std::move(lock)),
      lastCommit_(clock.milliseconds()),
      handleOpen_(handle_ != nullptr),
      clock_(&clock) {
    params_.targetSize = layout_.TotalSize();
}

// The order matters: Close needs the bitfield for its digest and the lock for its last write, so
// both are released only afterwards. After a failed Initialize, Close returns at once and no bits
// are written.
PartialFile::~PartialFile() {
    if (handleOpen_) {
        Close();
        handleOpen_ = false;
    }
    ReleaseBitfield(std::move(bitfield_));
    lock_.Release();
    tracker_.reset();
}

bool PartialFile::BlocksOf(std::uint64_t offset, std::uint64_t length, std::int64_t& first, std::int64_t& last) const {
    const std::uint64_t size = layout_.dataSize;
    if (length == 0 || offset >= size) return false;
    // Cutting length before adding keeps the sum from overflowing. With blocks of 100 bytes,
    // offset 250 and length 150 give end 400, first 2 and last (400 - 1) / 100 = 3; without the -
    // 1, block 4 would be included.
    const std::uint64_t end = offset + std::min(length, size - offset);
    first = static_cast<std::int64_t>(offset / layout_.blockSize);
    last = static_cast<std::int64_t>((end - 1) / layout_.blockSize);
    return true;
}

// Keeps one range rather than a list, with -1 for none: pending block 5 followed by block 9
// becomes 5 to 9. The blocks between are written too, with the values they have in memory. An
// empty range, as for content without blocks, changes nothing.
void PartialFile::WidenPending(std::int64_t first, std::int64_t last) {
    if (first > last) return;
    if (pendingFirst_ < 0 || first < pendingFirst_) pendingFirst_ = static_cast<std::int32_t>(first);
    if (pendingLast_ < 0 || last > pendingLast_) pendingLast_ = static_cast<std::int32_t>(last);
}

void PartialFile::SetPresent(std::int64_t block) {
    bitfield_->Set(block);
    WidenPending(block, block);
}

std::array<std::uint8_t, 16> PartialFile::BitfieldDigest() const {
    std::array<std::uint8_t, 16> digest{};
    if (bitfield_ != nullptr) MD5::HashBuffer(digest, bitfield_->Data(), bitfield_->Bytes().size());
    return digest;
}

bool PartialFile::Read(void* buffer, std::uint64_t offset, std::uint64_t length) {
    // Testing offset first keeps dataSize - offset from wrapping below zero, and comparing length
    // with that difference avoids the overflow that offset + length could have.
    if (handle_ == nullptr || offset > layout_.dataSize || length > layout_.dataSize - offset) return false;
    if (!complete_ && !IsRangePresent(offset, length)) return false;
    return ReadBytes(handle_.get(), buffer, offset, length);
}

bool PartialFile::ReadContent(void* buffer, std::uint64_t offset, std::uint64_t length) {
    if (handle_ == nullptr || offset > layout_.dataSize || length > layout_.dataSize - offset) return false;
    return ReadBytes(handle_.get(), buffer, offset, length);
}

bool PartialFile::WriteContent(const void* buffer, std::uint64_t offset, std::uint32_t length) {
    if (handle_ == nullptr || offset > layout_.dataSize || length > layout_.dataSize - offset) return false;
    return length == 0 || File::WriteAtBuffer(handle_.get(), buffer, static_cast<std::int64_t>(offset), length);
}

// Moves the range to its first missing byte; false means nothing missing is left in it. With
// blocks of 100 bytes, 0 and 1 present and 2 missing, offset 50 and length 300 become 100 and 250,
// then 200 and 150, where it stops with true.
bool PartialFile::SkipPresentBlocks(ByteRange& range) {
    if (range.offset >= layout_.dataSize) return false;
    range.length = std::min(range.length, layout_.dataSize - range.offset);
    while (range.length > 0) {
        if (!BlockPresent(static_cast<std::int64_t>(range.offset / layout_.blockSize))) return true;
        const std::uint64_t step =
            std::min<std::uint64_t>(layout_.blockSize - range.offset % layout_.blockSize, range.length);
        range.offset += step;
        range.length -= step;
    }
    return false;
}

bool PartialFile::MeasureMissingRun(ByteRange& range) {
    const std::uint64_t size = layout_.dataSize;
    if (range.offset >= size) {
        range.length = 0;
        return false;
    }
    const std::uint64_t end = range.offset + std::min(range.length, size - range.offset);
    std::uint64_t position = range.offset;
    // Stops at the first present block, so a range that starts in one gets length 0 and false.
    // Whole blocks are stepped over, so the length can grow: with blocks of 100 bytes and block 1
    // missing, offset 150 and length 20 come back as length 50.
    while (position < end && !BlockPresent(static_cast<std::int64_t>(position / layout_.blockSize)))
        position += layout_.blockSize - position % layout_.blockSize;
    range.length = std::min(position, size) - range.offset;
    return range.length != 0;
}

bool PartialFile::AlignToBlocks(BlockRun& run) {
    if (run.length == 0) {
        run.count = 0;
        return false;
    }
    const std::uint64_t size = layout_.dataSize;
    const std::uint64_t block = layout_.blockSize;
    if (run.offset >= size) {
        run.length = 0;
        run.count = 0;
        return false;
    }
    const std::uint64_t end = run.offset + std::min(run.length, size - run.offset);
    const std::uint64_t start = run.offset - run.offset % block;
    // Rounds up to a block end but not past the content. With blocks of 100 bytes and 950 bytes of
    // content, offset 850 and length 100 become offset 800 and length 150, and the count rounds up
    // to 2 for the short last block.
    const std::uint64_t alignedEnd = std::min((end + block - 1) / block * block, size);
    run.offset = start;
    run.length = alignedEnd - start;
    run.count = static_cast<std::uint32_t>((run.length + block - 1) / block);
    return true;
}

std::uint64_t PartialFile::GetPresentBytes() const {
    if (complete_) return layout_.dataSize;
    if (bitfield_ == nullptr) return 0;
    return bitfield_->CountSet() * layout_.blockSize;
}

bool PartialFile::Write(const void* buffer, std::uint64_t offset, std::uint32_t length) {
    const std::uint64_t size = layout_.dataSize;
    if (handle_ == nullptr || bitfield_ == nullptr || offset > size || length > size - offset) return false;
    if (length == 0) return true;
    if (offset % layout_.blockSize != 0) return false;
    // A bit vouches for its whole block, so a piece that leaves part of a block unwritten is
    // refused; such pieces belong in WriteUnaligned.
    if (length % layout_.blockSize != 0 && offset + length != size) return false;
    if (!File::WriteAtBuffer(handle_.get(), buffer, static_cast<std::int64_t>(offset), length)) return false;

    // Bits only after the data is written: a reader that sees one can read the block.
    const auto first = static_cast<std::int64_t>(offset / layout_.blockSize);
    const auto last = static_cast<std::int64_t>((offset + length - 1) / layout_.blockSize);
    for (std::int64_t block = first; block <= last; ++block) bitfield_->Set(block);
    WidenPending(first, last);

    const std::uint32_t due = kCommitInterval + static_cast<std::uint32_t>(offset % 4096);
    // Within this class only Write looks at the interval. Bits set by MarkWritten or cleared by
    // MarkRangeMissing wait for the next due Write, a direct commit or Close.
    if (Time::Elapsed(lastCommit_, clock_->milliseconds()) >= due) CommitPendingBits();
    return true;
}

bool PartialFile::CommitPendingBits() {
    if (pendingFirst_ < 0 || pendingLast_ < 0) return true;
    if (!WriteBitfieldBlocks(pendingFirst_, pendingLast_)) return false;
    // Reset only after success, so a failed write keeps its range for the next attempt.
    pendingFirst_ = pendingLast_ = -1;
    lastCommit_ = clock_->milliseconds();
    return true;
}

bool PartialFile::WriteBitfieldBlocks(std::int32_t first, std::int32_t last) {
    // A process that opened without the lock takes it over here once the holder's heartbeat looks
    // stale. If it still has none, the call reports success without writing and the caller drops
    // its pending range; the bits stay in memory.
    if (!lock_.Held() && lock_.LooksStale(clock_->now())) lock_.Take();
    if (!lock_.Held()) return true;
    if (handle_ == nullptr || bitfield_ == nullptr) return false;
    const Bitfield::BlockBytes range = bitfield_->BytesOfBlocks(first, last);
    if (range.bytes.empty()) return false;
    // The bitfield starts right behind the content, so the byte offset within it is added to
    // dataSize.
    const bool written = File::WriteAtBuffer(handle_.get(), range.bytes.data(),
                                             static_cast<std::int64_t>(layout_.dataSize) + range.offset,
                                             static_cast<std::uint32_t>(range.bytes.size()));
    // Stamped even when the write failed, because the heartbeat shows that the holder is alive,
    // not that its data arrived.
    lock_.Stamp(clock_->now());
    return written;
}

bool PartialFile::Close() {
    if (!initialised_) return false;
    // Bits cleared since the last commit leave the digest as it was at load,
    // so pending bits are written whatever the digest says.
    CommitPendingBits();
    // Bits set by others who share the bitfield are not in this object's pending range. Any
    // difference from the digest at load therefore writes the whole bitfield.
    if (BitfieldDigest() != loadedDigest_) {
        WidenPending(0, layout_.blockCount - 1);
        CommitPendingBits();
    }
    handle_.reset();
    initialised_ = false;
    return false;
}

bool PartialFile::WriteUnaligned(const void* buffer, std::uint64_t offset, std::uint32_t length) {
    if (handle_ == nullptr || offset > layout_.dataSize || length > layout_.dataSize - offset) return false;
    if (!File::WriteAtBuffer(handle_.get(), buffer, static_cast<std::int64_t>(offset), length)) return false;
    MarkWritten(offset, length);
    return true;
}

// Splits the range at block borders. With blocks of 100 bytes, offset 150 and length 250 give the
// tracker bytes 50 to 100 of block 1, while blocks 2 and 3 are covered whole and become present at
// once.
bool PartialFile::MarkWritten(std::uint64_t offset, std::uint32_t length) {
    if (bitfield_ == nullptr || offset > layout_.dataSize || length > layout_.dataSize - offset) return false;
    if (length == 0) return true;
    if (tracker_ == nullptr)
        tracker_ =
            std::make_unique<PartialBlockTracker>(path_, layout_.dataSize, layout_.blockSize, layout_.blockCount);
    const std::uint64_t end = offset + length;
    for (std::uint64_t position = offset; position < end;) {
        const auto block = static_cast<std::int32_t>(position / layout_.blockSize);
        const std::uint64_t blockStart = static_cast<std::uint64_t>(block) * layout_.blockSize;
        const std::uint64_t blockEnd = blockStart + layout_.BlockLength(block);
        const std::uint64_t pieceEnd = std::min(end, blockEnd);
        if (position == blockStart && pieceEnd == blockEnd) {
            // Drops pieces recorded earlier for this block, which would otherwise stay listed as
            // unfinished.
            tracker_->Forget(block);
            SetPresent(block);
        } else if (tracker_->Add(block, static_cast<std::uint32_t>(position - blockStart),
                                 static_cast<std::uint32_t>(pieceEnd - blockStart))) {
            SetPresent(block);
        }
        position = pieceEnd;
    }
    return true;
}

bool PartialFile::IsRangePresent(std::uint64_t offset, std::uint64_t length) const {
    if (length == 0) return true;
    if (offset > layout_.dataSize || length > layout_.dataSize - offset) return false;
    std::int64_t first = 0, last = 0;
    // The result can be ignored: a non-empty range that passed the checks above lies within the
    // content, so first and last are set.
    BlocksOf(offset, length, first, last);
    for (std::int64_t block = first; block <= last; ++block)
        if (!BlockPresent(block)) return false;
    return true;
}

std::uint64_t PartialFile::CountPresentBytes(std::uint64_t offset, std::uint64_t length) const {
    std::int64_t first = 0, last = 0;
    if (!BlocksOf(offset, length, first, last)) return 0;
    const std::uint64_t end = offset + std::min(length, layout_.dataSize - offset);
    std::uint64_t count = 0;
    for (std::int64_t block = first; block <= last; ++block) {
        if (!BlockPresent(block)) continue;
        const std::uint64_t blockStart = static_cast<std::uint64_t>(block) * layout_.blockSize;
        // Counts only the part of the block inside the range. With blocks of 100 bytes, 1 and 2
        // present, offset 150 and length 100 give 200 - 150 plus 250 - 200, in all 100.
        count += std::min(end, blockStart + layout_.blockSize) - std::max(offset, blockStart);
    }
    return count;
}

bool PartialFile::MarkRangeMissing(std::uint64_t offset, std::uint64_t length) {
    if (bitfield_ == nullptr) return false;
    std::int64_t first = 0, last = 0;
    if (!BlocksOf(offset, length, first, last)) return true;
    for (std::int64_t block = first; block <= last; ++block) bitfield_->Clear(block);
    WidenPending(first, last);
    // Read skips the bits while complete_ is set, so leaving it would keep serving the blocks just
    // cleared.
    complete_ = false;
    return true;
}

// Returns false only when a present block ends the run inside the range, so true also covers a
// range with nothing missing; run.count tells the two apart. With blocks of 100 bytes, 0 and 3
// present, offset 50 and length 500 give a run at 100 of two blocks, and false.
bool PartialFile::FirstMissingBlock(std::uint64_t offset, std::uint64_t length, BlockRun& run) const {
    run = {};
    std::int64_t first = 0, last = 0;
    if (!BlocksOf(offset, length, first, last)) return true;
    const std::uint64_t block = layout_.blockSize;
    bool endedInside = false;
    for (std::int64_t index = first; index <= last; ++index) {
        if (BlockPresent(index)) {
            if (run.count == 0) continue;
            endedInside = true;
            break;
        }
        if (run.count == 0) run.offset = static_cast<std::uint64_t>(index) * block;
        run.length += block;
        ++run.count;
    }
    // Blocks were added at full size, so a run that includes a short last block is cut at the
    // content's end.
    if (run.count != 0) run.length = std::min(run.length, layout_.dataSize - run.offset);
    return !endedInside;
}

bool PartialFile::Matches(std::string_view path, std::uint64_t dataSize, std::int32_t streamVersion) const {
    if (streamVersion != streamVersion_ || dataSize != layout_.dataSize) return false;
    // Case counts: names that differ only in case are two files here.
    return WithBackslashes(path) == WithBackslashes(path_);
}

}  // namespace Quillmar::Storage
