#pragma once
// Helpers of the storage tests: a private folder, file bytes, and a fault
// seam over the file layer's system calls that counts reads and can make
// writes fail part-way.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace StorageTest {

class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    std::string operator/(std::string_view name) const { return (path_ / name).string(); }
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Bytes that differ from position to position and from seed to seed.
std::vector<char> Pattern(std::size_t size, unsigned seed, std::size_t start = 0);
// Writes `length` bytes of Pattern(seed), as they stand at `offset` of the
// whole, through a storage file's (or journal's) Write.
template <class StorageFileLike>
bool WritePattern(StorageFileLike& file, std::int64_t offset, std::int64_t length, unsigned seed = 1) {
    const std::vector<char> data = Pattern(static_cast<std::size_t>(length), seed, static_cast<std::size_t>(offset));
    auto count = static_cast<std::uint32_t>(length);
    return file.Write(offset, data.data(), count);
}

std::vector<char> ReadBytes(const std::string& path);
// The bytes of a base64 text (padding optional).
std::vector<char> Base64Decode(std::string_view text);
void WriteBytes(const std::string& path, std::span<const char> bytes);
void AppendBytes(const std::string& path, std::span<const char> bytes);
bool Exists(const std::string& path);
std::int64_t SizeOf(const std::string& path);

// While alive, the file layer's system calls go through this table: reads
// are counted, and writes or truncations can be made to fail.
class SystemCallFaults {
public:
    SystemCallFaults();
    ~SystemCallFaults();
    SystemCallFaults(const SystemCallFaults&) = delete;
    SystemCallFaults& operator=(const SystemCallFaults&) = delete;

    // From now on a positioned write puts at most `passBytes` bytes on disk
    // and then fails with `error` (ENOSPC, EIO, ...). 0 restores writes.
    void FailWrites(int error, std::size_t passBytes = 0);
    void FailTruncation(bool fail);
    // Bytes read by positioned reads since the last reset.
    std::int64_t BytesRead() const;
    void ResetCounts();
};

}  // namespace StorageTest
