/*
 * Gives storage tests a repeatable world: clocks that move only when a test moves them,
 * predictable file content and the local bitfield locality. SetUp resets the clock and the
 * locality factory, and each file is opened with FakeClock's clock. WriteBlocks stores Pattern
 * data, and DiskBitfield reads the file back past the storage object to show what reached the
 * disk.
 */
#include "tests/archive/storage/support/StorageFixture.h"

#include "archive/storage/LocalityFactory.h"
#include "core/file/FileStack.h"

namespace Quillmar::Storage::Testing {

std::uint32_t FakeClock::milliseconds = 0;
CoreTime FakeClock::now = 0;
std::vector<std::uint32_t> FakeClock::sleeps;
const StorageClock FakeClock::clock{
    [] { return FakeClock::milliseconds; },
    [] { return FakeClock::now; },
    [](std::uint32_t duration) { FakeClock::sleeps.push_back(duration); },
};

void FakeClock::Reset() {
    milliseconds = 1000;
    now = Time::Now();
    sleeps.clear();
}

// Each byte depends on its absolute offset, so a range can be checked without building the whole
// file. With seed 0, offset 0 gives 0 and offset 16384 gives 114689 % 251 = 233.
std::vector<std::uint8_t> Pattern(std::uint64_t offset, std::size_t length, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<std::uint8_t>(((offset + i) * 7 + (offset + i) / 16384 + seed) % 251);
    return bytes;
}

void StorageTest::SetUp() {
    FakeClock::Reset();
    SetLocalityFactory(std::make_unique<LocalBitfieldFactory>());
}

// A factory installed by one test must not carry over to the next.
void StorageTest::TearDown() { SetLocalityFactory(std::make_unique<LocalBitfieldFactory>()); }

std::unique_ptr<PartialFile> StorageTest::Open(std::uint64_t dataSize, std::int32_t streamVersion,
                                               ProgressParams* params) const {
    return OpenAt(path, dataSize, streamVersion, params);
}

std::unique_ptr<PartialFile> StorageTest::OpenAt(const std::string& at, std::uint64_t dataSize,
                                                 std::int32_t streamVersion, ProgressParams* params) const {
    return OpenStorageFile(File::TopLayer(), at, dataSize, streamVersion, params, FakeClock::clock);
}

bool StorageTest::WriteBlocks(PartialFile& file, std::uint64_t offset, std::uint32_t length) {
    const std::vector<std::uint8_t> data = Pattern(offset, length);
    return file.Write(data.data(), offset, length);
}

std::vector<std::uint8_t> StorageTest::DiskBitfield(std::uint64_t dataSize) const {
    const std::vector<std::uint8_t> raw = ReadWholeFileBytes(path);
    const std::optional<StorageLayout> layout = StorageLayout::Of(dataSize, S);
    if (!layout || raw.size() != layout->TotalSize()) return {};
    // The bitfield starts right behind the dataSize content bytes.
    return {raw.begin() + static_cast<std::ptrdiff_t>(dataSize),
            raw.begin() + static_cast<std::ptrdiff_t>(dataSize + layout->bitfieldSize)};
}

}  // namespace Quillmar::Storage::Testing
