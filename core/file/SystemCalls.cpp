/*
 * Holds the table of real system calls and an atomic pointer to the table in use, which Calls
 * reads afresh each time.
 */
#include "core/file/SystemCalls.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace Quillmar::File::Posix {

namespace {

// ::open is variadic; the table holds plain functions.
int OpenFile(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

// Filled by position, so the order must match the struct; close and fsync share a signature and
// could be swapped unnoticed.
constexpr SystemCalls kRealCalls{
    &OpenFile, &::close, &::read,      &::write,     &::pread, &::pwrite,
    &::lseek,  &::statx, &::ftruncate, &::fallocate, &::fsync, &::renameat2,
};

std::atomic<const SystemCalls*> current{&kRealCalls};

}  // namespace

const SystemCalls& RealSystemCalls() { return kRealCalls; }

const SystemCalls& Calls() { return *current.load(std::memory_order_acquire); }

// Only the pointer is stored, so the given table must outlive its use.
const SystemCalls* ReplaceSystemCalls(const SystemCalls* table) {
    return current.exchange(table != nullptr ? table : &kRealCalls, std::memory_order_acq_rel);
}

}  // namespace Quillmar::File::Posix
