#pragma once
// A fixture for storage-file tests: a private folder, a storage path in it,
// clocks that stand still until moved, and a sleep that only records.

#include "archive/storage/PartialFile.h"
#include "tests/archive/storage/support/ChildProcess.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WholeFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Quillmar::Storage::Testing {

using Quillmar::Testing::ReadWholeFileBytes;
using Quillmar::Testing::TemporaryFolder;
using Quillmar::Testing::WriteWholeFile;

struct FakeClock {
    static std::uint32_t milliseconds;
    static CoreTime now;
    static std::vector<std::uint32_t> sleeps;
    static const StorageClock clock;
    static void Reset();
};

// Content bytes that differ from block to block.
std::vector<std::uint8_t> Pattern(std::uint64_t offset, std::size_t length, std::uint8_t seed = 0);

class StorageTest : public ::testing::Test {
protected:
    static constexpr std::uint32_t S = kDefaultBlockSize;

    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<PartialFile> Open(std::uint64_t dataSize, std::int32_t streamVersion = 1,
                                      ProgressParams* params = nullptr) const;
    std::unique_ptr<PartialFile> OpenAt(const std::string& path, std::uint64_t dataSize, std::int32_t streamVersion = 1,
                                        ProgressParams* params = nullptr) const;
    // Writes block-aligned pattern data through Write.
    static bool WriteBlocks(PartialFile& file, std::uint64_t offset, std::uint32_t length);
    // The raw bitfield bytes on disk of a file with the given layout.
    std::vector<std::uint8_t> DiskBitfield(std::uint64_t dataSize) const;

    TemporaryFolder folder;
    std::string path = (folder / "data/content.bin").string();
    std::string lockPath = path + ".lock";
};

}  // namespace Quillmar::Storage::Testing
