/*
 * Supplies a scratch folder, reproducible bytes and a table of system calls that can count and
 * fail. The table holds plain function pointers, so its settings and the read count sit in
 * file-wide atomics rather than in SystemCallFaults. That class clears them and installs the table
 * when built, and puts the real calls back when destroyed. Two live objects would share this
 * state, and the first to go would switch the table off for both.
 */
#include "tests/engine/storage/support/StorageTestFiles.h"

#include "core/file/SystemCalls.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace StorageTest {
namespace {

namespace Posix = Quillmar::File::Posix;

std::atomic<int> g_writeError{0};
std::atomic<std::size_t> g_writePass{0};
std::atomic<bool> g_truncationFails{false};
std::atomic<std::int64_t> g_bytesRead{0};

ssize_t CountingPread(int descriptor, void* buffer, size_t count, off_t offset) {
    const ssize_t got = Posix::RealSystemCalls().pread(descriptor, buffer, count, offset);
    if (got > 0) g_bytesRead += got;
    return got;
}

// Puts the passing part of a write on disk, then fails the rest.
ssize_t FaultyPwrite(int descriptor, const void* buffer, size_t count, off_t offset) {
    const int error = g_writeError.load();
    if (error == 0) return Posix::RealSystemCalls().pwrite(descriptor, buffer, count, offset);
    // The allowance is taken whole by one write. With 100 set, a write of 300 puts down 100 bytes,
    // and the call for the other 200 fails with the error. A write of 60 uses up the allowance
    // too.
    const std::size_t pass = g_writePass.exchange(0);
    if (pass > 0) return Posix::RealSystemCalls().pwrite(descriptor, buffer, std::min(pass, count), offset);
    errno = error;
    return -1;
}

int FaultyFtruncate(int descriptor, off_t length) {
    if (g_truncationFails) {
        errno = EIO;
        return -1;
    }
    return Posix::RealSystemCalls().ftruncate(descriptor, length);
}

Posix::SystemCalls MakeTable() {
    Posix::SystemCalls table = Posix::RealSystemCalls();
    table.pread = &CountingPread;
    table.pwrite = &FaultyPwrite;
    table.ftruncate = &FaultyFtruncate;
    return table;
}

const Posix::SystemCalls g_table = MakeTable();

}  // namespace

TemporaryFolder::TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillmar-storage-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "no temporary folder";
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    // The overload with an error code reports failure without throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::vector<char> Pattern(std::size_t size, unsigned seed, std::size_t start) {
    std::vector<char> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        const std::size_t at = start + i;
        // The first term repeats every 256 bytes, so the second shifts it every 512: with seed 1,
        // position 0 gives 30 and position 512 gives 37. Counting from start makes a slice equal
        // to the same stretch of the whole.
        bytes[i] = static_cast<char>((at * 131 + (at >> 9) * 7 + seed * 29 + 1) & 0xff);
    }
    return bytes;
}

std::vector<char> Base64Decode(std::string_view text) {
    constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<char> bytes;
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        const std::size_t value = kAlphabet.find(c);
        if (value == std::string_view::npos) continue;  // padding
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes.push_back(static_cast<char>((bits >> count) & 0xff));
        }
    }
    return bytes;
}

std::vector<char> ReadBytes(const std::string& path) {
    // A file that cannot be opened gives an empty vector, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& path, std::span<const char> bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void AppendBytes(const std::string& path, std::span<const char> bytes) {
    std::ofstream(path, std::ios::binary | std::ios::app)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

std::int64_t SizeOf(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? -1 : static_cast<std::int64_t>(size);
}

SystemCallFaults::SystemCallFaults() {
    ResetCounts();
    FailWrites(0);
    FailTruncation(false);
    Posix::ReplaceSystemCalls(&g_table);
}

SystemCallFaults::~SystemCallFaults() {
    Posix::ReplaceSystemCalls(nullptr);
    FailWrites(0);
    FailTruncation(false);
}

void SystemCallFaults::FailWrites(int error, std::size_t passBytes) {
    // The allowance is set before the error, because FaultyPwrite reads the error first: in the
    // other order a write on another thread could fail without its passing part.
    g_writePass = passBytes;
    g_writeError = error;
}

void SystemCallFaults::FailTruncation(bool fail) { g_truncationFails = fail; }

std::int64_t SystemCallFaults::BytesRead() const { return g_bytesRead.load(); }

void SystemCallFaults::ResetCounts() { g_bytesRead = 0; }

}  // namespace StorageTest
