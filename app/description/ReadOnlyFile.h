#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace Quillmar::App {

// A regular file opened for positioned reads; its size is taken once at
// opening.
class ReadOnlyFile {
public:
    // Anything but a regular file (a FIFO, a device, a folder) is refused
    // before it is opened, so that opening never blocks or acts on a device;
    // errno is then EINVAL.
    static std::optional<ReadOnlyFile> Open(const std::filesystem::path& path);

    ReadOnlyFile(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    ~ReadOnlyFile();

    std::uint64_t Size() const { return size_; }
    bool Contains(std::uint64_t offset, std::uint64_t length) const {
        return offset <= size_ && length <= size_ - offset;
    }
    // Fills `out` from `offset`; false unless every byte lies inside the file and was read.
    bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const;
    std::optional<std::vector<std::uint8_t>> ReadRange(std::uint64_t offset, std::uint64_t length) const;

private:
    ReadOnlyFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// Whether the path names something that exists and is not a regular file.
bool IsPresentButNotRegular(const std::filesystem::path& path);

// Little-endian fields of a byte buffer; the caller checks the bounds.
inline std::uint16_t Le16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return std::uint16_t(bytes[at] | (bytes[at + 1] << 8));
}
inline std::uint32_t Le32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return std::uint32_t(Le16(bytes, at)) | (std::uint32_t(Le16(bytes, at + 2)) << 16);
}
inline std::uint64_t Le64(std::span<const std::uint8_t> bytes, std::size_t at) {
    return std::uint64_t(Le32(bytes, at)) | (std::uint64_t(Le32(bytes, at + 4)) << 32);
}

// The text of a record or certificate: its bytes up to the first zero byte.
std::string_view TextOfBytes(std::span<const std::uint8_t> bytes);

}  // namespace Quillmar::App
