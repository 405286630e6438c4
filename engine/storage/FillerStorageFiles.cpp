/*
 * Answers reads with zeros after lowering the length to what is left before the entry's end; past
 * the end it becomes 0.
 */
#include "engine/storage/FillerStorageFiles.h"

#include <algorithm>
#include <cstring>

namespace Quillmar::Torrent::Rasterbar {

bool FillerStorageFile::Read(std::int64_t offset, void* buffer, std::uint32_t& length) {
    const std::int64_t left = std::max<std::int64_t>(GetSize() - offset, 0);
    if (length > left) length = static_cast<std::uint32_t>(left);
    std::memset(buffer, 0, length);
    return true;
}

}  // namespace Quillmar::Torrent::Rasterbar
