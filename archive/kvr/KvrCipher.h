#pragma once
// The name hash, the word cipher and the keys of KVR archives (Format.md).

#include <cstdint>
#include <span>
#include <string_view>

namespace Quillmar::Kvr {

enum class HashType : int { kTableIndex = 0, kCheck1 = 1, kCheck2 = 2, kKey = 3 };

// Hash of the folded name: a-z as A-Z and '/' as '\'.
std::uint32_t KvrNameHash(std::string_view name, HashType type);

// Enciphers or deciphers (the same operation) the whole words of bytes.
void CipherWords(std::span<std::uint8_t> bytes, std::uint32_t key);

std::uint32_t HashTableKey();
std::uint32_t BlockTableKey();
// The key of a file from its name's last path component; with flag 0x00020000
// adjusted by the file's position in the archive and its size.
std::uint32_t FileKey(std::string_view name, std::uint32_t flags, std::uint64_t position, std::uint64_t fileSize);
inline std::uint32_t SectorKey(std::uint32_t fileKey, std::uint32_t sector) { return fileKey + sector; }
inline std::uint32_t SectorTableKey(std::uint32_t fileKey) { return fileKey - 1; }

}  // namespace Quillmar::Kvr
