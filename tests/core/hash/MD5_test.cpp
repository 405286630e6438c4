/*
 * Checks MD5 digests against fixed answers, both from the one-call functions and from a context
 * fed in pieces, and the conversion of MD5Hash to and from hexadecimal text. A context goes
 * through Init, then its Update calls, then Final, which writes the digest. Hex turns digests into
 * text for the tables, so those tests depend on ToString as well.
 */
#include "core/hash/MD5.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Quillmar::MD5Context;
using Quillmar::MD5Hash;

// Two digits for each of the 16 bytes and the terminator make 33 characters. EXPECT is used
// because ASSERT works only in functions that return void.
std::string Hex(const MD5Hash& hash) {
    char text[33];
    EXPECT_TRUE(hash.ToString(text, sizeof text));
    return text;
}

// A deterministic byte pattern for the lengths around the padding edges.
std::vector<std::uint8_t> Pattern(std::size_t length) {
    std::vector<std::uint8_t> bytes(length);
    // The cast keeps the value modulo 256: i = 36 gives 255, and i = 37 gives 262 - 256 = 6.
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return bytes;
}

TEST(MD5, Rfc1321TestSuite) {
    struct Case {
        const char* text;
        const char* digest;
    };
    // The digests are in upper case because ToString writes them so and the comparison is by exact
    // text. The last text has 80 characters and so spans more than one 64-byte block.
    const Case cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    for (const auto& c : cases) {
        MD5Hash hash;
        Quillmar::MD5::HashString(hash.bytes, c.text);
        EXPECT_EQ(Hex(hash), c.digest) << '"' << c.text << '"';
    }
}

TEST(MD5, PaddingEdgesAndChunkedUpdates) {
    struct Case {
        std::size_t length;
        const char* digest;
    };
    // MD5 works on blocks of 64 bytes, and its padding needs at least one marker byte and an
    // 8-byte length. 55 + 9 fills exactly one block, while 56 + 9 = 65 needs a second. 63, 64 and
    // 65 lie around a full block.
    const Case cases[] = {
        {55, "52C0E574E1198DE5FE3F8F11440DCB1B"},   {56, "46C9907FC908EE68B1E7B8E71286A518"},
        {63, "A62F6D59E837867693F042F5B8F5A236"},   {64, "7160B8FB5E9E4023D549C3971FBAEEAD"},
        {65, "70BD662E7AEFBDA85A0F7244167B7897"},   {128, "10B2DA1A82F16D99A81A7203FE9F02CB"},
        {1000, "10046F077F2082AC19676B8079F1CB1A"},
    };
    for (const auto& c : cases) {
        const auto bytes = Pattern(c.length);
        MD5Hash whole;
        Quillmar::MD5::HashBuffer(whole.bytes, bytes.data(), bytes.size());
        EXPECT_EQ(Hex(whole), c.digest) << c.length;

        // Feeding the same bytes in uneven pieces (with empty updates between)
        // must give the same digest.
        for (std::size_t chunk : {1u, 3u, 63u, 64u, 65u}) {
            MD5Context context;
            context.Init();
            for (std::size_t offset = 0; offset < bytes.size(); offset += chunk) {
                // The last piece is cut to what remains: 65 bytes in chunks of 63 end with a piece
                // of 2.
                context.Update(bytes.data() + offset, std::min(chunk, bytes.size() - offset));
                // A null pointer with length 0 must be accepted and change nothing.
                context.Update(nullptr, 0);
            }
            MD5Hash pieces;
            context.Final(pieces.bytes);
            EXPECT_EQ(pieces, whole) << c.length << " in chunks of " << chunk;
        }
    }
}

TEST(MD5Hash, ToStringNeedsRoomForTheTerminator) {
    MD5Hash hash;
    Quillmar::MD5::HashString(hash.bytes, "abc");

    char exact[32];
    // The fill shows whether a refused call wrote part of the text: all 32 characters must still
    // be x.
    std::fill(std::begin(exact), std::end(exact), 'x');
    EXPECT_FALSE(hash.ToString(exact, sizeof exact));
    EXPECT_TRUE(std::all_of(std::begin(exact), std::end(exact), [](char c) { return c == 'x'; }));
    // Null is refused even though the stated size would be enough.
    EXPECT_FALSE(hash.ToString(nullptr, 64));

    char roomy[33];
    EXPECT_TRUE(hash.ToString(roomy, sizeof roomy));
    EXPECT_STREQ(roomy, "900150983CD24FB0D6963F7D28E17F72");
}

TEST(MD5Hash, FromString) {
    MD5Hash original;
    Quillmar::MD5::HashString(original.bytes, "message digest");
    char text[33];
    ASSERT_TRUE(original.ToString(text, sizeof text));

    MD5Hash upper;
    upper.FromString(text);
    EXPECT_EQ(upper, original);

    MD5Hash lower;
    // Lower-case digits must give the same bytes as the upper-case text above.
    lower.FromString("f96b697d7cb7938d525a2f31aaf161d0");
    EXPECT_EQ(lower, original);
    EXPECT_FALSE(lower != original);

    // Non-hexadecimal characters count as 0.
    MD5Hash odd;
    // Two characters make one byte, the high half first: "zz" gives 0x00, "1G" gives 0x10 and the
    // closing "0F" gives 0x0F.
    odd.FromString("zz1G000000000000000000000000000F");
    EXPECT_EQ(odd.bytes[0], 0x00);
    EXPECT_EQ(odd.bytes[1], 0x10);
    EXPECT_EQ(odd.bytes[15], 0x0F);

    // A null text leaves the digest as it was.
    MD5Hash kept = original;
    kept.FromString(nullptr);
    EXPECT_EQ(kept, original);

    // A short text stops at its terminator; the rest becomes 0.
    MD5Hash shortText = original;
    // C is the high half of the second byte and its missing low half counts as 0, hence 0xC0.
    // Starting from a complete digest proves that the other 14 bytes are overwritten and not just
    // left alone.
    shortText.FromString("ABC");
    EXPECT_EQ(shortText.bytes[0], 0xAB);
    EXPECT_EQ(shortText.bytes[1], 0xC0);
    for (std::size_t i = 2; i < 16; ++i) EXPECT_EQ(shortText.bytes[i], 0) << i;
}

TEST(MD5Hash, ComparisonAndEmptyDigest) {
    MD5Hash a, b;
    // A digest declared without an initializer must already equal an empty one.
    EXPECT_EQ(a, MD5Hash{});
    // The change is in the last byte, so a comparison that stopped before the end would miss it.
    b.bytes[15] = 1;
    EXPECT_TRUE(a != b);
    EXPECT_FALSE(a == b);
}

}  // namespace
