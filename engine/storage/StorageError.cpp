/*
 * Turns the core's error numbers into the errno-like codes the storage reports; a number it does
 * not list becomes kErrnoIo.
 */
#include "engine/storage/StorageError.h"

namespace Quillmar::Torrent::Rasterbar {

int MapCoreErrorToErrno(std::int32_t coreError) {
    switch (coreError) {
    case 0:
    case 8: return kErrnoNone;
    case 1: return kErrnoExists;
    case 2: return kErrnoNotFound;
    case 3:
    case 4: return kErrnoAccessDenied;
    case 11: return kErrnoNoSpace;
    default: return kErrnoIo;
    }
}

}  // namespace Quillmar::Torrent::Rasterbar
