/*
 * Opens the file at the first read or write and keeps the handle for later ones; after a failed
 * open the next access tries again.
 */
#include "engine/storage/CompleteFile.h"

namespace Quillmar::Torrent::Rasterbar {

bool CompleteFile::Open(ProgressCallback*) {
    handle_ = File::OpenOwned(path_.c_str(), kStorageOpenMode);
    return handle_ != nullptr;
}

bool CompleteFile::EnsureOpen() { return handle_ != nullptr || Open(nullptr); }

bool CompleteFile::Read(std::int64_t offset, void* buffer, std::uint32_t& length) {
    if (!EnsureOpen()) return false;
    return File::ReadAt(handle_.get(), buffer, offset, length);
}

bool CompleteFile::Write(std::int64_t offset, const void* buffer, std::uint32_t& length) {
    if (!EnsureOpen()) return false;
    return File::WriteAt(handle_.get(), buffer, offset, length);
}

bool CompleteFile::HasRange(std::int64_t offset, std::int64_t length) {
    // Subtracting avoids an overflow of offset + length. With size 100 and length 30, offsets up
    // to 70 pass.
    return offset >= 0 && length >= 0 && offset <= size_ - length;
}

}  // namespace Quillmar::Torrent::Rasterbar
