#pragma once
// The request that travels down the file-layer stack, the layer types of
// that stack and the way a layer's template is made from a struct of slot
// functions.

#include <cstddef>
#include <cstdint>

#include "core/file/FileTypes.h"
#include "core/stack/LayerStack.h"

namespace Quillmar {

// Operations, in the order of their slots in a layer.
enum class FileOp : std::uint32_t {
    SupportsSparseFiles,
    SetWorkingDirectory,
    Close,
    Reserved,
    GetWorkingDirectory,
    EnumerateDirectory,
    GetPathKind,
    Flush,
    GetFileInfo,
    GetFreeSpace,
    GetPosition,
    GetRootLength,
    IsAbsolutePath,
    IsReadOnly,
    MakeAbsolutePath,
    CreateDirectory,
    Move,
    Copy,
    Open,
    Read,
    ReadAt,
    RemoveDirectory,
    Reopen,
    SetEndOfFile,
    SetAttributes,
    SetPosition,
    SetSparse,
    ZeroRange,
    Delete,
    Write,
    WriteAt,
    Shutdown,
};
inline constexpr std::size_t kFileOpCount = 32;
static_assert(static_cast<std::size_t>(FileOp::Shutdown) + 1 == kFileOpCount);

// SetAttributes: which parts of the request's info to apply.
inline constexpr std::uint32_t kSetAttributeBits = 0x4;
inline constexpr std::uint32_t kSetLastWriteTime = 0x10;

// Origins of SetPosition and SetEndOfFile.
inline constexpr std::uint32_t kFromBegin = 0;
inline constexpr std::uint32_t kFromCurrent = 1;
inline constexpr std::uint32_t kFromEnd = 2;

// The parameter block of every file operation, built zeroed by the caller.
struct FileRequest {
    FileOp op = FileOp::SupportsSparseFiles;
    const char* path = nullptr;        // UTF-8, '/' or '\' as separators
    const char* secondPath = nullptr;  // destination of Move and Copy
    FileHandle* handle = nullptr;      // the open file; Open stores it here
    FileInfo* info = nullptr;          // where file information is read or written
    FileInfo inlineInfo{};             // scratch record the by-path front ends point `info` at
    std::uint32_t setFlags = 0;        // SetAttributes: kSetAttributeBits, kSetLastWriteTime
    FileOpenMode::Bits openMode = 0;
    void* buffer = nullptr;   // data of Read, ReadAt, Write, WriteAt
    std::uint32_t count = 0;  // bytes to transfer; on return the bytes transferred
    std::int64_t value = 0;   // offset, size, position, free space or root length
    std::int64_t length = 0;  // ZeroRange length
    // SetPosition/SetEndOfFile origin; the flags of ReadAt, WriteAt,
    // EnumerateDirectory and MakeAbsolutePath.
    std::uint32_t originOrFlags = 0;
    char* output = nullptr;  // GetWorkingDirectory and MakeAbsolutePath result
    std::uint32_t outputSize = 0;
    bool recursive = false;  // CreateDirectory and RemoveDirectory
    void* enumerationUserData = nullptr;
    EnumerationCallback enumerationCallback = nullptr;
    bool overwrite = false;     // Copy: replace an existing destination
    bool sharedAccess = false;  // CreateDirectory: a folder for every local user
    bool zeroContent = false;   // SetSparse: also deallocate the whole content
    bool resultFlag = false;    // SupportsSparseFiles result
};

using FileLayer = Stack::LayerRecord<FileRequest, kFileOpCount>;
using FileTemplate = Stack::LayerTemplate<FileRequest, kFileOpCount>;
using FileSlot = FileLayer::Function;

constexpr std::size_t SlotOf(FileOp op) { return static_cast<std::size_t>(op); }

// Builds a template from a struct of static functions named after the
// operations (`static bool Read(FileLayer& self, FileRequest& request)`); an
// operation the struct lacks is inherited from the layer below.
template <class Impl>
consteval FileTemplate MakeFileTemplate() {
    FileTemplate result;
#define QUILLMAR_FILE_SLOT(name) \
    if constexpr (requires { &Impl::name; }) result.slots[SlotOf(FileOp::name)] = &Impl::name;
    QUILLMAR_FILE_SLOT(SupportsSparseFiles)
    QUILLMAR_FILE_SLOT(SetWorkingDirectory)
    QUILLMAR_FILE_SLOT(Close)
    QUILLMAR_FILE_SLOT(Reserved)
    QUILLMAR_FILE_SLOT(GetWorkingDirectory)
    QUILLMAR_FILE_SLOT(EnumerateDirectory)
    QUILLMAR_FILE_SLOT(GetPathKind)
    QUILLMAR_FILE_SLOT(Flush)
    QUILLMAR_FILE_SLOT(GetFileInfo)
    QUILLMAR_FILE_SLOT(GetFreeSpace)
    QUILLMAR_FILE_SLOT(GetPosition)
    QUILLMAR_FILE_SLOT(GetRootLength)
    QUILLMAR_FILE_SLOT(IsAbsolutePath)
    QUILLMAR_FILE_SLOT(IsReadOnly)
    QUILLMAR_FILE_SLOT(MakeAbsolutePath)
    QUILLMAR_FILE_SLOT(CreateDirectory)
    QUILLMAR_FILE_SLOT(Move)
    QUILLMAR_FILE_SLOT(Copy)
    QUILLMAR_FILE_SLOT(Open)
    QUILLMAR_FILE_SLOT(Read)
    QUILLMAR_FILE_SLOT(ReadAt)
    QUILLMAR_FILE_SLOT(RemoveDirectory)
    QUILLMAR_FILE_SLOT(Reopen)
    QUILLMAR_FILE_SLOT(SetEndOfFile)
    QUILLMAR_FILE_SLOT(SetAttributes)
    QUILLMAR_FILE_SLOT(SetPosition)
    QUILLMAR_FILE_SLOT(SetSparse)
    QUILLMAR_FILE_SLOT(ZeroRange)
    QUILLMAR_FILE_SLOT(Delete)
    QUILLMAR_FILE_SLOT(Write)
    QUILLMAR_FILE_SLOT(WriteAt)
    QUILLMAR_FILE_SLOT(Shutdown)
#undef QUILLMAR_FILE_SLOT
    return result;
}

namespace File {

// Slot functions for templates: pass the request to the same slot of the
// layer below (false at the bottom), refuse it, or accept it.
inline bool ForwardToNext(FileLayer& self, FileRequest& request) { return Stack::ForwardToNext(self, request); }
inline bool ReturnFalse(FileLayer&, FileRequest&) { return false; }
inline bool ReturnTrue(FileLayer&, FileRequest&) { return true; }

}  // namespace File

}  // namespace Quillmar
