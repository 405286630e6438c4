/*
 * Loads a whole file into memory with one exact read from offset 0, giving either the full content
 * or an empty buffer.
 */
#include "engine/planner/LooseFileLoader.h"

#include "core/file/File.h"

#include <cstdint>
#include <limits>

namespace Quillmar::Engine {

bool LoadLooseFile(const std::string& path, std::vector<char>& bytes) {
    bytes.clear();
    FileHandle* handle = nullptr;
    if (!File::Open(path.c_str(), FileOpenMode::kRead | FileOpenMode::kShareRead | FileOpenMode::kOpenExisting, handle))
        return false;
    FileInfo info{};
    bool ok =
        File::CopyHandleInfo(handle, info) && info.size >= 0 && info.size <= std::numeric_limits<std::uint32_t>::max();
    if (ok) {
        // The size check above makes the 32-bit read length exact. An empty file succeeds without
        // a read.
        bytes.resize(static_cast<std::size_t>(info.size));
        ok = bytes.empty() || File::ReadAtExact(handle, bytes.data(), 0, static_cast<std::uint32_t>(bytes.size()));
    }
    File::Close(handle);
    // A failed read may leave a sized, partly filled buffer.
    if (!ok) bytes.clear();
    return ok;
}

}  // namespace Quillmar::Engine
