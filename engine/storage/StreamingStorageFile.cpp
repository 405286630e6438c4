#include "engine/storage/StreamingStorageFile.h"

#include "core/file/File.h"
#include "core/log/Log.h"
#include "core/string/Path.h"

#include <climits>

namespace Quillmar::Torrent::Rasterbar {

bool StreamingStorageFile::ContinueThunk(std::int64_t done, void* object)
{
    auto* self = static_cast<StreamingStorageFile*>(object);
    return self->callback_ == nullptr || self->callback_->ContinueWithProgress(done, self->total_);
}

bool StreamingStorageFile::Init(ProgressCallback* callback)
{
    callback_ = callback;
    const std::string& path = GetPath();
    char folder[PATH_MAX];
    Path::Split(path.c_str(), folder, sizeof folder, nullptr, 0);
    if (folder[0] == '\0' || File::CreateDirectory(folder, true, true)) {
        Storage::ProgressParams params;
        params.callback = &ContinueThunk;
        params.callbackObject = this;
        total_ = GetSize();
        source_ = Storage::OpenStreamingStorageFile(path, static_cast<std::uint64_t>(GetSize()), streamVersion_, &params);
        callback_ = nullptr;  // the thunk is used only while opening
        if (source_ != nullptr) return true;
    }
    Log::Printf(0, kStorageErrorLog, "Failed to initialize streaming storage file: %s (%d - %u)\n", path.c_str(),
                streamVersion_, static_cast<unsigned>(static_cast<std::uint64_t>(GetSize()) & 0xffffffffu));
    return false;
}

Storage::PartialFile* StreamingStorageFile::Source()
{
    if (source_ == nullptr)
        source_ = Storage::OpenStreamingStorageFile(GetPath(), static_cast<std::uint64_t>(GetSize()), streamVersion_,
                                                    nullptr);
    return source_.get();
}

bool StreamingStorageFile::Read(std::int64_t offset, void* buffer, std::uint32_t& length)
{
    Storage::PartialFile* source = Source();
    if (source == nullptr || offset < 0 || !source->Read(buffer, static_cast<std::uint64_t>(offset), length)) {
        length = 0;
        return false;
    }
    return true;
}

bool StreamingStorageFile::Write(std::int64_t offset, const void* buffer, std::uint32_t& length)
{
    Storage::PartialFile* source = Source();
    if (source == nullptr || offset < 0) {
        length = 0;
        return false;
    }
    // An entry that does not start on a block boundary of the torrent gets
    // blocks that straddle its own; those are assembled from their parts.
    const auto at = static_cast<std::uint64_t>(offset);
    const std::uint32_t block = source->GetBlockSize();
    const bool wholeBlocks = at % block == 0 && (length % block == 0 || at + length == static_cast<std::uint64_t>(GetSize()));
    if (wholeBlocks ? source->Write(buffer, at, length) : source->WriteUnaligned(buffer, at, length)) return true;
    length = 0;
    return false;
}

bool StreamingStorageFile::HasRange(std::int64_t offset, std::int64_t length)
{
    Storage::PartialFile* source = Source();
    return source != nullptr && offset >= 0 && length >= 0 &&
           source->IsRangePresent(static_cast<std::uint64_t>(offset), static_cast<std::uint64_t>(length));
}

void StreamingStorageFile::ClearRange(std::int64_t offset, std::int64_t length)
{
    if (Storage::PartialFile* source = Source(); source != nullptr && offset >= 0 && length > 0)
        source->MarkRangeMissing(static_cast<std::uint64_t>(offset), static_cast<std::uint64_t>(length));
}

void StreamingStorageFile::CommitVerified()
{
    if (source_ != nullptr) source_->CommitPendingBits();
}

}  // namespace Quillmar::Torrent::Rasterbar
