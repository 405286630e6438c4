#pragma once
// The POSIX file layer: the operations of every slot on the real file
// system, and the direct helpers its Copy, Move and the preallocation share.
// Paths come in as UTF-8 with either separator and reach the system with
// '/'. Every descriptor is opened close-on-exec.

#include <climits>
#include <cstdint>

#include "core/file/FileRequest.h"

namespace Quillmar::File::Posix {

// The slot functions of FileStack::PosixLayer, one per operation.
struct Slots {
    static bool SupportsSparseFiles(FileLayer& self, FileRequest& request);
    static bool SetWorkingDirectory(FileLayer& self, FileRequest& request);
    static bool Close(FileLayer& self, FileRequest& request);
    static bool Reserved(FileLayer& self, FileRequest& request);
    static bool GetWorkingDirectory(FileLayer& self, FileRequest& request);
    static bool EnumerateDirectory(FileLayer& self, FileRequest& request);
    static bool GetPathKind(FileLayer& self, FileRequest& request);
    static bool Flush(FileLayer& self, FileRequest& request);
    static bool GetFileInfo(FileLayer& self, FileRequest& request);
    static bool GetFreeSpace(FileLayer& self, FileRequest& request);
    static bool GetPosition(FileLayer& self, FileRequest& request);
    static bool GetRootLength(FileLayer& self, FileRequest& request);
    static bool IsAbsolutePath(FileLayer& self, FileRequest& request);
    static bool IsReadOnly(FileLayer& self, FileRequest& request);
    static bool MakeAbsolutePath(FileLayer& self, FileRequest& request);
    static bool CreateDirectory(FileLayer& self, FileRequest& request);
    static bool Move(FileLayer& self, FileRequest& request);
    static bool Copy(FileLayer& self, FileRequest& request);
    static bool Open(FileLayer& self, FileRequest& request);
    static bool Read(FileLayer& self, FileRequest& request);
    static bool ReadAt(FileLayer& self, FileRequest& request);
    static bool RemoveDirectory(FileLayer& self, FileRequest& request);
    static bool Reopen(FileLayer& self, FileRequest& request);
    static bool SetEndOfFile(FileLayer& self, FileRequest& request);
    static bool SetAttributes(FileLayer& self, FileRequest& request);
    static bool SetPosition(FileLayer& self, FileRequest& request);
    static bool SetSparse(FileLayer& self, FileRequest& request);
    static bool ZeroRange(FileLayer& self, FileRequest& request);
    static bool Delete(FileLayer& self, FileRequest& request);
    static bool Write(FileLayer& self, FileRequest& request);
    static bool WriteAt(FileLayer& self, FileRequest& request);
    static bool Shutdown(FileLayer& self, FileRequest& request);
};

// A path in the system's form ('\' turned into '/'), held in a buffer of
// PATH_MAX bytes. A null path, or one that does not fit, is not valid: a
// path is never cut.
class NativePath {
public:
    explicit NativePath(const char* path);
    bool Valid() const { return valid_; }
    const char* Text() const { return text_; }
    char* Data() { return text_; }

private:
    char text_[PATH_MAX];
    bool valid_ = false;
};

// The open(2) flags of an open mode: read and write access; create-new,
// else create-always, else open-existing, else open-or-create; O_DSYNC for
// write-through. Append is not O_APPEND (the position is moved to the end
// after opening), so positioned writes keep their offsets.
int TranslateOpenMode(FileOpenMode::Bits mode);

// Opens a file into a new handle; code 4 and "Win32 Open - %s" on failure.
bool OpenHandle(const char* path, FileOpenMode::Bits mode, FileHandle*& out);
// Closes the descriptor and frees the handle.
void CloseHandle(FileHandle* handle);
// Positioned transfers that loop until every byte is moved; the count
// holds the bytes transferred. Failures as the ReadAt and WriteAt slots.
bool ReadAtHandle(FileHandle& handle, void* buffer, std::int64_t offset, std::uint32_t& count);
bool WriteAtHandle(FileHandle& handle, const void* buffer, std::int64_t offset, std::uint32_t& count);
// Brings the handle's information up to date from its descriptor (kept as
// it is while valid, unless others may write the file); false with code 8.
bool RefreshInfo(FileHandle& handle);
// The size of the open file.
bool CurrentSize(int descriptor, std::int64_t& size);
// Copies a file in chunks of at most 10 MiB; codes 2 and 4 for a source or
// destination that cannot be opened, and the destination is removed again
// when a read or write fails.
bool CopyFile(const char* source, const char* destination, bool overwrite);

// Sets the calling thread's last error and answers false.
bool Fail(std::int32_t code);
// Sets the code, pushes the formatted text with the file layer's source
// number and answers false.
bool Report(std::int32_t code, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace Quillmar::File::Posix
