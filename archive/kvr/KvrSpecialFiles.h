#pragma once
// The archive's own files: "(listfile)", the names it holds, and
// "(attributes)", extra values per block.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/kvr/KvrFormat.h"

namespace Quillmar::Kvr {

inline constexpr const char* kListfileName = "(listfile)";
inline constexpr const char* kAttributesName = "(attributes)";
inline constexpr const char* kSignatureName = "(signature)";
inline constexpr const char* kPatchMetadataName = "(patch_metadata)";

// Names end at CR, LF or CR LF; text after the last line break is no name,
// and empty lines name nothing.
std::vector<std::string> ParseListfile(std::string_view text);
std::string EncodeListfile(std::span<const std::string> names);

inline constexpr std::uint32_t kAttributeCrc32 = 1;
inline constexpr std::uint32_t kAttributeFileTime = 2;
inline constexpr std::uint32_t kAttributeMD5 = 4;
inline constexpr std::uint32_t kAttributeDelta = 8;

struct Attributes {
    std::uint32_t version = 100;
    std::uint32_t flags = 0;
    std::vector<std::uint32_t> crc32;
    std::vector<std::uint64_t> fileTime;
    std::vector<Digest> md5;
    std::vector<std::uint8_t> delta;  // 0 or 1 per block; the last block has none
};

// Reads the file for blockCount blocks, applying the acceptance rule: the
// bytes after the 8-byte head must hold every present block (the delta bits
// count as 4 bytes per block when their exact size does not fit) and be no
// longer unless flags beyond the four known ones are set.
bool ParseAttributes(std::span<const std::uint8_t> bytes, std::uint32_t blockCount, Attributes& attributes);
std::vector<std::uint8_t> EncodeAttributes(const Attributes& attributes, std::uint32_t blockCount);
// Copies the present values into the blocks.
void ApplyAttributes(const Attributes& attributes, std::span<KvrBlock> blocks);

}  // namespace Quillmar::Kvr
