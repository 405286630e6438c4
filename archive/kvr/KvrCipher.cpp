/*
 * Derives hashes and cipher keys from names, and applies the cipher to data in place. One hash of
 * the folded name, seeded by its type, serves both lookup values and keys, so a change to Fold or
 * the seeds alters them all.
 */
#include "archive/kvr/KvrCipher.h"

#include <string>

#include "archive/kvr/KvrFormat.h"
#include "core/hash/Hash.h"

namespace Quillmar::Kvr {

namespace {

constexpr std::uint32_t kSeeds[4] = {0x1D4F7A13, 0x6C8B2E55, 0x93E1C4A7, 0xB7305F29};
constexpr std::uint32_t kWordStep = 0x9E3779B9;

char Fold(char c) {
    if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
    return c == '/' ? '\\' : c;
}

std::uint32_t Mix(std::uint32_t h) {
    h ^= h >> 16;
    h *= 0x85EBCA6B;
    h ^= h >> 13;
    h *= 0xC2B2AE35;
    h ^= h >> 16;
    return h;
}

}  // namespace

std::uint32_t KvrNameHash(std::string_view name, HashType type) {
    std::string folded(name);
    for (char& c : folded) c = Fold(c);
    std::uint32_t primary = kSeeds[static_cast<int>(type) & 3];
    std::uint32_t secondary = 0;
    Hash::Lookup3Pair(folded.data(), folded.size(), primary, secondary);
    return primary;
}

// The mask depends only on the key and the word's index, which is why a second pass restores the
// bytes. Of 10 bytes, two words change and the last 2 stay as they are.
void CipherWords(std::span<std::uint8_t> bytes, std::uint32_t key) {
    const std::size_t words = bytes.size() / 4;
    for (std::size_t i = 0; i < words; ++i) {
        std::uint8_t* word = bytes.data() + 4 * i;
        Write32(word, Read32(word) ^ Mix(key + kWordStep * static_cast<std::uint32_t>(i + 1)));
    }
}

std::uint32_t HashTableKey() { return KvrNameHash("(hash table)", HashType::kKey); }

std::uint32_t BlockTableKey() { return KvrNameHash("(block table)", HashType::kKey); }

std::uint32_t FileKey(std::string_view name, std::uint32_t flags, std::uint64_t position, std::uint64_t fileSize) {
    const std::size_t separator = name.find_last_of("\\/");
    const std::string_view component = separator == std::string_view::npos ? name : name.substr(separator + 1);
    std::uint32_t key = KvrNameHash(component, HashType::kKey);
    // Ties the key to the file's place and size, so enciphered data that is moved must be
    // enciphered again.
    if (flags & kFlagAdjustedKey)
        key = (key + static_cast<std::uint32_t>(position)) ^ static_cast<std::uint32_t>(fileSize);
    return key;
}

}  // namespace Quillmar::Kvr
