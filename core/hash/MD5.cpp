/*
 * Computes MD5 digests, in pieces or in one call, and converts them to and from hexadecimal text.
 * A context must go through Init, then any number of Update calls, then Final. Update gathers
 * input into 64-byte blocks for Transform, which folds each into the four state words, and Final
 * pads through Update before writing the state out. The bit count doubles as the record of how
 * many bytes wait in the buffer.
 */
#include "core/hash/MD5.h"

#include <cstring>

namespace Quillmar {

namespace {

constexpr std::uint32_t RotateLeft(std::uint32_t value, int count) {
    return (value << count) | (value >> (32 - count));
}

constexpr std::uint32_t F(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & y) | (~x & z); }
constexpr std::uint32_t G(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & z) | (y & ~z); }
constexpr std::uint32_t H(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; }
constexpr std::uint32_t I(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return y ^ (x | ~z); }

// Per-step additive constants: floor(abs(sin(i + 1)) * 2^32).
constexpr std::uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Rotation amounts, four per round.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// Built from single bytes, so the block needs no alignment and the byte order of the machine does
// not matter.
std::uint32_t LoadLittleEndian(const std::uint8_t* bytes) {
    return std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8) | (std::uint32_t{bytes[2]} << 16) |
           (std::uint32_t{bytes[3]} << 24);
}

void StoreLittleEndian(std::uint8_t* bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A character that is not a hex digit counts as 0 and is not reported.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

}  // namespace

void MD5Context::Init() {
    bitCount_[0] = bitCount_[1] = 0;
    state_[0] = 0x67452301;
    state_[1] = 0xefcdab89;
    state_[2] = 0x98badcfe;
    state_[3] = 0x10325476;
}

void MD5Context::Transform(const std::uint8_t* block) {
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = LoadLittleEndian(block + 4 * i);

    std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    // Each of the four rounds reads all 16 words once, in its own order: steps 16, 17 and 18 take
    // words 1, 6 and 11, steps 32 and 33 take 5 and 8, and steps 48 and 49 take 0 and 7.
    for (int step = 0; step < 64; ++step) {
        const int round = step / 16;
        std::uint32_t mixed;
        int index;
        switch (round) {
        case 0:
            mixed = F(b, c, d);
            index = step;
            break;
        case 1:
            mixed = G(b, c, d);
            index = (5 * step + 1) % 16;
            break;
        case 2:
            mixed = H(b, c, d);
            index = (3 * step + 5) % 16;
            break;
        default:
            mixed = I(b, c, d);
            index = (7 * step) % 16;
            break;
        }
        // The sum must be taken before a to d move along by one place, since it needs their old
        // values.
        const std::uint32_t rotated = b + RotateLeft(a + mixed + x[index] + kSine[step], kShift[round][step % 4]);
        a = d;
        d = c;
        c = b;
        b = rotated;
    }
    // The working values are added to the state from before the block, not stored over it, which
    // chains the blocks together.
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
}

void MD5Context::Update(const void* data, std::size_t length) {
    // Also lets a null pointer with length 0 through without reaching memcpy.
    if (length == 0) return;
    const auto* input = static_cast<const std::uint8_t*>(data);

    // Bytes left over from earlier calls, so it must be read before the count is advanced. After
    // 100 bytes the count is 800 bits, and 100 modulo 64 gives 36.
    const std::size_t buffered = (bitCount_[0] >> 3) & 0x3F;
    // Joined to 64 bits so that a carry out of the low word reaches the high one.
    const std::uint64_t bits = ((std::uint64_t{bitCount_[1]} << 32) | bitCount_[0]) + (std::uint64_t{length} << 3);
    bitCount_[0] = static_cast<std::uint32_t>(bits);
    bitCount_[1] = static_cast<std::uint32_t>(bits >> 32);

    std::size_t offset = 0;
    if (buffered != 0) {
        const std::size_t room = 64 - buffered;
        // With 36 bytes waiting there is room for 28: 27 more are only stored, while 28 complete
        // the block and go on to Transform.
        if (length < room) {
            std::memcpy(buffer_ + buffered, input, length);
            return;
        }
        std::memcpy(buffer_ + buffered, input, room);
        Transform(buffer_);
        offset = room;
    }
    for (; offset + 64 <= length; offset += 64) Transform(input + offset);
    // Fewer than 64 bytes remain. They go to the start of the buffer, where the next call finds
    // them through the bit count.
    if (offset < length) std::memcpy(buffer_, input + offset, length - offset);
}

// Leaves the padding in the state and the count, so the context needs Init before it can hash
// anything else.
void MD5Context::Final(std::span<std::uint8_t, 16> digest) {
    std::uint8_t lengthBytes[8];
    // The length is saved first because the padding also passes through Update and raises the
    // count.
    StoreLittleEndian(lengthBytes, bitCount_[0]);
    StoreLittleEndian(lengthBytes + 4, bitCount_[1]);

    // 0x80, then zeros up to 56 bytes modulo 64, then the 8 length bytes.
    static constexpr std::uint8_t kPadding[64] = {0x80};
    const std::size_t buffered = (bitCount_[0] >> 3) & 0x3F;
    // With 3 bytes waiting the padding is 53, and 3 + 53 + 8 fills one block. With 60 waiting the
    // length no longer fits, so the padding is 60 and 60 + 60 + 8 fills two. The longest case, 56
    // waiting, uses all 64 bytes of kPadding.
    const std::size_t padLength = buffered < 56 ? 56 - buffered : 120 - buffered;
    Update(kPadding, padLength);
    Update(lengthBytes, 8);

    for (int i = 0; i < 4; ++i) StoreLittleEndian(digest.data() + 4 * i, state_[i]);
}

bool MD5Hash::ToString(char* output, std::size_t size) const {
    // 32 digits and the terminator need at least 33 bytes; a smaller buffer is left untouched.
    if (output == nullptr || size <= 32) return false;
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        output[2 * i] = kDigits[bytes[i] >> 4];
        output[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    output[32] = '\0';
    return true;
}

// Null leaves the bytes as they were. Short text is filled up with zero digits, so "A5F" gives A5,
// F0 and then zeros, and text past 32 characters is ignored.
void MD5Hash::FromString(const char* text) {
    if (text == nullptr) return;
    bool ended = false;
    auto next = [&]() {
        // The terminator is never stepped over, so further calls keep returning 0 without reading
        // beyond the text.
        if (ended || *text == '\0') {
            ended = true;
            return 0;
        }
        return HexValue(*text++);
    };
    for (auto& byte : bytes) {
        // Two separate statements fix the order; within one expression the low digit might be read
        // first.
        const int high = next();
        const int low = next();
        byte = static_cast<std::uint8_t>((high << 4) | low);
    }
}

namespace MD5 {

void HashBuffer(std::span<std::uint8_t, 16> digest, const void* data, std::size_t length) {
    MD5Context context;
    context.Init();
    context.Update(data, length);
    context.Final(digest);
}

void HashString(std::span<std::uint8_t, 16> digest, const char* text) {
    // Null text gets the same digest as empty text.
    HashBuffer(digest, text, text == nullptr ? 0 : std::strlen(text));
}

}  // namespace MD5

}  // namespace Quillmar
