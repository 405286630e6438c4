/*
 * Checks the two metadata files of an archive, the list of names and the per-block attributes, as
 * plain text and bytes. Both are parsed from handmade input for the edge cases, then encoded and
 * parsed again to show that the two directions agree. The attribute tests depend on the body
 * length matching the flags and the block count.
 */
#include "archive/kvr/KvrSpecialFiles.h"

#include <gtest/gtest.h>

namespace Quillmar::Kvr {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Listfile, NamesEndAtLineBreaks) {
    const struct {
        const char* text;
        std::vector<std::string> names;
    } cases[] = {
        {"a\r\nb\nc\rd\r\n", {"a", "b", "c", "d"}},
        {"a\nunterminated", {"a"}},
        {"\r\n\n\r\nx\n", {"x"}},
        {"", {}},
        {"dir\\file name.txt\r\n", {"dir\\file name.txt"}},
    };
    // A name counts only once a line break ends it, so an unterminated last line is dropped, and
    // empty lines give no names. The round trip below therefore needs the encoder to end its last
    // name too.
    for (const auto& c : cases) EXPECT_EQ(ParseListfile(c.text), c.names) << c.text;
    const std::vector<std::string> names = {"one", "two\\three"};
    EXPECT_EQ(ParseListfile(EncodeListfile(names)), names);
}

// Eight bytes of head with the flags at offset 4, then a zeroed body. Only the low 16 bits of the
// flags are written, enough for the 0x100 used here.
Bytes AttributesBytes(std::uint32_t flags, std::size_t bodySize) {
    Bytes bytes(8 + bodySize, 0);
    bytes[0] = 100;
    bytes[4] = static_cast<std::uint8_t>(flags);
    bytes[5] = static_cast<std::uint8_t>(flags >> 8);
    return bytes;
}

TEST(Attributes, AcceptsExactlyTheLengthsOfItsRule) {
    constexpr std::uint32_t count = 10;  // delta bits: ceil(9 / 8) = 2 bytes
    // For ten blocks the parts take 4 * 10, 8 * 10, 16 * 10 and 2 bytes. Known flags demand an
    // exact length, with 40 bytes also accepted for the delta part. An unknown flag allows extra
    // bytes but never fewer than the known parts need.
    const struct {
        const char* name;
        std::uint32_t flags;
        std::size_t body;
        bool accepted;
    } cases[] = {
        {"CRC32 only", 1, 40, true},
        {"CRC32 one byte short", 1, 39, false},
        {"CRC32 one byte over", 1, 41, false},
        {"all four blocks", 15, 40 + 80 + 160 + 2, true},
        {"delta counted as 4 bytes per entry", 15, 40 + 80 + 160 + 40, true},
        {"delta of another size", 8, 3, false},
        {"longer, with an unknown flag", 1 | 0x100, 60, true},
        {"shorter, with an unknown flag", 1 | 0x100, 20, false},
        {"no blocks", 0, 0, true},
    };
    for (const auto& c : cases) {
        Attributes attributes;
        EXPECT_EQ(ParseAttributes(AttributesBytes(c.flags, c.body), count, attributes), c.accepted) << c.name;
    }
    Attributes attributes;
    EXPECT_FALSE(ParseAttributes(Bytes(7), count, attributes)) << "below 8 bytes";
    // The limit is 512 * 10 + 8 = 5128 bytes, and this input has 5129.
    EXPECT_FALSE(ParseAttributes(AttributesBytes(0x100, 512 * count + 1), count, attributes)) << "above 512 count + 8";
}

TEST(Attributes, RoundTripsAndReadsDeltaBitsHighFirst) {
    Attributes attributes;
    attributes.flags = kAttributeCrc32 | kAttributeFileTime | kAttributeMD5 | kAttributeDelta;
    attributes.crc32 = {1, 2, 3};
    attributes.fileTime = {0x0102030405060708, 0, 9};
    attributes.md5 = {Digest{1}, Digest{}, Digest{3}};
    attributes.delta = {1, 0, 0};
    const Bytes bytes = EncodeAttributes(attributes, 3);
    EXPECT_EQ(bytes.size(), 8u + 12 + 24 + 48 + 1);
    // The first block takes the highest bit, so {1, 0, 0} packs to 0x80 and 0x40 below marks the
    // second block.
    EXPECT_EQ(bytes.back(), 0x80);
    Attributes read;
    ASSERT_TRUE(ParseAttributes(bytes, 3, read));
    EXPECT_EQ(read.crc32, attributes.crc32);
    EXPECT_EQ(read.fileTime, attributes.fileTime);
    EXPECT_EQ(read.md5, attributes.md5);
    EXPECT_EQ(read.delta, (std::vector<std::uint8_t>{1, 0, 0}));

    Bytes second = bytes;
    second.back() = 0x40;
    ASSERT_TRUE(ParseAttributes(second, 3, read));
    EXPECT_EQ(read.delta, (std::vector<std::uint8_t>{0, 1, 0}));
}

}  // namespace
}  // namespace Quillmar::Kvr
