/*
 * Reads archive files into maps and byte vectors that tests can compare directly, and makes the
 * repeatable test data that goes into them.
 */
#include "tests/archive/kavro/support/ArchiveContents.h"

#include <random>

namespace Quillmar::Testing {

Contents ReadContents(Kavro::KvrArchiveHandle archive, const std::vector<std::string>& names) {
    Contents contents;
    for (const std::string& name : names) {
        Kavro::KvrFileHandle file = 0;
        // A name that does not open is skipped, so absence shows as a missing key and not as an
        // empty file.
        if (Kavro::KFileOpenFileEx(archive, name.c_str(), nullptr, 0, file) == 0) continue;
        std::vector<std::uint8_t> bytes(Kavro::KFileGetFileSize(file));
        std::uint32_t read = 0;
        // A failed or short read also leaves the name out.
        if (Kavro::KFileReadFile(file, bytes.data(), static_cast<std::uint32_t>(bytes.size()), &read) &&
            read == bytes.size())
            contents[name] = std::move(bytes);
        Kavro::KFileCloseFile(file);
    }
    return contents;
}

std::vector<std::uint8_t> LoadOrMarker(Kavro::KvrArchiveHandle archive, const std::string& name, std::uint32_t flags) {
    void* buffer = nullptr;
    std::uint32_t size = 0;
    // The two marker bytes stand for a failed load, which keeps it apart from an empty file.
    if (!Kavro::KFileLoadFile(archive, name.c_str(), buffer, &size, 0, flags)) return {0xDE, 0xAD};
    std::vector<std::uint8_t> bytes(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + size);
    Kavro::KFileUnloadFile(buffer);
    return bytes;
}

// Equal seeds give equal bytes. Every third byte is random and the rest are letters, so the data
// compresses, but not to nothing.
std::vector<std::uint8_t> RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = (i % 3 == 0) ? static_cast<std::uint8_t>(generator()) : static_cast<std::uint8_t>('a' + i % 7);
    return bytes;
}

}  // namespace Quillmar::Testing
