/*
 * Checks that bitfields opened for the same file and size are views of one shared memory section,
 * within a process and across two. The first live user's bits fill the section and later users
 * adopt what is there. The section disappears when its last user releases it. If the users were
 * killed, the section remains but its content is discarded by the next one.
 */
#include "archive/storage/SharedLocalityFactory.h"

#include "core/system/SharedMemory.h"
#include "tests/archive/storage/support/ChildProcess.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>

namespace Quillmar::Storage {
namespace {

using Quillmar::Testing::TemporaryFolder;
using Testing::ChildProcess;

// A heap bitfield with the given bits set, as a storage file loads from disk.
BitfieldPtr WithBits(std::uint64_t bits, std::initializer_list<int> set) {
    BitfieldPtr bitfield = CreateHeapBitfield(bits);
    for (int index : set) bitfield->Set(index);
    return bitfield;
}

// Rebuilds the section's name from the path and the size in bytes, so 100 bits look for 13 bytes.
// Without O_CREAT the open cannot bring a section into being, and closing the handle leaves it in
// place.
bool SectionExists(const std::string& path, std::uint64_t bits) {
    char name[SharedMemory::kObjectNameSize];
    SharedMemory::MakeObjectName(path, static_cast<std::uint32_t>((bits + 7) / 8), name);
    const int handle = shm_open((std::string("/") + name).c_str(), O_RDONLY, 0);
    if (handle < 0) return false;
    close(handle);
    return true;
}

class SharedLocalityFactoryTest : public ::testing::Test {
protected:
    TemporaryFolder folder;
    SharedLocalityFactory factory;
    // Members are initialised in the order declared, so folder has to stand before path.
    std::string path = (folder / "content.bin").string();
};

TEST_F(SharedLocalityFactoryTest, TwoBitfieldsOverOneFileShareTheirBits) {
    BitfieldPtr first = factory.ShareBitfield(path, 100, WithBits(100, {3}));
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->Test(3));

    // The second one's own bits are not copied in.
    BitfieldPtr second = factory.ShareBitfield(path, 100, WithBits(100, {5}));
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->Test(3));
    EXPECT_FALSE(second->Test(5));

    second->Set(99);
    EXPECT_TRUE(first->Test(99));
    // Clearing is shared just like setting. Bit 99 is then the only one left.
    first->Clear(3);
    EXPECT_FALSE(second->Test(3));
    EXPECT_EQ(first->CountSet(), 1u);
}

// 100 and 200 bits take 13 and 25 bytes, so one path yields two separate sections. A relative path
// is resolved first and meets the section made through the absolute one.
TEST_F(SharedLocalityFactoryTest, SectionsAreKeyedByAbsolutePathAndByteSize) {
    BitfieldPtr base = factory.ShareBitfield(path, 100, WithBits(100, {1}));
    ASSERT_NE(base, nullptr);

    BitfieldPtr otherSize = factory.ShareBitfield(path, 200, WithBits(200, {2}));
    ASSERT_NE(otherSize, nullptr);
    EXPECT_FALSE(otherSize->Test(1));
    EXPECT_TRUE(otherSize->Test(2));

    BitfieldPtr otherFile = factory.ShareBitfield((folder / "Content.bin").string(), 100, nullptr);
    ASSERT_NE(otherFile, nullptr);
    EXPECT_EQ(otherFile->CountSet(), 0u) << "names differing in case are two files";

    const std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::current_path(folder.Path());
    BitfieldPtr relative = factory.ShareBitfield("content.bin", 100, nullptr);
    // The directory is restored before the assertion, which leaves the test at once when it fails
    // and would otherwise strand later tests in the temporary folder.
    std::filesystem::current_path(saved);
    ASSERT_NE(relative, nullptr);
    EXPECT_TRUE(relative->Test(1));
}

TEST_F(SharedLocalityFactoryTest, RefusesSizesItCannotShare) {
    EXPECT_EQ(factory.ShareBitfield(path, 0, WithBits(0, {})), nullptr);
    EXPECT_EQ(factory.ShareBitfield(path, Bitfield::kMaxBits + 1, nullptr), nullptr);
    EXPECT_EQ(factory.ShareBitfield("", 8, nullptr), nullptr);
}

TEST_F(SharedLocalityFactoryTest, SectionEndsWithItsLastUser) {
    BitfieldPtr first = factory.ShareBitfield(path, 64, WithBits(64, {0}));
    BitfieldPtr second = factory.ShareBitfield(path, 64, nullptr);
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(SectionExists(path, 64));
    first.reset();
    EXPECT_TRUE(SectionExists(path, 64));
    EXPECT_TRUE(second->Test(0));
    second.reset();
    EXPECT_FALSE(SectionExists(path, 64));

    // With no initial bits given, a surviving section would still show bit 0. A count of 0 proves
    // that this one is new.
    BitfieldPtr again = factory.ShareBitfield(path, 64, nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->CountSet(), 0u);
}

// The child creates the section and then blocks until 'g', so it is still a live user when the
// parent joins. That is why the parent sees bit 1 and its own bit 2 is dropped.
TEST_F(SharedLocalityFactoryTest, TwoProcessesShareOneBitfield) {
    ChildProcess child([&](const ChildProcess::Channel& channel) {
        BitfieldPtr bits = factory.ShareBitfield(path, 100, WithBits(100, {1}));
        if (bits == nullptr) return 2;
        channel.Signal('r');
        char byte;
        if (!channel.Wait(byte)) return 3;
        return bits->Test(9) ? 0 : 1;
    });
    char byte = 0;
    ASSERT_TRUE(child.Wait(byte));

    BitfieldPtr bits = factory.ShareBitfield(path, 100, WithBits(100, {2}));
    ASSERT_NE(bits, nullptr);
    EXPECT_TRUE(bits->Test(1));
    EXPECT_FALSE(bits->Test(2));
    bits->Set(9);
    child.Signal('g');
    EXPECT_EQ(child.Join(), 0);

    // The child has ended by now, but the parent's use alone keeps the section alive.
    EXPECT_TRUE(SectionExists(path, 100));
    bits.reset();
    EXPECT_FALSE(SectionExists(path, 100));
}

// The child leaves all 100 bits set in a section that still exists. With no live user behind it,
// the next one starts from its own bits, so the count is 1 and not 100.
TEST_F(SharedLocalityFactoryTest, BitsOfAKilledProcessAreNotTakenOver) {
    ChildProcess child([&](const ChildProcess::Channel& channel) {
        BitfieldPtr bits = factory.ShareBitfield(path, 100, nullptr);
        if (bits == nullptr) return 2;
        for (int i = 0; i < 100; ++i) bits->Set(i);
        return channel.ReadyForKill();
    });
    ASSERT_EQ(child.KillOnceReady(), -SIGKILL);
    EXPECT_TRUE(SectionExists(path, 100)) << "a killed user cannot remove it";

    BitfieldPtr bits = factory.ShareBitfield(path, 100, WithBits(100, {4}));
    ASSERT_NE(bits, nullptr);
    EXPECT_EQ(bits->CountSet(), 1u);
    EXPECT_TRUE(bits->Test(4));
    bits.reset();
    EXPECT_FALSE(SectionExists(path, 100));
}

}  // namespace
}  // namespace Quillmar::Storage
