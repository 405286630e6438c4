// Decoder of the PKWARE DCL "implode" format. The stream starts with two
// bytes: 0 (literals stored as 8 raw bits) or 1 (literals Huffman coded), and
// the dictionary size as a bit count of 4, 5 or 6 (1, 2 or 4 KiB). Then comes
// a bit stream, least significant bit first: a 0 bit introduces a literal, a
// 1 bit a length code and a distance code; the length 519 ends the stream.
// Huffman codes are stored with their bits inverted.

#include <array>
#include <cstring>

#include "archive/compress/Compress.h"

namespace System_KComp {

namespace {

constexpr int kMaxBits = 13;
constexpr int kEndLength = 519;

// A canonical Huffman code: the number of codes of each length, and the
// symbols ordered by code.
template <std::size_t Symbols>
struct Huffman {
    std::array<short, kMaxBits + 1> count{};
    std::array<short, Symbols> symbol{};
};

// Builds a code from its lengths in compact form: each byte holds a code
// length in its low nibble and the number of symbols with it, less one, in
// its high nibble.
template <std::size_t Symbols, std::size_t N>
constexpr Huffman<Symbols> Construct(const std::array<std::uint8_t, N>& compact) {
    std::array<std::uint8_t, Symbols> lengths{};
    std::size_t symbols = 0;
    for (std::uint8_t byte : compact)
        for (int repeat = (byte >> 4) + 1; repeat > 0; --repeat) lengths[symbols++] = byte & 15;

    Huffman<Symbols> code{};
    for (std::size_t s = 0; s < Symbols; ++s) ++code.count[lengths[s]];
    std::array<short, kMaxBits + 1> offsets{};
    for (int length = 1; length < kMaxBits; ++length) offsets[length + 1] = offsets[length] + code.count[length];
    for (std::size_t s = 0; s < Symbols; ++s)
        if (lengths[s] != 0) code.symbol[offsets[lengths[s]]++] = static_cast<short>(s);
    return code;
}

constexpr std::array<std::uint8_t, 98> kLiteralLengths = {
    11, 124, 8,  7,  28, 7,  188, 13,  76,  4,   10,  8,   12, 10, 12, 10, 8,  23, 8,  9,  7,  6,  7,  8,  7,
    6,  55,  8,  23, 24, 12, 11,  7,   9,   11,  12,  6,   7,  22, 5,  7,  24, 6,  11, 9,  6,  7,  22, 7,  11,
    38, 7,   9,  8,  25, 11, 8,   11,  9,   12,  8,   12,  5,  38, 5,  38, 5,  11, 7,  5,  6,  21, 6,  10, 53,
    8,  7,   24, 10, 27, 44, 253, 253, 253, 252, 252, 252, 13, 12, 45, 12, 45, 12, 61, 12, 45, 44, 173};
constexpr std::array<std::uint8_t, 6> kLengthLengths = {2, 35, 36, 53, 38, 23};
constexpr std::array<std::uint8_t, 7> kDistanceLengths = {2, 20, 53, 230, 247, 151, 248};
constexpr std::array<short, 16> kLengthBase = {3, 2, 4, 5, 6, 7, 8, 9, 10, 12, 16, 24, 40, 72, 136, 264};
constexpr std::array<std::uint8_t, 16> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};

constexpr auto kLiteralCode = Construct<256>(kLiteralLengths);
constexpr auto kLengthCode = Construct<16>(kLengthLengths);
constexpr auto kDistanceCode = Construct<64>(kDistanceLengths);

class BitReader {
public:
    BitReader(const std::uint8_t* input, std::size_t length) : input_(input), length_(length) {}

    // Reads count bits (at most 16); false once the input has run out.
    bool Bits(int count, int& value) {
        while (held_ < count) {
            if (position_ == length_) return false;
            buffer_ |= std::uint32_t{input_[position_++]} << held_;
            held_ += 8;
        }
        value = static_cast<int>(buffer_ & ((1u << count) - 1));
        buffer_ >>= count;
        held_ -= count;
        return true;
    }

    template <std::size_t Symbols>
    bool Decode(const Huffman<Symbols>& code, int& symbol) {
        int value = 0, first = 0, index = 0;
        for (int length = 1; length <= kMaxBits; ++length) {
            int bit;
            if (!Bits(1, bit)) return false;
            value |= bit ^ 1;
            const int count = code.count[length];
            if (value - first < count) {
                const std::size_t slot = static_cast<std::size_t>(index + value - first);
                if (slot >= Symbols) return false;
                symbol = code.symbol[slot];
                return true;
            }
            index += count;
            first = (first + count) << 1;
            value <<= 1;
        }
        return false;  // no code of this stream
    }

private:
    const std::uint8_t* input_;
    std::size_t length_;
    std::size_t position_ = 0;
    std::uint32_t buffer_ = 0;
    int held_ = 0;
};

}  // namespace

bool ImplodeDecompress(std::uint8_t* output, std::size_t& length, const std::uint8_t* input, std::size_t inputLength) {
    if (inputLength < 2) return false;
    const int codedLiterals = input[0];
    const int dictionaryBits = input[1];
    if (codedLiterals > 1 || dictionaryBits < 4 || dictionaryBits > 6) return false;

    const std::size_t capacity = length;
    std::size_t produced = 0;
    BitReader bits(input + 2, inputLength - 2);
    for (;;) {
        int flag;
        if (!bits.Bits(1, flag)) return false;
        if (flag == 0) {
            int literal;
            if (!(codedLiterals ? bits.Decode(kLiteralCode, literal) : bits.Bits(8, literal))) return false;
            if (produced == capacity) return false;
            output[produced++] = static_cast<std::uint8_t>(literal);
            continue;
        }

        int symbol, extra;
        if (!bits.Decode(kLengthCode, symbol) || !bits.Bits(kLengthExtra[symbol], extra)) return false;
        const int copyLength = kLengthBase[symbol] + extra;
        if (copyLength == kEndLength) break;

        const int lowBits = copyLength == 2 ? 2 : dictionaryBits;
        int high, low;
        if (!bits.Decode(kDistanceCode, high) || !bits.Bits(lowBits, low)) return false;
        const std::size_t distance = (static_cast<std::size_t>(high) << lowBits) + low + 1;
        if (distance > produced || copyLength > static_cast<int>(capacity - produced)) return false;
        // Byte by byte: a copy may overlap the bytes it is producing.
        for (int i = 0; i < copyLength; ++i, ++produced) output[produced] = output[produced - distance];
    }
    length = produced;
    return true;
}

}  // namespace System_KComp
