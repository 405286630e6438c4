#pragma once
// Whole-file reads and writes done with the standard library, not with the
// code under test.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Quillmar::Testing {

// The whole content of a file, empty when it cannot be read.
std::string ReadWholeFile(const std::filesystem::path& file);
std::vector<std::uint8_t> ReadWholeFileBytes(const std::filesystem::path& file);

// Makes the file hold exactly the content.
void WriteWholeFile(const std::filesystem::path& file, std::string_view content);
void WriteWholeFile(const std::filesystem::path& file, std::span<const std::uint8_t> content);

}  // namespace Quillmar::Testing
