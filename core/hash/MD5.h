#pragma once
// MD5 (RFC 1321) for content checks and object names, and the text form of a
// digest.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace Quillmar {

// A 16-byte digest in the byte order MD5 defines. Users treat 16 zero bytes
// as "no digest".
struct MD5Hash {
    std::array<std::uint8_t, 16> bytes{};

    // Writes 32 upper-case hexadecimal characters (byte 0 first, high nibble
    // first) and a terminator. Returns false and writes nothing unless size
    // is more than 32.
    bool ToString(char* output, std::size_t size) const;

    // Reads 32 hexadecimal characters as 16 bytes; any other character counts
    // as 0. A null text leaves the digest unchanged. Reading stops at the
    // terminator: the bytes not reached are set to 0.
    void FromString(const char* text);

    friend bool operator==(const MD5Hash&, const MD5Hash&) = default;
};

// Incremental MD5.
class MD5Context {
public:
    // Length 0 and the standard initial state.
    void Init();
    // Feeds bytes; whole 64-byte blocks are transformed, the rest waits.
    void Update(const void* data, std::size_t length);
    // Pads, appends the bit length and writes the digest.
    void Final(std::span<std::uint8_t, 16> digest);

private:
    void Transform(const std::uint8_t* block);

    std::uint32_t bitCount_[2] = {0, 0};  // message length in bits, low word first
    std::uint32_t state_[4] = {0, 0, 0, 0};
    std::uint8_t buffer_[64] = {};
};

namespace MD5 {

// One-shot MD5 of a buffer.
void HashBuffer(std::span<std::uint8_t, 16> digest, const void* data, std::size_t length);
// One-shot MD5 of a text without its terminator; a null text hashes as empty.
void HashString(std::span<std::uint8_t, 16> digest, const char* text);

}  // namespace MD5

}  // namespace Quillmar
