#pragma once
// Front ends of the file-layer stack. Each fills a FileRequest and hands it
// to the top layer of the process stack (or to the given layer); they
// answer false (0, or the default record) when the stack is shut down, and
// leave the reason of a failure in the calling thread's error state.

#include <cstdint>
#include <span>

#include "core/file/FileRequest.h"
#include "core/file/FileTypes.h"
#include "core/time/CoreTime.h"

namespace Quillmar::File {

// Hands a prepared request to the layer (null: false).
bool Execute(FileLayer* layer, FileRequest& request);

bool SupportsSparseFiles(const char* rootPath);
bool SetWorkingDirectory(const char* path);
bool GetWorkingDirectory(std::span<char> output);  // emptied first
// False as well when the callback stopped the walk. `flags` are passed down.
bool EnumerateDirectory(const char* path, void* userData, EnumerationCallback callback, std::uint32_t flags = 0);

// FileKind of the path: missing also for a null path or a failure.
std::int32_t GetPathKindOnLayer(FileLayer* layer, const char* path);
std::int32_t GetPathKind(const char* path);
bool IsDirectory(const char* path);
bool IsPlainFile(const char* path);
bool IsReadOnly(const char* path);

bool GetFileInfo(const char* path, FileInfo& out);
// The handle's refreshed record; on failure a shared record whose size is
// -1 and everything else 0.
const FileInfo* GetHandleInfo(FileHandle* handle);
bool CopyHandleInfo(FileHandle* handle, FileInfo& out);

// Bytes free for the caller on the volume of the path's directory; 0 on failure.
std::int64_t GetFreeSpace(const char* path);
// Length of the path's root part; 0 on failure.
std::int64_t GetRootLength(const char* path);
bool IsAbsolutePath(const char* path);
bool MakeAbsolutePath(const char* path, std::span<char> output, std::uint32_t flags = 0);

// An existing directory counts as success.
bool CreateDirectory(const char* path, bool recursive, bool sharedAccess);
bool CreateDirectoryPrivate(const char* path, bool recursive);
bool RemoveDirectory(const char* path);  // not recursive
bool Delete(const char* path);
// Refuses to replace an existing destination.
bool Move(const char* path, const char* newPath);
bool Copy(const char* source, const char* destination, bool overwrite);

// The handle is stored on success.
bool OpenOnLayer(FileLayer* layer, const char* path, FileOpenMode::Bits mode, FileHandle*& out);
bool Open(const char* path, FileOpenMode::Bits mode, FileHandle*& out);
// Frees the handle.
bool Close(FileHandle* handle);
// Opens the handle's file again with `mode` added to its own; never
// creates or empties the file.
bool Reopen(FileHandle* handle, FileOpenMode::Bits mode);
// Closes the handle and opens its name again with its mode into the holder
// (null when that open fails); never creates or empties the file.
bool ReopenByName(FileHandle*& holder);
bool Flush(FileHandle* handle);

// `count` is 0 until a successful read sets it to the bytes read; at the
// end of the file a read succeeds with fewer bytes, or none.
bool Read(FileHandle* handle, void* buffer, std::uint32_t& count);
bool ReadExact(FileHandle* handle, void* buffer, std::uint32_t count);
bool ReadAt(FileHandle* handle, void* buffer, std::int64_t offset, std::uint32_t& count, std::uint32_t flags = 0);
bool ReadAtExact(FileHandle* handle, void* buffer, std::int64_t offset, std::uint32_t count, std::uint32_t flags = 0);
// `count` becomes the bytes written.
bool Write(FileHandle* handle, const void* data, std::uint32_t& count);
bool WriteBuffer(FileHandle* handle, const void* data, std::uint32_t count);
bool WriteAt(FileHandle* handle, const void* data, std::int64_t offset, std::uint32_t& count, std::uint32_t flags = 0);
bool WriteAtBuffer(FileHandle* handle, const void* data, std::int64_t offset, std::uint32_t count,
                   std::uint32_t flags = 0);
// The offset as two 32-bit words.
inline bool WriteAt(FileHandle* handle, const void* data, std::uint32_t offsetLow, std::uint32_t offsetHigh,
                    std::uint32_t& count, std::uint32_t flags) {
    return WriteAt(handle, data, static_cast<std::int64_t>((std::uint64_t{offsetHigh} << 32) | offsetLow), count,
                   flags);
}
inline bool WriteAtBuffer(FileHandle* handle, const void* data, std::uint32_t offsetLow, std::uint32_t offsetHigh,
                          std::uint32_t count, std::uint32_t flags) {
    return WriteAt(handle, data, offsetLow, offsetHigh, count, flags);
}

bool GetPosition(FileHandle* handle, std::int64_t& position);
// Origins kFromBegin, kFromCurrent, kFromEnd.
bool SetPosition(FileHandle* handle, std::int64_t offset, std::uint32_t origin);
bool SetEndOfFile(FileHandle* handle, std::int64_t size, std::uint32_t origin);
// FileAttribute bits; only read-only has a Linux form.
bool SetAttributes(const char* path, std::uint32_t attributes);
bool SetLastWriteTime(FileHandle* handle, CoreTime time);
// Marks the file as one with holes; zeroContent also deallocates all of it.
bool SetSparse(FileHandle* handle, bool zeroContent);
// Deallocates a range of a file marked sparse; false for any other file.
bool ZeroRange(FileHandle* handle, std::int64_t offset, std::int64_t length);

}  // namespace Quillmar::File
