#pragma once
// An owning handle for new code: the file is closed when the pointer goes.

#include <memory>

#include "core/file/File.h"

namespace Quillmar::File {

struct HandleCloser {
    void operator()(FileHandle* handle) const noexcept { Close(handle); }
};

using FileHandlePtr = std::unique_ptr<FileHandle, HandleCloser>;

// Open into an owning pointer; null on failure, with the codes of Open.
inline FileHandlePtr OpenOwned(const char* path, FileOpenMode::Bits mode) {
    FileHandle* handle = nullptr;
    return Open(path, mode, handle) ? FileHandlePtr(handle) : FileHandlePtr();
}

}  // namespace Quillmar::File
