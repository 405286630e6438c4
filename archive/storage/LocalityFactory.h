#pragma once
// The process-wide locality factory: it decides where the presence bits of
// storage files live. At first it is a static LocalBitfieldFactory (process
// memory); start-up installs a SharedLocalityFactory (named shared memory).

#include <cstdint>
#include <memory>
#include <string_view>

#include "archive/storage/Bitfield.h"

namespace Quillmar::Storage {

class IBitfieldFactory {
public:
    constexpr IBitfieldFactory() = default;
    constexpr virtual ~IBitfieldFactory() = default;
    IBitfieldFactory(const IBitfieldFactory&) = delete;
    IBitfieldFactory& operator=(const IBitfieldFactory&) = delete;

    // The bitfield the storage file at path is to use from now on, made from
    // initial (which the call consumes; it may be null). Null on failure.
    virtual BitfieldPtr ShareBitfield(std::string_view path, std::uint64_t bits, BitfieldPtr initial) = 0;
    // A new zeroed bitfield in process memory; null on failure.
    virtual BitfieldPtr CreateBitfield(std::uint64_t bits);
    // Destroys a bitfield.
    virtual void Release(BitfieldPtr bitfield);
};

// Keeps bitfields in process memory: ShareBitfield hands back the initial one.
class LocalBitfieldFactory final : public IBitfieldFactory {
public:
    constexpr LocalBitfieldFactory() = default;
    BitfieldPtr ShareBitfield(std::string_view path, std::uint64_t bits, BitfieldPtr initial) override;
};

// The current factory: the static default until another is installed, null
// after ResetLocalityFactory.
IBitfieldFactory* GetLocalityFactory();
// The static default factory, which lives for the whole process.
IBitfieldFactory& DefaultLocalityFactory();

// Installs factory (null allowed), destroying the factory installed before
// it; the static default is never destroyed.
void SetLocalityFactory(std::unique_ptr<IBitfieldFactory> factory);
// Leaves no factory installed (at process exit).
void ResetLocalityFactory();
// Installs a new SharedLocalityFactory unless option is 1.
void InstallStorageLocalityFactory(int option);

// Destroys a bitfield through the current factory, or by itself when no
// factory is installed any more: a bitfield needs no factory to be freed.
void ReleaseBitfield(BitfieldPtr bitfield);

}  // namespace Quillmar::Storage
