#include "engine/storage/LooseFile.h"

#include "core/error/ThreadErrorState.h"
#include "core/file/File.h"

#include <algorithm>
#include <cstring>

namespace Quillmar::Torrent::Rasterbar {
namespace {

// Merges copy at most this much at a time, whatever a record's length.
constexpr std::int64_t kMergeChunk = 1 << 20;

void PutInt64(std::byte* out, std::int64_t value)
{
    auto bits = static_cast<std::uint64_t>(value);
    for (int i = 0; i < 8; ++i, bits >>= 8) out[i] = static_cast<std::byte>(bits & 0xff);
}

std::int64_t GetInt64(const std::byte* in)
{
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | std::to_integer<std::uint64_t>(in[i]);
    return static_cast<std::int64_t>(bits);
}

}  // namespace

LooseFile::LooseFile(std::string path, std::int64_t size)
    : Internal(std::move(path), size), journalPath_(JournalPathOf(path_))
{
}

bool LooseFile::EnsureOpen()
{
    if (handle_ == nullptr) handle_ = File::OpenOwned(journalPath_.c_str(), kStorageOpenMode);
    return handle_ != nullptr;
}

bool LooseFile::Open(ProgressCallback* callback)
{
    index_.clear();
    journalEnd_ = 0;
    tailDirty_ = false;
    handle_ = File::OpenOwned(journalPath_.c_str(), kStorageOpenMode);
    if (handle_ == nullptr) return false;

    std::int64_t end = 0;
    switch (ReadJournal(end, callback)) {
    case JournalState::Whole:
        journalEnd_ = end;
        return true;
    case JournalState::CutShort:
        journalEnd_ = end;
        tailDirty_ = true;
        TrimTail();
        return true;
    case JournalState::Stopped:
    case JournalState::Unreadable:
        index_.clear();
        handle_.reset();
        return false;
    case JournalState::Malformed:
        break;
    }
    // Its data downloads again.
    index_.clear();
    handle_.reset();
    File::Delete(journalPath_.c_str());
    handle_ = File::OpenOwned(journalPath_.c_str(), kStorageOpenMode);
    return handle_ != nullptr && File::SetEndOfFile(handle_.get(), 0, kFromBegin);
}

LooseFile::JournalState LooseFile::ReadJournal(std::int64_t& end, ProgressCallback* callback)
{
    const std::int64_t size = File::GetHandleInfo(handle_.get())->size;
    if (size < 0) return JournalState::Unreadable;
    std::int64_t position = 0;
    while (position < size) {
        end = position;
        if (size - position < kRecordHeaderSize) return JournalState::CutShort;
        std::byte header[kRecordHeaderSize];
        if (!File::ReadAtExact(handle_.get(), header, position, kRecordHeaderSize)) return JournalState::Unreadable;
        const std::int64_t offset = GetInt64(header);
        const std::int64_t length = GetInt64(header + 8);
        if (length <= 0 || offset < 0 || offset > size_ - length) return JournalState::Malformed;
        if (length > size - position - kRecordHeaderSize) return JournalState::CutShort;
        // A later record for an offset is data written again after the
        // earlier one failed its hash.
        index_[offset] = Record{position, offset, length};
        if (callback != nullptr && !callback->ContinueWithProgress(1, 0)) return JournalState::Stopped;
        position += kRecordHeaderSize + length;
    }
    end = position;
    return JournalState::Whole;
}

void LooseFile::TrimTail()
{
    if (handle_ != nullptr && File::SetEndOfFile(handle_.get(), journalEnd_, kFromBegin)) tailDirty_ = false;
}

const LooseFile::Record* LooseFile::RecordAt(std::int64_t position) const
{
    auto it = index_.upper_bound(position);
    if (it == index_.begin()) return nullptr;
    --it;
    return it->second.offset + it->second.length > position ? &it->second : nullptr;
}

bool LooseFile::Read(std::int64_t offset, void* buffer, std::uint32_t& length)
{
    if (index_.empty()) return false;
    if (!EnsureOpen()) {
        length = 0;
        return false;
    }
    auto* out = static_cast<std::byte*>(buffer);
    const std::int64_t end = offset + length;
    std::int64_t position = offset;
    bool complete = true;
    while (position < end) {
        const Record* record = RecordAt(position);
        if (record == nullptr) {
            complete = false;
            break;
        }
        const auto count = static_cast<std::uint32_t>(std::min(end, record->offset + record->length) - position);
        const std::int64_t at = record->position + kRecordHeaderSize + (position - record->offset);
        if (!File::ReadAtExact(handle_.get(), out + (position - offset), at, count)) {
            complete = false;
            break;
        }
        position += count;
    }
    length = static_cast<std::uint32_t>(position - offset);
    return complete;
}

bool LooseFile::Write(std::int64_t offset, const void* buffer, std::uint32_t& length)
{
    if (index_.contains(offset)) return true;  // each block is journalled once
    if (offset < 0 || offset > size_ - length || !EnsureOpen()) {
        length = 0;
        return false;
    }
    if (length == 0) return true;

    // Header and data in one write, so that a stop in between leaves at
    // most one record cut short at the end.
    const std::int64_t recordSize = kRecordHeaderSize + length;
    scratch_.resize(static_cast<std::size_t>(recordSize));
    PutInt64(scratch_.data(), offset);
    PutInt64(scratch_.data() + 8, static_cast<std::int32_t>(length));
    std::memcpy(scratch_.data() + kRecordHeaderSize, buffer, length);
    if (!File::WriteAtBuffer(handle_.get(), scratch_.data(), journalEnd_, static_cast<std::uint32_t>(recordSize))) {
        // Part of the record may be on disk: the next record goes in its
        // place, and the journal is cut back as soon as possible.
        tailDirty_ = true;
        const std::int32_t writeError = Error::GetLastError();
        TrimTail();
        Error::SetLastError(writeError);  // the write's failure is what counts
        length = 0;
        return false;
    }
    index_[offset] = Record{journalEnd_, offset, length};
    journalEnd_ += recordSize;
    if (tailDirty_) TrimTail();
    return true;
}

bool LooseFile::HasRange(std::int64_t offset, std::int64_t length)
{
    if (offset < 0 || length < 0) return false;
    const std::int64_t end = offset + length;
    std::int64_t position = offset;
    while (position < end) {
        const Record* record = RecordAt(position);
        if (record == nullptr) return false;
        position = record->offset + record->length;
    }
    return true;
}

bool LooseFile::IsFinished()
{
    std::int64_t covered = 0;
    for (const auto& [offset, record] : index_) {
        if (offset > covered) return false;
        covered = std::max(covered, offset + record.length);
    }
    return covered >= size_;
}

void LooseFile::ClearRange(std::int64_t offset, std::int64_t length)
{
    auto it = index_.upper_bound(offset);
    if (it != index_.begin()) {
        const auto previous = std::prev(it);
        if (previous->second.offset + previous->second.length > offset) it = previous;
    }
    while (it != index_.end() && it->first < offset + length) it = index_.erase(it);
}

bool LooseFile::MergeJournal(FileHandle* target)
{
    if (!EnsureOpen()) return false;
    std::vector<std::byte> buffer;
    for (const auto& [offset, record] : index_) {
        for (std::int64_t copied = 0; copied < record.length;) {
            const std::int64_t count = std::min(kMergeChunk, record.length - copied);
            buffer.resize(static_cast<std::size_t>(count));
            const auto bytes = static_cast<std::uint32_t>(count);
            if (!File::ReadAtExact(handle_.get(), buffer.data(), record.position + kRecordHeaderSize + copied, bytes) ||
                !File::WriteAtBuffer(target, buffer.data(), offset + copied, bytes)) {
                return false;
            }
            copied += count;
        }
    }
    return true;
}

}  // namespace Quillmar::Torrent::Rasterbar
