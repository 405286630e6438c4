#pragma once
// The hash, block and extended tables: decoding them from their stored
// bytes, encoding them for the writer, and looking a name up.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "archive/kvr/KvrFormat.h"

namespace Quillmar::Kvr {

enum class TableError { kNone, kSize, kDecompress, kBlockIndex };

// Deciphers the stored bytes with the table's key; when they are shorter than
// the entries they are then decompressed (compressed is set). Hash entries
// get their reserved byte cleared and must point at a block or be empty or
// deleted.
TableError DecodeHashTable(std::span<const std::uint8_t> stored, std::uint32_t count, std::uint32_t blockCount,
                           std::vector<HashEntry>& entries, bool& compressed);
TableError DecodeBlockTable(std::span<const std::uint8_t> stored, std::uint32_t count, std::vector<BlockEntry>& entries,
                            bool& compressed);
// One 16-bit word per block: the high bits of its position.
TableError DecodeExtendedTable(std::span<const std::uint8_t> stored, std::uint32_t count,
                               std::vector<std::uint16_t>& highWords);

// Whether stored bytes match a digest of the header.
bool TableDigestMatches(std::span<const std::uint8_t> stored, const Digest& digest);

// In-memory blocks with 64-bit positions; highWords may be empty.
std::vector<KvrBlock> BuildBlocks(std::span<const BlockEntry> entries, std::span<const std::uint16_t> highWords);

// Stored bytes of a table: serialised, compressed when asked and smaller,
// then enciphered.
std::vector<std::uint8_t> EncodeHashTable(std::span<const HashEntry> entries, bool compress);
std::vector<std::uint8_t> EncodeBlockTable(std::span<const BlockEntry> entries, bool compress);
std::vector<std::uint8_t> EncodeExtendedTable(std::span<const std::uint16_t> highWords);

// The hash table index of a name, or -1. A match with exactly this locale and
// platform answers at once; otherwise the first whose locale and platform
// are each neutral (0) or equal.
std::int64_t LookupName(std::span<const HashEntry> table, std::string_view name, std::uint16_t locale,
                        std::uint8_t platform);
// The slot a name's probe starts at.
std::uint32_t HashStartIndex(std::string_view name, std::uint32_t count);

}  // namespace Quillmar::Kvr
