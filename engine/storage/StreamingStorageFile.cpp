/*
 * Keeps one streaming entry in a partial storage file and tracks how far each byte has come. Write
 * puts bytes in the source and notes them in written_; CommitVerified adds a range that passed its
 * hash to verified_, and once a whole block is verified its presence bit replaces both notes.
 * Reads accept present blocks or written bytes, while IsVerified asks for present blocks or
 * verified bytes. ClearRange goes the other way and takes bits and notes back.
 */
#include "engine/storage/StreamingStorageFile.h"

#include "core/file/File.h"
#include "core/log/Log.h"
#include "core/string/Path.h"

#include <algorithm>
#include <climits>

namespace Quillmar::Torrent::Rasterbar {

// object is the StreamingStorageFile that Open put in the parameters; without a callback the work
// simply goes on.
bool StreamingStorageFile::ContinueThunk(std::int64_t done, void* object) {
    auto* self = static_cast<StreamingStorageFile*>(object);
    return self->callback_ == nullptr || self->callback_->ContinueWithProgress(done, self->GetSize());
}

std::unique_ptr<Storage::PartialFile> StreamingStorageFile::Open() {
    Storage::ProgressParams params;
    params.callback = &ContinueThunk;
    params.callbackObject = this;
    return Storage::OpenStreamingStorageFile(GetPath(), static_cast<std::uint64_t>(GetSize()), streamVersion_, &params);
}

bool StreamingStorageFile::Init(ProgressCallback* callback) {
    // Stored before the open, because ContinueThunk reads it during this open and during later
    // ones from Source().
    callback_ = callback;
    const std::string& path = GetPath();
    char folder[PATH_MAX];
    Path::Split(path.c_str(), folder, sizeof folder, nullptr, 0);
    // A path without a folder part has nothing to create and goes straight to the open.
    if (folder[0] == '\0' || File::CreateDirectory(folder, true, true)) {
        source_ = Open();
        if (source_ != nullptr) return true;
    }
    Log::Printf(0, kStorageErrorLog, "Failed to initialize streaming storage file: %s (%d - %u)\n", path.c_str(),
                streamVersion_, static_cast<unsigned>(static_cast<std::uint64_t>(GetSize()) & 0xffffffffu));
    return false;
}

Storage::PartialFile* StreamingStorageFile::Source() {
    if (source_ == nullptr) source_ = Open();
    return source_.get();
}

// Steps block by block, since one presence bit speaks for a whole block and asking for its first
// byte is enough. With 16384-byte blocks, offset 10000 and length 10000 give the parts 10000 to
// 16384 and 16384 to 20000; each needs its block's bit or full cover in parts. An empty range
// inside the file counts as covered.
bool StreamingStorageFile::Covered(Storage::PartialFile& source, std::int64_t offset, std::int64_t length,
                                   const ByteRanges& parts) {
    if (offset < 0 || length < 0 || offset > GetSize() - length) return false;
    const std::int64_t block = source.GetBlockSize();
    const std::int64_t end = offset + length;
    for (std::int64_t position = offset; position < end;) {
        const std::int64_t blockEnd = std::min((position / block + 1) * block, GetSize());
        const std::int64_t partEnd = std::min(end, blockEnd);
        if (!source.IsRangePresent(static_cast<std::uint64_t>(position), 1) &&
            !parts.Covers(position, partEnd - position))
            return false;
        position = partEnd;
    }
    return true;
}

bool StreamingStorageFile::HasRange(std::int64_t offset, std::int64_t length) {
    Storage::PartialFile* source = Source();
    return source != nullptr && Covered(*source, offset, length, written_);
}

bool StreamingStorageFile::IsVerified(std::int64_t offset, std::int64_t length) {
    Storage::PartialFile* source = Source();
    return source != nullptr && Covered(*source, offset, length, verified_);
}

bool StreamingStorageFile::Read(std::int64_t offset, void* buffer, std::uint32_t& length) {
    Storage::PartialFile* source = Source();
    if (source == nullptr || !Covered(*source, offset, length, written_) ||
        !source->ReadContent(buffer, static_cast<std::uint64_t>(offset), length)) {
        length = 0;
        return false;
    }
    return true;
}

bool StreamingStorageFile::Write(std::int64_t offset, const void* buffer, std::uint32_t& length) {
    Storage::PartialFile* source = Source();
    if (source == nullptr || offset < 0 || offset > GetSize() - length) {
        length = 0;
        return false;
    }
    // Data that passed its hash is kept.
    if (Covered(*source, offset, length, verified_)) return true;
    if (!source->WriteContent(buffer, static_cast<std::uint64_t>(offset), length)) {
        length = 0;
        return false;
    }
    written_.Add(offset, length);
    // The new bytes have not been hashed, so an earlier pass of this range no longer counts.
    verified_.Remove(offset, length);
    return true;
}

bool StreamingStorageFile::CommitVerified(std::int64_t offset, std::int64_t length) {
    Storage::PartialFile* source = Source();
    if (length <= 0) return true;
    if (source == nullptr || !Covered(*source, offset, length, written_)) return false;
    verified_.Add(offset, length);
    // Blocks whose every byte is now verified get their bit.
    const std::int64_t block = source->GetBlockSize();
    // Starts at the block that holds offset, so that a block begun by a neighbouring piece can be
    // completed here. If two pieces meet at 10000 in a 16384-byte block, the first commit leaves 0
    // to 10000 as a verified part without a bit; the second adds the rest and the block is marked.
    for (std::int64_t start = offset / block * block; start < offset + length; start += block) {
        const std::int64_t size = std::min(block, GetSize() - start);
        if (source->IsRangePresent(static_cast<std::uint64_t>(start), 1) || !verified_.Covers(start, size)) continue;
        source->MarkWritten(static_cast<std::uint64_t>(start), static_cast<std::uint32_t>(size));
        verified_.Remove(start, size);
        written_.Remove(start, size);
    }
    return source->CommitPendingBits();
}

void StreamingStorageFile::ClearRange(std::int64_t offset, std::int64_t length) {
    Storage::PartialFile* source = Source();
    if (source == nullptr || offset < 0 || length <= 0) return;
    const std::int64_t end = std::min(offset + length, GetSize());
    if (offset >= end) return;
    const std::int64_t block = source->GetBlockSize();
    // A present block the range only partly covers keeps the rest of its
    // bytes as verified parts, so that a neighbour's data survives.
    const std::int64_t firstStart = offset / block * block;
    // end - 1 is the last byte cleared, so a range that stops on a block boundary does not touch
    // the next block.
    const std::int64_t lastStart = (end - 1) / block * block;
    for (const std::int64_t start : {firstStart, lastStart}) {
        if (!source->IsRangePresent(static_cast<std::uint64_t>(start), 1)) continue;
        const std::int64_t stop = std::min(start + block, GetSize());
        // What to keep lies before the range or after it. Clearing 10000 to 20000 with both
        // 16384-byte blocks present keeps 0 to 10000 from the first and 20000 to 32768 from the
        // second.
        for (const auto& [from, to] :
             {std::pair{start, std::min(offset, stop)}, std::pair{std::max(end, start), stop}}) {
            if (from >= to) continue;
            written_.Add(from, to - from);
            verified_.Add(from, to - from);
        }
        // A range inside one block yields the same start twice.
        if (start == lastStart) break;
    }
    written_.Remove(offset, end - offset);
    verified_.Remove(offset, end - offset);
    source->MarkRangeMissing(static_cast<std::uint64_t>(offset), static_cast<std::uint64_t>(end - offset));
    source->CommitPendingBits();
}

void StreamingStorageFile::Release() {
    if (source_ != nullptr) source_->CommitPendingBits();
}

}  // namespace Quillmar::Torrent::Rasterbar
