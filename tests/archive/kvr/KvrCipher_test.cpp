#include "archive/kvr/KvrCipher.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "archive/kvr/KvrFormat.h"

namespace Quillmar::Kvr {
namespace {

// These values are the format as this program writes and reads it: a change
// here makes every archive made before it unreadable.
TEST(KvrNameHash, KnownAnswers) {
    const struct {
        const char* name;
        std::uint32_t hashes[4];
    } cases[] = {
        {"(listfile)", {0xd646eb9b, 0x54050f4e, 0x19d47df7, 0x1c235485}},
        {"Data\\interface.KVR", {0x82d6e453, 0x96952014, 0x9773ab0f, 0x43993ac2}},
        // lookup3 of nothing is 0xDEADBEEF plus the seed.
        {"", {0xfbfd3902, 0x4b38ed44, 0x728f8396, 0x95de1e18}},
    };
    for (const auto& c : cases)
        for (int type = 0; type < 4; ++type)
            EXPECT_EQ(KvrNameHash(c.name, static_cast<HashType>(type)), c.hashes[type])
                << c.name << " type " << type << " 0x" << std::hex << KvrNameHash(c.name, static_cast<HashType>(type));
}

TEST(KvrNameHash, FoldsCaseAndSlashesOnly) {
    for (int type = 0; type < 4; ++type) {
        const auto t = static_cast<HashType>(type);
        EXPECT_EQ(KvrNameHash("data/ui/Button.png", t), KvrNameHash("DATA\\UI\\BUTTON.PNG", t));
        EXPECT_NE(KvrNameHash("data-ui", t), KvrNameHash("data_ui", t));
        // Bytes above 0x7F are not folded.
        EXPECT_NE(KvrNameHash("\xc3\xa9", t), KvrNameHash("\xc3\x89", t));
    }
    EXPECT_NE(KvrNameHash("a", HashType::kCheck1), KvrNameHash("a", HashType::kCheck2));
}

TEST(Keys, KnownAnswers) {
    EXPECT_EQ(HashTableKey(), 0x03c94348u) << std::hex << HashTableKey();
    EXPECT_EQ(BlockTableKey(), 0x906af032u) << std::hex << BlockTableKey();
    const std::uint32_t base = KvrNameHash("Button.png", HashType::kKey);
    // The last path component names the key, whatever the folders.
    EXPECT_EQ(FileKey("ui\\skin/Button.png", 0, 0x1234, 99), base);
    EXPECT_EQ(FileKey("Button.png", kFlagEnciphered, 0x1234, 99), base);
    EXPECT_EQ(FileKey("x\\Button.png", kFlagEnciphered | kFlagAdjustedKey, 0x100001234, 99), (base + 0x1234) ^ 99);
    EXPECT_EQ(SectorKey(base, 3), base + 3);
    EXPECT_EQ(SectorTableKey(0), 0xFFFFFFFFu);
}

// The keystream computed here from its definition, independently of the code:
// word i is XORed with Mix(key + 0x9E3779B9 * (i + 1)).
std::uint32_t Keystream(std::uint32_t key, std::uint32_t index) {
    std::uint32_t h = key + 0x9E3779B9u * (index + 1);
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

TEST(CipherWords, XorsWholeWordsWithTheKeystreamAndLeavesTheTail) {
    std::vector<std::uint8_t> bytes = {0, 0, 0, 0, 1, 2, 3, 4, 0xAA, 0xBB, 0xCC, 0xDD, 0x11, 0x22, 0x33};
    const std::vector<std::uint8_t> plain = bytes;
    CipherWords(bytes, 0xC0FFEE);
    EXPECT_EQ(Read32(bytes.data()), 0x00000000u ^ Keystream(0xC0FFEE, 0));
    EXPECT_EQ(Read32(bytes.data() + 4), 0x04030201u ^ Keystream(0xC0FFEE, 1));
    EXPECT_EQ(Read32(bytes.data() + 8), 0xDDCCBBAAu ^ Keystream(0xC0FFEE, 2));
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 12, bytes.end()),
              (std::vector<std::uint8_t>{0x11, 0x22, 0x33}));
    EXPECT_EQ(Keystream(0, 0), 0x92ca2f0eu);

    // Deciphering is the same operation, and a prefix deciphers on its own.
    std::vector<std::uint8_t> prefix(bytes.begin(), bytes.begin() + 8);
    CipherWords(prefix, 0xC0FFEE);
    EXPECT_EQ(prefix, std::vector<std::uint8_t>(plain.begin(), plain.begin() + 8));
    CipherWords(bytes, 0xC0FFEE);
    EXPECT_EQ(bytes, plain);
}

}  // namespace
}  // namespace Quillmar::Kvr
