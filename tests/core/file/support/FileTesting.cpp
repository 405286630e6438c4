/*
 * Gives the file tests look-ups of disk and error state, and a system-call table whose entries can
 * be made to fail. FaultInjection resets the shared Faults, installs the table and hands out a
 * reference to those faults; each replaced call looks at its fields there and then fails as told
 * or goes on to the real call. The destructor puts the former table back. Faults and counter are
 * globals without a lock, so two injections alive at once would share and reset the same settings.
 */
#include "tests/core/file/support/FileTesting.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/error/ThreadErrorState.h"

namespace Quillmar::Testing {

namespace {

// Global because the table holds plain function pointers, which can carry no state of their own.
Faults current;
int preadCalls = 0;

const File::Posix::SystemCalls& Real() { return File::Posix::RealSystemCalls(); }

// Follows the convention of system calls: the reason goes into errno and the result is -1.
ssize_t FailWith(int error) {
    errno = error;
    return -1;
}

// 0 means no limit. With a limit of 7 a request for 100 becomes 7 and one for 2 stays 2.
std::size_t Limited(std::size_t count) { return current.readLimit != 0 ? std::min(count, current.readLimit) : count; }

ssize_t FaultyRead(int descriptor, void* buffer, size_t count) {
    return Real().read(descriptor, buffer, Limited(count));
}

ssize_t FaultyPread(int descriptor, void* buffer, size_t count, off_t offset) {
    // Records the size asked for, before the limit cuts it.
    current.preadSizes.push_back(count);
    // The counter moves only while a hook is set. The hook runs ahead of the real call, so that
    // read sees whatever the hook did to the file.
    if (current.beforePread != nullptr) current.beforePread(++preadCalls);
    return Real().pread(descriptor, buffer, Limited(count), offset);
}

ssize_t FaultyWrite(int descriptor, const void* buffer, size_t count) {
    // An error takes precedence over writeNothing, which reports 0 bytes and leaves errno alone.
    if (current.writeError != 0) return FailWith(current.writeError);
    if (current.writeNothing) return 0;
    return Real().write(descriptor, buffer, count);
}

ssize_t FaultyPwrite(int descriptor, const void* buffer, size_t count, off_t offset) {
    // Recorded before the faults are looked at, so failed calls are listed too.
    current.pwriteSizes.push_back(count);
    if (current.writeError != 0) return FailWith(current.writeError);
    if (current.writeNothing) return 0;
    return Real().pwrite(descriptor, buffer, count, offset);
}

int FaultyFtruncate(int descriptor, off_t length) {
    if (current.truncateError != 0) return static_cast<int>(FailWith(current.truncateError));
    return Real().ftruncate(descriptor, length);
}

int FaultyFallocate(int descriptor, int mode, off_t offset, off_t length) {
    if (current.fallocateError != 0) return static_cast<int>(FailWith(current.fallocateError));
    return Real().fallocate(descriptor, mode, offset, length);
}

int FaultyStatx(int directory, const char* path, int flags, unsigned int mask, struct statx* result) {
    // AT_EMPTY_PATH marks a query on the descriptor itself; queries by path still reach the real
    // call.
    if (current.descriptorStatError != 0 && (flags & AT_EMPTY_PATH) != 0) {
        return static_cast<int>(FailWith(current.descriptorStatError));
    }
    return Real().statx(directory, path, flags, mask, result);
}

int FaultyRename(int fromDirectory, const char* from, int toDirectory, const char* to, unsigned int flags) {
    if (current.renameError != 0) return static_cast<int>(FailWith(current.renameError));
    return Real().renameat2(fromDirectory, from, toDirectory, to, flags);
}

File::Posix::SystemCalls MakeFaultyCalls() {
    // Starts as a copy of the real table, so the entries not replaced below keep working.
    File::Posix::SystemCalls calls = File::Posix::RealSystemCalls();
    calls.read = &FaultyRead;
    calls.pread = &FaultyPread;
    calls.write = &FaultyWrite;
    calls.pwrite = &FaultyPwrite;
    calls.ftruncate = &FaultyFtruncate;
    calls.fallocate = &FaultyFallocate;
    calls.statx = &FaultyStatx;
    calls.renameat2 = &FaultyRename;
    return calls;
}

const File::Posix::SystemCalls faultyCalls = MakeFaultyCalls();

}  // namespace

bool Exists(const std::filesystem::path& path) {
    struct stat status {};
    // stat would follow a link and miss a dangling one.
    return lstat(path.c_str(), &status) == 0;
}

std::int64_t AllocatedBytes(const std::filesystem::path& path) {
    struct stat status {};
    // st_blocks counts units of 512 bytes, whatever the block size of the file system.
    return stat(path.c_str(), &status) == 0 ? static_cast<std::int64_t>(status.st_blocks) * 512 : -1;
}

std::string NewestErrorMessage() {
    const ErrorEntry* chain = Error::GetThreadState().chain;
    return chain != nullptr ? chain->message : std::string();
}

void ClearErrors() {
    Error::SetLastError(0);
    Error::SwapChain(nullptr);
}

FaultInjection::FaultInjection() : faults(current) {
    // Reset before the table goes in, so no call meets the settings of an earlier injection.
    current = Faults{};
    preadCalls = 0;
    previous_ = File::Posix::ReplaceSystemCalls(&faultyCalls);
}

FaultInjection::~FaultInjection() {
    File::Posix::ReplaceSystemCalls(previous_);
    current = Faults{};
}

}  // namespace Quillmar::Testing
