#pragma once
// Places each storage file's presence bits in named shared memory derived
// from the file's absolute path and the bitfield's byte size, so that every
// process with the same storage file open sees the same bits at once. The
// memory lives while some bitfield over it lives; one left by a process that
// died is never taken over, so its bits are never mistaken for the truth.

#include "archive/storage/LocalityFactory.h"

namespace Quillmar::Storage {

class SharedLocalityFactory final : public IBitfieldFactory {
public:
    // When this opens the memory first, initial's bits are copied in; when
    // another live bitfield has it open, initial is discarded and the shared
    // bits are used as they are. Null when the path cannot be made absolute
    // or the memory cannot be opened (a bitfield of no bits included).
    BitfieldPtr ShareBitfield(std::string_view path, std::uint64_t bits, BitfieldPtr initial) override;
};

std::unique_ptr<SharedLocalityFactory> NewSharedLocalityFactory();

}  // namespace Quillmar::Storage
