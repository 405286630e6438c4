#pragma once
// A loose entry while it downloads: its blocks live in the ".part" journal,
// records back to back without a file header, each a little-endian signed
// 64-bit offset of the data in the final file, a signed 64-bit length n,
// then the n data bytes. Writes only append.

#include "engine/storage/LooseStorageFile.h"

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace Quillmar::Torrent::Rasterbar {

class LooseFile final : public LooseStorageFile::Internal {
public:
    static constexpr std::int64_t kRecordHeaderSize = 16;

    struct Record {
        std::int64_t position = 0;  // of the record's header in the journal
        std::int64_t offset = 0;    // of the data in the final file
        std::int64_t length = 0;
    };

    LooseFile(std::string path, std::int64_t size);

    // Reads across records; stops at the first gap, with length lowered to
    // the bytes delivered before it.
    bool Read(std::int64_t offset, void* buffer, std::uint32_t& length) override;
    // Appends one record, unless a record already starts at the offset.
    bool Write(std::int64_t offset, const void* buffer, std::uint32_t& length) override;
    // Whether records cover the range without a gap.
    bool HasRange(std::int64_t offset, std::int64_t length) override;
    // Whether records cover the whole entry.
    bool IsFinished() override;
    // Opens and reads the journal. A last record cut short (a write that
    // never ended) is cut off and the records before it are kept; a journal
    // that is otherwise malformed is discarded and started anew. Fails,
    // leaving the journal as it is, when the callback asks to stop or the
    // journal cannot be read.
    bool Open(ProgressCallback* callback) override;
    bool ReadyToFinalize() override { return IsFinished(); }
    // Forgets the records inside the range; later writes append new ones,
    // and a later record for an offset replaces an earlier one on reading.
    void ClearRange(std::int64_t offset, std::int64_t length) override;

    // Copies every record's data to its offset in target. False when a read
    // or write fails.
    bool MergeJournal(FileHandle* target);

    const std::string& JournalPath() const { return journalPath_; }
    const std::map<std::int64_t, Record>& Records() const { return index_; }

private:
    enum class JournalState { Whole, CutShort, Stopped, Unreadable, Malformed };

    JournalState ReadJournal(std::int64_t& end, ProgressCallback* callback);
    bool EnsureOpen();
    // The record holding the byte at position, if any.
    const Record* RecordAt(std::int64_t position) const;
    void TrimTail();

    std::string journalPath_;
    std::map<std::int64_t, Record> index_;
    std::int64_t journalEnd_ = 0;
    // Bytes of a failed append may lie behind journalEnd_.
    bool tailDirty_ = false;
    std::vector<std::byte> scratch_;
};

}  // namespace Quillmar::Torrent::Rasterbar
