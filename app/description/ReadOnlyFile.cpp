/*
 * Opens regular files and reads them by absolute position through one owned descriptor. Open
 * records the size, and ReadAt and ReadRange test each request against it before touching the
 * file. Since pread moves no file position, reads need no order among themselves. A moved-from
 * object holds descriptor -1 and closes nothing.
 */
#include "app/description/ReadOnlyFile.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace Quillmar::App {

std::optional<ReadOnlyFile> ReadOnlyFile::Open(const std::filesystem::path& path) {
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0) return std::nullopt;
    if (!S_ISREG(named.st_mode)) {
        errno = EINVAL;
        return std::nullopt;
    }
    // Not blocking, in case the path was changed into a FIFO since.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    // Type and size come from the open descriptor, because the path may name another file than the
    // one the first stat saw.
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return std::nullopt;
    }
    return ReadOnlyFile(fd, std::uint64_t(status.st_size));
}

bool IsPresentButNotRegular(const std::filesystem::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode);
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
    }
    return *this;
}

ReadOnlyFile::~ReadOnlyFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool ReadOnlyFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const {
    if (!Contains(offset, out.size())) return false;
    while (!out.empty()) {
        const ssize_t got = ::pread(fd_, out.data(), out.size(), off_t(offset));
        // A read interrupted by a signal is repeated. Zero bytes mean the file ended before its
        // recorded size, which fails instead of looping forever.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out = out.subspan(std::size_t(got));
        offset += std::uint64_t(got);
    }
    return true;
}

std::optional<std::vector<std::uint8_t>> ReadOnlyFile::ReadRange(std::uint64_t offset, std::uint64_t length) const {
    // Checked before the allocation, so a length taken from a damaged header cannot ask for more
    // memory than the file's size.
    if (!Contains(offset, length)) return std::nullopt;
    std::vector<std::uint8_t> bytes(length);
    if (!ReadAt(offset, bytes)) return std::nullopt;
    return bytes;
}

std::string_view TextOfBytes(std::span<const std::uint8_t> bytes) {
    // Without a zero byte the whole span is the text. The view borrows the bytes, which must
    // outlive it.
    const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
    return {reinterpret_cast<const char*>(bytes.data()), std::size_t(end - bytes.begin())};
}

}  // namespace Quillmar::App
