/*
 * Computes FNV-1a and lookup3 hashes over raw bytes. The FNV functions share one loop that takes a
 * per-byte transform, and the text versions only measure the length first. Lookup3Pair runs three
 * words through Mix for each 12-byte block and through FinalMix for the tail. Words are assembled
 * byte by byte, so results depend on neither the alignment of the input nor the byte order of the
 * machine.
 */
#include "core/hash/Hash.h"

#include <cstring>

namespace Quillmar::Hash {

namespace {

constexpr std::uint32_t kFnvOffsetBasis = 0x811c9dc5u;
constexpr std::uint32_t kFnvPrime = 16777619u;

constexpr std::uint8_t AsciiUpper(std::uint8_t c) {
    return (c >= 'a' && c <= 'z') ? static_cast<std::uint8_t>(c - ('a' - 'A')) : c;
}

template <typename Transform>
std::uint32_t Fnv1a(const void* data, std::size_t length, Transform transform) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::uint32_t hash = kFnvOffsetBasis;
    for (std::size_t i = 0; i < length; ++i) {
        // The byte goes in before the multiplication; the other order would be plain FNV-1 with
        // different values.
        hash ^= transform(bytes[i]);
        hash *= kFnvPrime;
    }
    return hash;
}

// The count must lie between 1 and 31, as 0 would shift by the full 32 bits, which is undefined.
constexpr std::uint32_t Rotate(std::uint32_t value, int count) { return (value << count) | (value >> (32 - count)); }

// Each line uses values changed by the lines before, so neither the order nor the rotation counts
// can change without changing the hashes.
void Mix(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c) {
    a -= c;
    a ^= Rotate(c, 4);
    c += b;
    b -= a;
    b ^= Rotate(a, 6);
    a += c;
    c -= b;
    c ^= Rotate(b, 8);
    b += a;
    a -= c;
    a ^= Rotate(c, 16);
    c += b;
    b -= a;
    b ^= Rotate(a, 19);
    a += c;
    c -= b;
    c ^= Rotate(b, 4);
    b += a;
}

void FinalMix(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c) {
    c ^= b;
    c -= Rotate(b, 14);
    a ^= c;
    a -= Rotate(c, 11);
    b ^= a;
    b -= Rotate(a, 25);
    c ^= b;
    c -= Rotate(b, 16);
    a ^= c;
    a -= Rotate(c, 4);
    b ^= a;
    b -= Rotate(a, 14);
    c ^= b;
    c -= Rotate(b, 24);
}

// Little-endian word from up to four bytes; missing high bytes count as 0.
// This is what the published tail masking computes, without reading past
// the end of the input.
std::uint32_t LoadPartialWord(const std::uint8_t* bytes, std::size_t count) {
    std::uint32_t word = 0;
    for (std::size_t i = 0; i < count && i < 4; ++i) word |= std::uint32_t{bytes[i]} << (8 * i);
    return word;
}

}  // namespace

std::uint32_t FNV1a32(const void* data, std::size_t length) {
    return Fnv1a(data, length, [](std::uint8_t c) { return c; });
}

std::uint32_t FNV1a32Upper(const void* data, std::size_t length) { return Fnv1a(data, length, AsciiUpper); }

// Null gives length 0, so the pointer is never read and the result is the offset basis 0x811c9dc5.
std::uint32_t HashString(const char* text) { return FNV1a32(text, text == nullptr ? 0 : std::strlen(text)); }

std::uint32_t HashStringAlt(const char* text) { return FNV1a32Upper(text, text == nullptr ? 0 : std::strlen(text)); }

void Lookup3Pair(const void* data, std::size_t length, std::uint32_t& primary, std::uint32_t& secondary) {
    const auto* k = static_cast<const std::uint8_t*>(data);
    // Only the low 32 bits of the length enter the start value.
    std::uint32_t a = 0xdeadbeefu + static_cast<std::uint32_t>(length) + primary;
    std::uint32_t b = a;
    std::uint32_t c = a + secondary;

    // Strictly greater, so a full last block is left for the final mix: 24 bytes take one round
    // here and leave 12. The length is therefore 0 afterwards only when the input was empty.
    while (length > 12) {
        a += LoadPartialWord(k, 4);
        b += LoadPartialWord(k + 4, 4);
        c += LoadPartialWord(k + 8, 4);
        Mix(a, b, c);
        length -= 12;
        k += 12;
    }

    // The last 1 to 12 bytes; an empty tail skips the final mix.
    if (length == 0) {
        primary = c;
        secondary = b;
        return;
    }
    a += LoadPartialWord(k, length);
    // The checks keep the subtraction from wrapping below 0. A tail of 7 bytes puts 4 into a and 3
    // into b, and leaves c as it is.
    if (length > 4) b += LoadPartialWord(k + 4, length - 4);
    if (length > 8) c += LoadPartialWord(k + 8, length - 8);
    FinalMix(a, b, c);
    primary = c;
    secondary = b;
}

std::uint64_t Lookup3Hash64(const void* data, std::size_t length) {
    std::uint32_t primary = 2;
    std::uint32_t secondary = 1;
    Lookup3Pair(data, length, primary, secondary);
    // Empty input gives 0xdeadbef1deadbef2: b is 0xdeadbeef + 2, and c is one more.
    return (std::uint64_t{secondary} << 32) | primary;
}

}  // namespace Quillmar::Hash
