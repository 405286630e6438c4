/*
 * Moves whole files to and from memory through binary streams, so no newline translation changes
 * the bytes.
 */
#include "tests/support/WholeFile.h"

#include <fstream>
#include <iterator>

namespace Quillmar::Testing {

std::string ReadWholeFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // A stream that failed to open is at its end at once, which gives the empty result.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> ReadWholeFileBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteWholeFile(const std::filesystem::path& file, std::string_view content) {
    // The temporary stream is closed when this statement ends, so a later read sees the content.
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
}

void WriteWholeFile(const std::filesystem::path& file, std::span<const std::uint8_t> content) {
    WriteWholeFile(file, std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
}

}  // namespace Quillmar::Testing
