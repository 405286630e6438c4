/*
 * Keeps a downloading entry as an append-only journal plus segments_, a map from ranges of the
 * final file to where their bytes lie in the journal. Opening replays the records in order to
 * rebuild the map; writes and verified marks are appended first and change the map only once that
 * succeeded. Reads, coverage checks and merge plans find their bytes through the map. Segments
 * never overlap, and journalEnd_ is the end of the last good record, where the next one goes. A
 * merge works from a copied plan with its own handle on the journal.
 */
#include "engine/storage/LooseFile.h"

#include "core/error/ThreadErrorState.h"
#include "core/file/File.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace Quillmar::Torrent::Rasterbar {
namespace {

// Merges copy at most this much at a time, whatever a record's length.
constexpr std::int64_t kMergeChunk = 1 << 20;
// A run of zeros at the journal's end is looked at this much at a time.
constexpr std::int64_t kZeroScanChunk = 1 << 16;
// The whole top byte is compared, so 0x81 there is no mark: taken as a plain offset it is
// negative, and ReadJournal calls the journal malformed.
constexpr std::uint64_t kTagMask = std::uint64_t{0xff} << 56;

void PutInt64(std::byte* out, std::uint64_t bits) {
    for (int i = 0; i < 8; ++i, bits >>= 8) out[i] = static_cast<std::byte>(bits & 0xff);
}

// Starts at the highest byte, so the first byte in the file ends up lowest whatever the machine's
// byte order: 0x10 followed by seven zeros gives 16.
std::uint64_t GetUint64(const std::byte* in) {
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | std::to_integer<std::uint64_t>(in[i]);
    return bits;
}

}  // namespace

LooseFile::LooseFile(std::string path, std::int64_t size)
    : Internal(std::move(path), size), journalPath_(JournalPathOf(path_)) {}

bool LooseFile::EnsureOpen() {
    if (handle_ == nullptr) handle_ = File::OpenOwned(journalPath_.c_str(), kStorageOpenMode);
    return handle_ != nullptr;
}

bool LooseFile::Open(ProgressCallback* callback) {
    segments_.clear();
    journalEnd_ = 0;
    tailDirty_ = false;
    handle_ = File::OpenOwned(journalPath_.c_str(), kStorageOpenMode);
    if (handle_ == nullptr) return false;

    std::int64_t end = 0;
    switch (ReadJournal(end, callback)) {
    case JournalState::Whole: journalEnd_ = end; return true;
    // journalEnd_ is set even if the trim fails: the next append then overwrites the broken tail,
    // and tailDirty_ makes it try the trim again.
    case JournalState::CutShort:
        journalEnd_ = end;
        tailDirty_ = true;
        TrimTail();
        return true;
    // Neither case says that the records are bad, so the journal stays on disk and only the state
    // in memory is dropped.
    case JournalState::Stopped:
    case JournalState::Unreadable:
        segments_.clear();
        handle_.reset();
        return false;
    case JournalState::Malformed: break;
    }
    // Its data downloads again.
    segments_.clear();
    handle_.reset();
    File::Delete(journalPath_.c_str());
    handle_ = File::OpenOwned(journalPath_.c_str(), kStorageOpenMode);
    // The result of the deletion is not checked, so the reopened file is also cut to 0 bytes; old
    // records could otherwise follow the new ones written from position 0.
    return handle_ != nullptr && File::SetEndOfFile(handle_.get(), 0, kFromBegin);
}

std::int64_t LooseFile::PresentBytesOf(const std::string& path, std::int64_t size) {
    // Goes round Open, which may trim or delete the journal; the probe opens it for reading only
    // and just replays it.
    LooseFile probe(path, size);
    if (File::GetPathKind(probe.journalPath_.c_str()) != FileKind::kFile) return 0;
    probe.handle_ =
        File::OpenOwned(probe.journalPath_.c_str(), FileOpenMode::kRead | FileOpenMode::kShareRead |
                                                        FileOpenMode::kShareWrite | FileOpenMode::kOpenExisting);
    std::int64_t end = 0;
    if (probe.handle_ == nullptr) return 0;
    const JournalState state = probe.ReadJournal(end, nullptr);
    if (state != JournalState::Whole && state != JournalState::CutShort) return 0;
    std::int64_t present = 0;
    // Segments do not overlap, so bytes written twice count once: records for [0, 100) and [50,
    // 150) give 150.
    for (const auto& [start, segment] : probe.segments_) present += segment.end - start;
    return present;
}

bool LooseFile::ZerosFrom(std::int64_t position, std::int64_t size) {
    std::vector<std::byte> chunk;
    while (position < size) {
        const std::int64_t count = std::min(kZeroScanChunk, size - position);
        chunk.resize(static_cast<std::size_t>(count));
        if (!File::ReadAtExact(handle_.get(), chunk.data(), position, static_cast<std::uint32_t>(count))) return false;
        if (std::any_of(chunk.begin(), chunk.end(), [](std::byte b) { return b != std::byte{0}; })) return false;
        position += count;
    }
    return true;
}

LooseFile::JournalState LooseFile::ReadJournal(std::int64_t& end, ProgressCallback* callback) {
    const FileInfo* info = File::GetHandleInfo(handle_.get());
    if (info == nullptr || info->size < 0) return JournalState::Unreadable;
    const std::int64_t size = info->size;
    std::int64_t position = 0;
    while (position < size) {
        // Set before the record is looked at, so that on CutShort the caller gets the start of the
        // incomplete record, which is where to cut.
        end = position;
        if (size - position < kRecordHeaderSize) return JournalState::CutShort;
        std::byte header[kRecordHeaderSize];
        if (!File::ReadAtExact(handle_.get(), header, position, kRecordHeaderSize)) return JournalState::Unreadable;
        const std::uint64_t offsetField = GetUint64(header);
        const auto length = static_cast<std::int64_t>(GetUint64(header + 8));
        // No append makes such a header: Write returns early for length 0, and a mark at offset 0
        // still carries its tag.
        if (offsetField == 0 && length == 0) {
            // A crash can leave the file longer than what was written to it.
            return ZerosFrom(position, size) ? JournalState::CutShort : JournalState::Malformed;
        }
        const bool mark = (offsetField & kTagMask) == kVerifiedTag;
        const auto offset = static_cast<std::int64_t>(mark ? offsetField & ~kTagMask : offsetField);
        // Compared with size_ - length because offset + length could overflow when the fields hold
        // garbage. The check also keeps a mark from reaching past the entry.
        if (length <= 0 || offset < 0 || offset > size_ - length) return JournalState::Malformed;
        if (mark) {
            // Applies only to segments replayed so far, so a mark has no effect on data that comes
            // after it in the journal.
            SetVerified(offset, offset + length);
            position += kRecordHeaderSize;
        } else {
            if (length > size - position - kRecordHeaderSize) return JournalState::CutShort;
            // A later record for the same bytes is data written again after
            // the earlier one failed its hash.
            Cut(offset, offset + length);
            segments_.emplace(offset, Segment{offset + length, position + kRecordHeaderSize, false});
            // A record of 10 bytes at position 0 has its data at 16, and the next header is read
            // at 26.
            position += kRecordHeaderSize + length;
        }
        if (callback != nullptr && !callback->ContinueWithProgress(1, 0)) return JournalState::Stopped;
    }
    end = position;
    return JournalState::Whole;
}

void LooseFile::TrimTail() {
    if (handle_ != nullptr && File::SetEndOfFile(handle_.get(), journalEnd_, kFromBegin)) tailDirty_ = false;
}

// Keeps what sticks out on either side, with its verified flag. Cutting [40, 60) from a segment
// [0, 100) with data at 16 leaves [0, 40) at 16 and [60, 100) at 76.
void LooseFile::Cut(std::int64_t offset, std::int64_t end) {
    if (offset >= end) return;
    auto it = segments_.upper_bound(offset);
    // upper_bound finds the first segment starting after offset; the one before it matters too if
    // it reaches past offset.
    if (it != segments_.begin() && std::prev(it)->second.end > offset) --it;
    while (it != segments_.end() && it->first < end) {
        const std::int64_t start = it->first;
        const Segment segment = it->second;
        it = segments_.erase(it);
        if (start < offset) segments_.emplace(start, Segment{offset, segment.data, segment.verified});
        if (segment.end > end)
            it = segments_.emplace(end, Segment{segment.end, segment.data + (end - start), segment.verified}).first;
    }
}

// Marks just the bytes that segments hold and skips gaps, splitting at the edges. Marking [40, 60)
// in an unverified [0, 100) gives three segments, of which only the middle one is verified.
void LooseFile::SetVerified(std::int64_t offset, std::int64_t end) {
    auto it = segments_.upper_bound(offset);
    if (it != segments_.begin() && std::prev(it)->second.end > offset) --it;
    for (; it != segments_.end() && it->first < end; ++it) {
        const std::int64_t start = it->first;
        Segment& segment = it->second;
        if (segment.verified) continue;
        if (start < offset) {
            // Split off the head that stays as it was.
            const Segment tail{segment.end, segment.data + (offset - start), false};
            segment.end = offset;
            // Goes on with the new tail, so that the check against end below splits the part
            // inside the range and not the head.
            it = segments_.emplace(offset, tail).first;
        }
        if (it->second.end > end) {
            const Segment tail{it->second.end, it->second.data + (end - it->first), false};
            it->second.end = end;
            segments_.emplace(end, tail);
        }
        it->second.verified = true;
    }
}

// Walks from segment to segment, each having to hold the byte where the last one ended. With [0,
// 50) and [50, 80), the range [20, 70) moves position from 20 to 50 to 80 and is covered. An empty
// range at a valid offset counts as covered.
bool LooseFile::Covered(std::int64_t offset, std::int64_t length, bool verified) const {
    if (offset < 0 || length < 0) return false;
    const std::int64_t end = offset + length;
    std::int64_t position = offset;
    auto it = segments_.upper_bound(position);
    if (it != segments_.begin()) --it;
    for (; position < end; ++it) {
        if (it == segments_.end() || it->first > position || it->second.end <= position) return false;
        if (verified && !it->second.verified) return false;
        position = it->second.end;
    }
    return true;
}

bool LooseFile::Read(std::int64_t offset, void* buffer, std::uint32_t& length) {
    if (segments_.empty()) return false;
    if (!EnsureOpen()) {
        length = 0;
        return false;
    }
    auto* out = static_cast<std::byte*>(buffer);
    const std::int64_t end = offset + length;
    std::int64_t position = offset;
    bool complete = true;
    auto it = segments_.upper_bound(position);
    if (it != segments_.begin()) --it;
    while (position < end) {
        if (it == segments_.end() || it->first > position || it->second.end <= position) {
            complete = false;
            break;
        }
        const auto count = static_cast<std::uint32_t>(std::min(end, it->second.end) - position);
        // Segments can start in the middle of a record after a cut, so the place is reckoned from
        // the segment's own data position: byte 70 of a segment [60, 100) at 76 lies at 86.
        const std::int64_t at = it->second.data + (position - it->first);
        if (!File::ReadAtExact(handle_.get(), out + (position - offset), at, count)) {
            complete = false;
            break;
        }
        position += count;
        ++it;
    }
    // A failed read does not advance position, so only segments read in full are counted.
    length = static_cast<std::uint32_t>(position - offset);
    return complete;
}

// Expects an open handle. journalEnd_ moves only after a successful write, so a failed record is
// never counted as part of the journal.
bool LooseFile::Append(const void* header, const void* data, std::int64_t dataLength) {
    // Header and data in one write, so that a stop in between leaves at
    // most one record cut short at the end.
    const std::int64_t recordSize = kRecordHeaderSize + dataLength;
    scratch_.resize(static_cast<std::size_t>(recordSize));
    std::memcpy(scratch_.data(), header, kRecordHeaderSize);
    if (dataLength > 0) std::memcpy(scratch_.data() + kRecordHeaderSize, data, static_cast<std::size_t>(dataLength));
    if (!File::WriteAtBuffer(handle_.get(), scratch_.data(), journalEnd_, static_cast<std::uint32_t>(recordSize))) {
        // Part of the record may be on disk: the next record goes in its
        // place, and the journal is cut back as soon as possible.
        tailDirty_ = true;
        const std::int32_t writeError = Error::GetLastError();
        TrimTail();
        Error::SetLastError(writeError);  // the write's failure is what counts
        return false;
    }
    journalEnd_ += recordSize;
    // A record shorter than the failed one before it leaves stale bytes behind itself, which the
    // next replay would take for a header.
    if (tailDirty_) TrimTail();
    return true;
}

bool LooseFile::Write(std::int64_t offset, const void* buffer, std::uint32_t& length) {
    // Data that passed its hash is kept; anything else is replaced by the
    // newest bytes.
    if (length > 0 && Covered(offset, length, true)) return true;
    // The bound on length keeps header and data together within the 32-bit count that Append
    // passes on.
    if (offset < 0 || offset > size_ - length || length > kMaxRecordLength || !EnsureOpen()) {
        length = 0;
        return false;
    }
    if (length == 0) return true;

    std::byte header[kRecordHeaderSize];
    PutInt64(header, static_cast<std::uint64_t>(offset));
    PutInt64(header + 8, length);
    // Taken before Append, which moves journalEnd_ past the new record.
    const std::int64_t position = journalEnd_;
    if (!Append(header, buffer, length)) {
        length = 0;
        return false;
    }
    // The old segments must go first: emplace does not replace an element with the same start, and
    // the map would keep pointing at the old bytes.
    Cut(offset, offset + length);
    segments_.emplace(offset, Segment{offset + length, position + kRecordHeaderSize, false});
    return true;
}

bool LooseFile::CommitVerified(std::int64_t offset, std::int64_t length) {
    if (length <= 0 || Covered(offset, length, true)) return true;
    // A mark may only follow data that is already there, since replay applies it to the records
    // before it.
    if (!Covered(offset, length, false) || !EnsureOpen()) return false;
    std::byte header[kRecordHeaderSize];
    PutInt64(header, kVerifiedTag | static_cast<std::uint64_t>(offset));
    PutInt64(header + 8, static_cast<std::uint64_t>(length));
    if (!Append(header, nullptr, 0)) return false;
    SetVerified(offset, offset + length);
    return true;
}

bool LooseFile::HasRange(std::int64_t offset, std::int64_t length) { return Covered(offset, length, false); }

bool LooseFile::IsVerified(std::int64_t offset, std::int64_t length) { return Covered(offset, length, true); }

bool LooseFile::IsFinished() { return Covered(0, size_, false); }

// Changes the map only. The journal's bytes stay in place, so a merge plan made earlier can still
// read them.
void LooseFile::ClearRange(std::int64_t offset, std::int64_t length) {
    if (length > 0) Cut(offset, offset + length);
}

// Cuts each segment down to the gaps in skip and moves its data position along: for the gap [30,
// 60), a segment [0, 100) at 16 adds [30, 60) at 46.
LooseFile::MergePlan LooseFile::PlanMerge(std::int64_t offset, std::int64_t end, const ByteRanges& skip) const {
    MergePlan plan{journalPath_, {}};
    for (const auto& [from, to] : skip.Gaps(offset, end)) {
        auto it = segments_.upper_bound(from);
        if (it != segments_.begin() && std::prev(it)->second.end > from) --it;
        for (; it != segments_.end() && it->first < to; ++it) {
            const std::int64_t start = std::max(it->first, from);
            const std::int64_t stop = std::min(it->second.end, to);
            if (start < stop)
                plan.segments.emplace(start, Segment{stop, it->second.data + (start - it->first), it->second.verified});
        }
    }
    return plan;
}

bool LooseFile::MergeJournal(const MergePlan& plan, FileHandle* target, ProgressCallback* callback) {
    const File::FileHandlePtr source =
        File::OpenOwned(plan.journalPath.c_str(), FileOpenMode::kRead | FileOpenMode::kShareRead |
                                                      FileOpenMode::kShareWrite | FileOpenMode::kOpenExisting);
    if (source == nullptr) return false;
    // Bytes that follow each other in the final file are gathered and
    // written together, kMergeChunk at a time.
    std::vector<std::byte> buffer(static_cast<std::size_t>(kMergeChunk));
    std::int64_t bufferStart = 0;
    std::int64_t filled = 0;
    auto flush = [&] {
        if (filled == 0) return true;
        if (!File::WriteAtBuffer(target, buffer.data(), bufferStart, static_cast<std::uint32_t>(filled))) return false;
        filled = 0;
        // Asked after the write, so a stop is reported as false even though this chunk is already
        // in target.
        return callback == nullptr || callback->Continue();
    };
    for (const auto& [start, segment] : plan.segments) {
        // The buffer stands for one unbroken run of target, so a jump in offsets has to write out
        // what was gathered before.
        if (filled > 0 && bufferStart + filled != start && !flush()) return false;
        for (std::int64_t copied = 0; copied < segment.end - start;) {
            if (filled == kMergeChunk && !flush()) return false;
            // Set anew after each flush, also within a segment. With [0, 600 KiB) and [600 KiB,
            // 1200 KiB), the first write takes 1024 KiB and the next run starts at 1024 KiB.
            if (filled == 0) bufferStart = start + copied;
            const std::int64_t count = std::min(kMergeChunk - filled, segment.end - start - copied);
            if (!File::ReadAtExact(source.get(), buffer.data() + filled, segment.data + copied,
                                   static_cast<std::uint32_t>(count)))
                return false;
            filled += count;
            copied += count;
        }
    }
    // Writes the last, partly filled chunk; an empty plan writes nothing and succeeds.
    return flush();
}

}  // namespace Quillmar::Torrent::Rasterbar
