#pragma once
// Non-cryptographic hashes: 32-bit FNV-1a for name-keyed maps (one variant
// ignoring ASCII case) and lookup3 (hashlittle2) for the archive tables.

#include <cstddef>
#include <cstdint>

namespace Quillmar::Hash {

// FNV-1a: offset basis 0x811c9dc5, prime 16777619.
std::uint32_t FNV1a32(const void* data, std::size_t length);
// FNV-1a over the bytes with ASCII a-z upper-cased, so names differing only
// in ASCII case hash alike. Bytes of 0x80 and above are left as they are.
std::uint32_t FNV1a32Upper(const void* data, std::size_t length);

// FNV1a32 / FNV1a32Upper of a text without its terminator; null hashes as empty.
std::uint32_t HashString(const char* text);
std::uint32_t HashStringAlt(const char* text);

// lookup3 hashlittle2: primary and secondary are the initial values on entry
// and the two hash values on return. Reads exactly length bytes.
void Lookup3Pair(const void* data, std::size_t length, std::uint32_t& primary, std::uint32_t& secondary);
// Lookup3Pair with primary 2 and secondary 1 on entry; (secondary << 32) | primary.
std::uint64_t Lookup3Hash64(const void* data, std::size_t length);

}  // namespace Quillmar::Hash
