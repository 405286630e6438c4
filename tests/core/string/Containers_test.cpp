/*
 * Pins down the comparers and hashers handed to standard containers, and the byte order used for
 * sorting four-letter codes.
 */
#include "core/string/Containers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_set>
#include <vector>

namespace {

using namespace Quillmar;

TEST(Containers, OrderingsAndHashes) {
    std::map<std::string, int, StringLessNoCase> noCase{{"Data", 1}};
    EXPECT_EQ(noCase.count("DATA"), 1u);
    std::map<std::string, int, StringLess> withCase{{"Data", 1}};
    EXPECT_EQ(withCase.count("DATA"), 0u);
    // 'B' is 0x42 and 'a' is 0x61, so by bytes "B" comes first; with case ignored, b follows a.
    EXPECT_TRUE(StringLess{}("B", "a"));
    EXPECT_FALSE(StringLessNoCase{}("B", "a"));

    EXPECT_EQ(StringHash{}("abc"), Hash::FNV1a32("abc", 3));
    EXPECT_EQ(StringHashNoCase{}("Launcher.kbx"), StringHashNoCase{}("LAUNCHER.KBX"));
    EXPECT_NE(StringHash{}("Launcher.kbx"), StringHash{}("LAUNCHER.KBX"));
    std::unordered_set<std::string, StringHash> set{"a", "b"};
    EXPECT_EQ(set.count("b"), 1u);
}

TEST(Containers, BigEndianKeys) {
    EXPECT_EQ(ByteSwap32(0x11223344u), 0x44332211u);

    struct Locale {
        std::uint32_t code;  // four letters as stored in memory
    };
    auto make = [](const char* letters) {
        Locale locale{};
        std::memcpy(&locale.code, letters, 4);
        return locale;
    };
    std::vector<Locale> locales{make("zhCN"), make("enUS"), make("deDE"), make("enGB")};
    // On a little-endian machine "enUS" loads as 0x53556E65, so comparing plain integers would let
    // the last letter decide. The big-endian comparison ranks the first letter highest, which
    // gives alphabetical order.
    std::sort(locales.begin(), locales.end(), BigEndianKeyLess<&Locale::code>{});
    const char* expected[] = {"deDE", "enGB", "enUS", "zhCN"};
    for (std::size_t i = 0; i < locales.size(); ++i) {
        EXPECT_EQ(std::memcmp(&locales[i].code, expected[i], 4), 0) << i;
    }
}

}  // namespace
