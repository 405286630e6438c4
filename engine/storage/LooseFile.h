#pragma once
// A loose entry while it downloads: its blocks live in the ".part" journal,
// records back to back without a file header, each a little-endian signed
// 64-bit offset of the data in the final file, a signed 64-bit length n,
// then the n data bytes. Writes only append.
//
// A record whose offset field carries kVerifiedTag in its top byte holds no
// data: it says that the bytes [offset, offset + n) as the records before it
// left them passed their piece's hash. Where records overlap, the later one
// holds the bytes; data written after a mark is unverified again.

#include "engine/storage/ByteRanges.h"
#include "engine/storage/LooseStorageFile.h"

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace Quillmar::Torrent::Rasterbar {

class LooseFile final : public LooseStorageFile::Internal {
public:
    static constexpr std::int64_t kRecordHeaderSize = 16;
    static constexpr std::uint64_t kVerifiedTag = std::uint64_t{0x80} << 56;
    // The longest record a write may add: its length is stored signed and
    // written from 32 bits.
    static constexpr std::int64_t kMaxRecordLength = 0x7fffffff;

    // Bytes of the final file [start, end) whose data lies in the journal
    // from `data` on; the segments never overlap.
    struct Segment {
        std::int64_t end = 0;
        std::int64_t data = 0;
        bool verified = false;
    };
    using Segments = std::map<std::int64_t, Segment>;

    LooseFile(std::string path, std::int64_t size);

    // Reads across records; stops at the first gap, with length lowered to
    // the bytes delivered before it.
    bool Read(std::int64_t offset, void* buffer, std::uint32_t& length) override;
    // Appends one record, unless the range already holds verified data.
    bool Write(std::int64_t offset, const void* buffer, std::uint32_t& length) override;
    // Whether records cover the range without a gap.
    bool HasRange(std::int64_t offset, std::int64_t length) override;
    bool IsVerified(std::int64_t offset, std::int64_t length) override;
    // Whether records cover the whole entry.
    bool IsFinished() override;
    // Opens and reads the journal. A last record cut short (a write that
    // never ended) or a run of zeros at the end is cut off and the records
    // before it are kept; a journal that is otherwise malformed is discarded
    // and started anew. Fails, leaving the journal as it is, when the
    // callback asks to stop or the journal cannot be read.
    bool Open(ProgressCallback* callback) override;
    // Every byte present and verified.
    bool ReadyToFinalize() override { return IsVerified(0, size_); }
    // Forgets the bytes of the range, whatever record holds them.
    void ClearRange(std::int64_t offset, std::int64_t length) override;
    // Appends a mark that the range's data passed its hash.
    bool CommitVerified(std::int64_t offset, std::int64_t length) override;

    // What a merge copies: the journal and where each byte lies in it.
    struct MergePlan {
        std::string journalPath;
        Segments segments;
    };
    MergePlan PlanMerge() const { return {journalPath_, segments_}; }
    // The bytes of [offset, end) that skip does not hold.
    MergePlan PlanMerge(std::int64_t offset, std::int64_t end, const ByteRanges& skip) const;
    // Copies every byte of the plan to its offset in target, through a
    // handle of its own on the journal: it needs nothing of the file's state
    // while it runs, so the file can serve reads meanwhile (records are only
    // ever appended, so the plan's bytes stay where they are). False when a
    // read or write fails, or when the callback asks to stop (it is asked
    // after every chunk copied).
    static bool MergeJournal(const MergePlan& plan, FileHandle* target, ProgressCallback* callback = nullptr);

    const std::string& JournalPath() const { return journalPath_; }
    const Segments& Records() const { return segments_; }

    // Bytes of the entry a journal at the final path holds, read without
    // changing anything; 0 when it is missing or unusable.
    static std::int64_t PresentBytesOf(const std::string& path, std::int64_t size);

private:
    enum class JournalState { Whole, CutShort, Stopped, Unreadable, Malformed };

    JournalState ReadJournal(std::int64_t& end, ProgressCallback* callback);
    bool ZerosFrom(std::int64_t position, std::int64_t size);
    bool EnsureOpen();
    bool Append(const void* header, const void* data, std::int64_t dataLength);
    // Removes [offset, end) from the segments.
    void Cut(std::int64_t offset, std::int64_t end);
    void SetVerified(std::int64_t offset, std::int64_t end);
    bool Covered(std::int64_t offset, std::int64_t length, bool verified) const;
    void TrimTail();

    std::string journalPath_;
    Segments segments_;
    std::int64_t journalEnd_ = 0;
    // Bytes of a failed append may lie behind journalEnd_.
    bool tailDirty_ = false;
    std::vector<std::byte> scratch_;
};

}  // namespace Quillmar::Torrent::Rasterbar
