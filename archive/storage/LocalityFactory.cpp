/*
 * Holds the factory that storage files ask for bitfields, as an atomic pointer for readers and a
 * separate owner for its lifetime. The pointer starts at a static default that the owner never
 * holds.
 */
#include "archive/storage/LocalityFactory.h"

#include "archive/storage/SharedLocalityFactory.h"

#include <atomic>

namespace Quillmar::Storage {
namespace {

// constinit rules out dynamic initialisation, so the factory is usable even from other static
// initialisers.
constinit LocalBitfieldFactory defaultFactory;
// Set at start-up and at exit on the main thread; read by storage files.
constinit std::atomic<IBitfieldFactory*> currentFactory{&defaultFactory};
// The installed factory when it is not the static default.
std::unique_ptr<IBitfieldFactory> installedFactory;

}  // namespace

BitfieldPtr IBitfieldFactory::CreateBitfield(std::uint64_t bits) { return CreateHeapBitfield(bits); }

void IBitfieldFactory::Release(BitfieldPtr bitfield) { bitfield.reset(); }

BitfieldPtr LocalBitfieldFactory::ShareBitfield(std::string_view, std::uint64_t, BitfieldPtr initial) {
    return initial;
}

IBitfieldFactory* GetLocalityFactory() { return currentFactory.load(std::memory_order_acquire); }

IBitfieldFactory& DefaultLocalityFactory() { return defaultFactory; }

void SetLocalityFactory(std::unique_ptr<IBitfieldFactory> factory) {
    // The new pointer is published before the assignment below destroys the old factory, so later
    // loads cannot return the destroyed one.
    currentFactory.store(factory.get(), std::memory_order_release);
    installedFactory = std::move(factory);
}

void ResetLocalityFactory() { SetLocalityFactory(nullptr); }

void InstallStorageLocalityFactory(int option) {
    if (option != 1) SetLocalityFactory(NewSharedLocalityFactory());
}

void ReleaseBitfield(BitfieldPtr bitfield) {
    if (bitfield == nullptr) return;
    // Without a factory, the by-value parameter frees the bitfield on return.
    if (IBitfieldFactory* factory = GetLocalityFactory()) factory->Release(std::move(bitfield));
}

}  // namespace Quillmar::Storage
