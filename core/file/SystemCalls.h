#pragma once
// The system calls of the POSIX file layer, reached through one replaceable
// table so that tests can make them fail (a full disk, an I/O error, a short
// read) where the real system would not, for example under root.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace Quillmar::File::Posix {

struct SystemCalls {
    int (*open)(const char* path, int flags, mode_t mode);
    int (*close)(int descriptor);
    ssize_t (*read)(int descriptor, void* buffer, size_t count);
    ssize_t (*write)(int descriptor, const void* buffer, size_t count);
    ssize_t (*pread)(int descriptor, void* buffer, size_t count, off_t offset);
    ssize_t (*pwrite)(int descriptor, const void* buffer, size_t count, off_t offset);
    off_t (*lseek)(int descriptor, off_t offset, int whence);
    int (*statx)(int directory, const char* path, int flags, unsigned int mask, struct statx* result);
    int (*ftruncate)(int descriptor, off_t length);
    int (*fallocate)(int descriptor, int mode, off_t offset, off_t length);
    int (*fsync)(int descriptor);
    int (*renameat2)(int fromDirectory, const char* from, int toDirectory, const char* to, unsigned int flags);
};

// The table of the real system calls.
const SystemCalls& RealSystemCalls();
// The table in use.
const SystemCalls& Calls();
// Replaces the table in use (null restores the real one) and returns the
// previous one. Meant for tests, while no file operation runs elsewhere.
const SystemCalls* ReplaceSystemCalls(const SystemCalls* table);

}  // namespace Quillmar::File::Posix
