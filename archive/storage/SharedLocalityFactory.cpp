/*
 * Hands out a presence bitfield whose bytes live in shared memory instead of private storage. The
 * absolute path and the byte size pick the memory, and its first opener seeds it from the caller's
 * bits. Ownership then moves to the bitfield, which gives the memory back through a close
 * callback.
 */
#include "archive/storage/SharedLocalityFactory.h"

#include "core/file/File.h"
#include "core/system/SharedMemory.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

namespace Quillmar::Storage {
namespace {

constexpr std::size_t kAbsolutePathSize = 260;

void CloseSharedMemory(void* owner) {
    std::unique_ptr<SharedMemory> memory(static_cast<SharedMemory*>(owner));
    SharedMemory::Close(memory);
}

}  // namespace

BitfieldPtr SharedLocalityFactory::ShareBitfield(std::string_view path, std::uint64_t bits, BitfieldPtr initial) {
    if (bits > Bitfield::kMaxBits) return nullptr;
    const auto bitCount = static_cast<std::int32_t>(bits);
    const auto byteSize = static_cast<std::uint32_t>(Bitfield::ByteCountOf(bitCount));

    char absolute[kAbsolutePathSize];
    if (path.empty() || !File::MakeAbsolutePath(std::string(path).c_str(), absolute)) return nullptr;

    std::unique_ptr<SharedMemory> memory;
    const SharedMemory::OpenResult opened = SharedMemory::Open(absolute, byteSize, memory);
    if (opened == SharedMemory::OpenResult::Failed) return nullptr;
    if (opened == SharedMemory::OpenResult::Created && initial != nullptr) {
        // The smaller size bounds the copy, so an initial bitfield of another size overruns
        // neither side.
        const auto count = std::min<std::size_t>(byteSize, initial->Bytes().size());
        std::memcpy(memory->View(), initial->Data(), count);
    }

    auto* data = static_cast<std::uint8_t*>(memory->View());
    BitfieldPtr shared(new (std::nothrow) Bitfield(data, bitCount, memory.get(), CloseSharedMemory));
    // Released only once the bitfield exists, since after a failed allocation nothing else would
    // own the memory.
    if (shared != nullptr) memory.release();
    return shared;
}

std::unique_ptr<SharedLocalityFactory> NewSharedLocalityFactory() { return std::make_unique<SharedLocalityFactory>(); }

}  // namespace Quillmar::Storage
