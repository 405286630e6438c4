/*
 * Checks two hash families against fixed answers: 32-bit FNV-1a, with a variant that folds ASCII
 * letters to upper case, and lookup3, as a pair of 32-bit words and as one 64-bit value. The
 * 64-bit form is also compared with a second implementation written here, which reads whole words,
 * for lengths 0 to 40 at four alignments. That reference takes its seeds and returns its results
 * through the same two pointers, so both have to be set again before each run.
 */
#include "core/hash/Hash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Quillmar::Hash;

TEST(FNV1a32, KnownAnswers) {
    struct Case {
        const char* text;
        std::uint32_t hash;
    };
    // Empty text mixes in no byte, so its hash is the FNV offset basis itself. Null input has to
    // give the same value.
    const Case cases[] = {
        {"", 0x811c9dc5u},
        {"a", 0xe40c292cu},
        {"foobar", 0xbf9cf968u},
        {"ABC", 0x5c842f6bu},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FNV1a32(c.text, std::strlen(c.text)), c.hash) << c.text;
        EXPECT_EQ(HashString(c.text), c.hash) << c.text;
    }
    EXPECT_EQ(FNV1a32(nullptr, 0), 0x811c9dc5u);
    EXPECT_EQ(HashString(nullptr), 0x811c9dc5u);
}

TEST(FNV1a32Upper, FoldsAsciiCaseOnly) {
    // The folding hash must equal the plain hash of text that is already in upper case.
    EXPECT_EQ(FNV1a32Upper("abc", 3), FNV1a32("ABC", 3));
    EXPECT_EQ(HashStringAlt("Data/File.Kvr"), HashString("DATA/FILE.KVR"));
    EXPECT_EQ(HashStringAlt(nullptr), 0x811c9dc5u);
    // Bytes of 0x80 and above (UTF-8) must not be changed by any locale.
    const char utf8[] = "\xc3\xa9t\xc3\xa9";
    // Only the t becomes T; the bytes c3 and a9 around it pass through unchanged.
    EXPECT_EQ(HashStringAlt(utf8), HashString("\xc3\xa9T\xc3\xa9"));
    // In Latin-1, e9 and c9 are the small and the capital form of one letter, so a fold that
    // followed such a locale would make them equal.
    EXPECT_EQ(FNV1a32Upper("\xe9t\xc9", 3), FNV1a32("\xe9T\xc9", 3));
    EXPECT_NE(FNV1a32Upper("\xe9", 1), FNV1a32("\xc9", 1));
}

// The published word-at-a-time form of hashlittle2, run on a zero-padded copy
// so that its masked tail reads stay inside the copy. Used as an independent
// check of the byte-wise implementation for every tail length.
void ReferenceLookup3(const void* key, std::size_t length, std::uint32_t* pc, std::uint32_t* pb) {
    // k must lie between 1 and 31, since a shift of a 32-bit value by 32 is undefined. The
    // constants used here run from 4 to 25.
    auto rot = [](std::uint32_t x, int k) { return (x << k) | (x >> (32 - k)); };
    // Rounds down and adds four words, so zeros follow the key: 13 bytes get 3 + 4 = 7 words, or
    // 28 bytes.
    std::vector<std::uint32_t> words(length / 4 + 4, 0);
    // The copy also settles alignment, as the key may start at any address.
    std::memcpy(words.data(), key, length);
    const std::uint32_t* k = words.data();
    std::uint32_t a, b, c;
    // The first seed goes into a, b and c, the second into c alone, so exchanging the two changes
    // the result.
    a = b = c = 0xdeadbeef + static_cast<std::uint32_t>(length) + *pc;
    c += *pb;
    // A last full block of 12 bytes is left to the switch so that it gets the final mixing: 24
    // bytes take one turn here and then case 12.
    while (length > 12) {
        a += k[0];
        b += k[1];
        c += k[2];
        a -= c;
        a ^= rot(c, 4);
        c += b;
        b -= a;
        b ^= rot(a, 6);
        a += c;
        c -= b;
        c ^= rot(b, 8);
        b += a;
        a -= c;
        a ^= rot(c, 16);
        c += b;
        b -= a;
        b ^= rot(a, 19);
        a += c;
        c -= b;
        c ^= rot(b, 4);
        b += a;
        length -= 12;
        k += 3;
    }
    // Each case masks its last word down to the bytes that belong to the key: 7 bytes use all of
    // k[0] and the low three bytes of k[1]. The low bytes of a word are the first bytes of the key
    // only on a little-endian machine, which this form therefore needs.
    switch (length) {
    case 12:
        c += k[2];
        b += k[1];
        a += k[0];
        break;
    case 11:
        c += k[2] & 0xffffff;
        b += k[1];
        a += k[0];
        break;
    case 10:
        c += k[2] & 0xffff;
        b += k[1];
        a += k[0];
        break;
    case 9:
        c += k[2] & 0xff;
        b += k[1];
        a += k[0];
        break;
    case 8:
        b += k[1];
        a += k[0];
        break;
    case 7:
        b += k[1] & 0xffffff;
        a += k[0];
        break;
    case 6:
        b += k[1] & 0xffff;
        a += k[0];
        break;
    case 5:
        b += k[1] & 0xff;
        a += k[0];
        break;
    case 4: a += k[0]; break;
    case 3: a += k[0] & 0xffffff; break;
    case 2: a += k[0] & 0xffff; break;
    case 1: a += k[0] & 0xff; break;
    // Reached only with an empty key, since the loop leaves at least 1 byte. The final mixing is
    // skipped and the initial state returned.
    case 0:
        *pc = c;
        *pb = b;
        return;
    }
    // Each step uses the value that the one before has just changed, so the order of these lines
    // is part of the result.
    c ^= b;
    c -= rot(b, 14);
    a ^= c;
    a -= rot(c, 11);
    b ^= a;
    b -= rot(a, 25);
    c ^= b;
    c -= rot(b, 16);
    a ^= c;
    a -= rot(c, 4);
    b ^= a;
    b -= rot(a, 14);
    c ^= b;
    c -= rot(b, 24);
    *pc = c;
    *pb = b;
}

TEST(Lookup3Pair, PublishedSelfTestValues) {
    struct Case {
        const char* text;
        std::uint32_t primaryIn, secondaryIn, primaryOut, secondaryOut;
    };
    // The empty cases can be worked out by hand: a second seed of 0xdeadbeef is added to c, and
    // twice 0xdeadbeef cut to 32 bits is 0xbd5b7dde. The pairs 0/1 and 1/0 show that the seeds are
    // not interchangeable.
    const Case cases[] = {
        {"", 0, 0, 0xdeadbeef, 0xdeadbeef},
        {"", 0, 0xdeadbeef, 0xbd5b7dde, 0xdeadbeef},
        {"", 0xdeadbeef, 0xdeadbeef, 0x9c093ccd, 0xbd5b7dde},
        {"Four score and seven years ago", 0, 0, 0x17770551, 0xce7226e6},
        {"Four score and seven years ago", 0, 1, 0xe3607cae, 0xbd371de4},
        {"Four score and seven years ago", 1, 0, 0xcd628161, 0x6cbea4b3},
    };
    for (const auto& c : cases) {
        std::uint32_t primary = c.primaryIn, secondary = c.secondaryIn;
        Lookup3Pair(c.text, std::strlen(c.text), primary, secondary);
        EXPECT_EQ(primary, c.primaryOut) << c.text << " " << c.primaryIn << "/" << c.secondaryIn;
        EXPECT_EQ(secondary, c.secondaryOut) << c.text << " " << c.primaryIn << "/" << c.secondaryIn;
    }
}

TEST(Lookup3Hash64, StartsFromTwoAndOne) {
    // Lookup3Hash64 takes no seeds, so the reference is given the 2 and 1 that it has to start
    // from.
    std::uint32_t primary = 2, secondary = 1;
    ReferenceLookup3("", 0, &primary, &secondary);
    // The secondary word forms the high half of the 64-bit value.
    EXPECT_EQ(Lookup3Hash64("", 0), (std::uint64_t{secondary} << 32) | primary);
    // With no bytes the hash is the initial state itself.
    EXPECT_EQ(Lookup3Hash64(nullptr, 0), (std::uint64_t{0xdeadbeef + 2} << 32) | (0xdeadbeef + 2 + 1));
}

TEST(Lookup3Hash64, EveryTailLengthAndAlignmentMatchesTheWordForm) {
    const std::string text = "The quick brown fox jumps over the lazy dog, twice over.";
    // Lengths 1 to 12, 13 to 24 and 25 to 36 run the block loop zero, one and two times, each
    // range with every tail from 1 to 12.
    for (std::size_t length = 0; length <= 40; ++length) {
        std::uint32_t primary = 2, secondary = 1;
        ReferenceLookup3(text.data(), length, &primary, &secondary);
        const std::uint64_t expected = (std::uint64_t{secondary} << 32) | primary;

        // The result may depend on the bytes but not on their address; shifts of 0 to 3 cover
        // every start within a 4-byte word.
        for (std::size_t shift = 0; shift < 4; ++shift) {
            // An exactly sized heap block at an odd offset: the sanitizer build
            // reports any read past its end.
            auto block = std::make_unique<char[]>(length + shift);
            std::memcpy(block.get() + shift, text.data(), length);
            EXPECT_EQ(Lookup3Hash64(block.get() + shift, length), expected)
                << "length " << length << " shift " << shift;
        }
    }
}

}  // namespace
