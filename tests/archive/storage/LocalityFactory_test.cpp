/*
 * Checks who owns the process-wide bitfield factory and when it is destroyed. Setting a factory
 * hands over ownership and destroys the one installed before, and resetting leaves none, while the
 * default lives apart from that slot. The fixture clears the destruction counter before each test
 * and installs a local factory after it, so tests do not depend on their order.
 */
#include "archive/storage/LocalityFactory.h"

#include "archive/storage/SharedLocalityFactory.h"

#include <gtest/gtest.h>

namespace Quillmar::Storage {
namespace {

int destroyedFactories = 0;

class CountingFactory final : public IBitfieldFactory {
public:
    // The counter is global because the object is gone by the time a test looks.
    ~CountingFactory() override { ++destroyedFactories; }
    BitfieldPtr ShareBitfield(std::string_view, std::uint64_t, BitfieldPtr initial) override { return initial; }
};

class LocalityFactoryTest : public ::testing::Test {
protected:
    void SetUp() override { destroyedFactories = 0; }
    void TearDown() override { SetLocalityFactory(std::make_unique<LocalBitfieldFactory>()); }
};

TEST_F(LocalityFactoryTest, LocalFactoryHandsBackTheSameBitfield) {
    IBitfieldFactory& factory = DefaultLocalityFactory();
    BitfieldPtr initial = factory.CreateBitfield(64);
    ASSERT_NE(initial, nullptr);
    // Taken before the move below, which leaves initial empty.
    Bitfield* address = initial.get();
    BitfieldPtr shared = factory.ShareBitfield("some/file", 64, std::move(initial));
    EXPECT_EQ(shared.get(), address);
    factory.Release(std::move(shared));
}

TEST_F(LocalityFactoryTest, ReplacingDestroysTheInstalledFactoryButNeverTheDefault) {
    IBitfieldFactory& defaultFactory = DefaultLocalityFactory();
    auto first = std::make_unique<CountingFactory>();
    IBitfieldFactory* firstAddress = first.get();
    SetLocalityFactory(std::move(first));
    EXPECT_EQ(GetLocalityFactory(), firstAddress);
    EXPECT_EQ(destroyedFactories, 0);

    // The default still works after being replaced.
    BitfieldPtr bitfield = defaultFactory.CreateBitfield(8);
    Bitfield* address = bitfield.get();
    EXPECT_EQ(defaultFactory.ShareBitfield("x", 8, std::move(bitfield)).get(), address);

    SetLocalityFactory(std::make_unique<CountingFactory>());
    // Installing the second factory destroyed the first; the reset then destroys the second.
    EXPECT_EQ(destroyedFactories, 1);
    ResetLocalityFactory();
    EXPECT_EQ(destroyedFactories, 2);
    EXPECT_EQ(GetLocalityFactory(), nullptr);
}

int releasedBitfields = 0;
void CountRelease(void*) { ++releasedBitfields; }

TEST_F(LocalityFactoryTest, BitfieldsAreFreedWithoutAnyFactory) {
    // With no factory installed, the bitfield's own release callback still has to run.
    ResetLocalityFactory();
    std::uint8_t byte = 0;
    releasedBitfields = 0;
    ReleaseBitfield(std::make_unique<Bitfield>(&byte, 8, nullptr, CountRelease));
    EXPECT_EQ(releasedBitfields, 1);
    // Null must be accepted as well.
    ReleaseBitfield(nullptr);
}

TEST_F(LocalityFactoryTest, InstallUnlessTheOptionIsOne) {
    for (int option : {0, 1, 2, -1}) {
        // A fresh marker each round shows whether the call replaced anything: only option 1 leaves
        // it in place.
        auto marker = std::make_unique<CountingFactory>();
        IBitfieldFactory* markerAddress = marker.get();
        SetLocalityFactory(std::move(marker));
        InstallStorageLocalityFactory(option);
        IBitfieldFactory* current = GetLocalityFactory();
        if (option == 1) {
            EXPECT_EQ(current, markerAddress);
        } else {
            EXPECT_NE(dynamic_cast<SharedLocalityFactory*>(current), nullptr) << option;
        }
    }
}

}  // namespace
}  // namespace Quillmar::Storage
