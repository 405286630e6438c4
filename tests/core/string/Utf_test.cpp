/*
 * Checks conversion from UTF-8 to UTF-16 and back through result codes, output text and, when
 * decoding, the units written and bytes read. A length of -1 means that the input runs to its
 * terminator, and the output size counts the output's own terminator. The result is 0 at the end
 * of the text, negative when the length limit stopped the input first and positive when the output
 * was too small. Malformed input is no failure: it becomes U+FFFD and the result stays 0.
 */
#include "core/string/Utf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

using namespace Quillmar::String;

// Spells the bytes in hex for failure messages, since many inputs are not valid UTF-8: "h\xc3\xa9"
// becomes "68 C3 A9 ".
std::string Label(const std::string& bytes) {
    std::string text;
    char hex[4];
    // As a plain char, 0xC3 can be negative and would widen to FFFFFFC3, which does not fit hex.
    for (unsigned char c : bytes) {
        std::snprintf(hex, sizeof hex, "%02X ", c);
        text += hex;
    }
    return text;
}

TEST(Utf8ToWide, DecodesAndReplacesMalformedInput) {
    struct Case {
        std::string input;
        std::u16string expected;
    };
    // The pair in the fourth row comes from U+1F600: less 0x10000 it is 0xF600, whose upper ten
    // bits 0x3D give 0xD83D and lower ten bits 0x200 give 0xDE00.
    const Case cases[] = {
        {"A", u"A"},
        {"h\xc3\xa9", u"h\u00e9"},
        {"\xe2\x82\xac", u"\u20ac"},
        {"\xf0\x9f\x98\x80", {0xD83D, 0xDE00}},
        {"\xf4\x8f\xbf\xbf", {0xDBFF, 0xDFFF}},  // U+10FFFF
        {"\xf0", u"\ufffd"},                     // lead byte right before the terminator
        {"\xe2\x82", u"\ufffd"},                 // cut three-byte form
        {"\xc0\xaf", u"\ufffd"},                 // overlong '/'
        {"\xe0\x80\xaf", u"\ufffd"},             // overlong '/', three bytes
        {"\xed\xa0\x80", u"\ufffd"},             // lone surrogate
        {"\xf4\x90\x80\x80", u"\ufffd"},         // above U+10FFFF
        {"\xf8\x88\x80\x80\x80", u"\ufffd"},     // five-byte form
        {"\x80"
         "a",
         u"\ufffd"
         "a"},  // stray continuation byte
        {"\xff"
         "a",
         u"\ufffd"
         "a"},
        {"\xe2\x28\xa1", u"\ufffd(\ufffd"},  // bad continuation: decoding resumes at it
        {"a\xc3", u"a\ufffd"},
    };
    for (const auto& c : cases) {
        // An exactly sized heap copy: the sanitizer build reports any read
        // past the terminator.
        auto input = std::make_unique<char[]>(c.input.size() + 1);
        std::memcpy(input.get(), c.input.c_str(), c.input.size() + 1);
        char16_t output[16];
        // No row expects 99, so a count that the call fails to set shows up.
        std::size_t units = 99, bytes = 99;
        EXPECT_EQ(Utf8ToWide(output, 16, input.get(), -1, &units, &bytes), 0) << Label(c.input);
        EXPECT_EQ(std::u16string(output), c.expected) << Label(c.input);
        EXPECT_EQ(units, c.expected.size()) << Label(c.input);
        EXPECT_EQ(bytes, c.input.size()) << Label(c.input);
    }
}

TEST(Utf8ToWide, ResultCodes) {
    struct Case {
        const char* label;
        const char* input;
        std::ptrdiff_t length;
        std::size_t size;
        int result;
        std::u16string expected;
        std::size_t bytesRead;
    };
    // A limit that cuts a sequence gives minus its full length, -3 for the euro sign, and the
    // bytes read stop before it, so a caller can resume there with more input. A pair is not
    // split: size 2 leaves one unit beside the terminator, so nothing is written.
    const Case cases[] = {
        {"whole text", "abc", -1, 8, 0, u"abc", 3},
        {"input limit", "abc", 2, 8, -1, u"ab", 2},
        {"limit cuts a sequence", "a\xe2\x82\xac", 3, 8, -3, u"a", 1},
        {"limit cuts a four-byte sequence", "\xf0\x9f\x98\x80", 1, 8, -4, u"", 0},
        {"NUL within the limit", "ab\0cd", 5, 8, 0, u"ab", 2},
        {"output full", "abcd", -1, 3, 1, u"ab", 2},
        {"no room for a pair", "\xf0\x9f\x98\x80", -1, 2, 1, u"", 0},
        {"null text", nullptr, -1, 4, 0, u"", 0},
    };
    for (const auto& c : cases) {
        char16_t output[8];
        std::size_t units = 99, bytes = 99;
        EXPECT_EQ(Utf8ToWide(output, c.size, c.input, c.length, &units, &bytes), c.result) << c.label;
        EXPECT_EQ(std::u16string(output), c.expected) << c.label;
        EXPECT_EQ(units, c.expected.size()) << c.label;
        EXPECT_EQ(bytes, c.bytesRead) << c.label;
    }
    // With size 0 there is no room even for a terminator, so the output must stay untouched.
    char16_t none[1] = {u'x'};
    EXPECT_EQ(Utf8ToWide(none, 0, "a"), 1);
    EXPECT_EQ(none[0], u'x');
    EXPECT_EQ(Utf8ToWide(nullptr, 4, "a"), 1);
}

TEST(WideToUtf8, EncodesAndReportsWhatDidNotFit) {
    struct Case {
        const char* label;
        std::u16string input;
        std::ptrdiff_t length;
        std::size_t size;
        int result;
        std::string expected;
    };
    const Case cases[] = {
        {"ascii and euro", u"A\u20ac", -1, 16, 0, "A\xe2\x82\xac"},
        {"pair", {0xD83D, 0xDE00}, -1, 16, 0, "\xf0\x9f\x98\x80"},
        {"lone high",
         {u'a', 0xD800, u'b'},
         -1,
         16,
         0,
         "a\xef\xbf\xbd"
         "b"},
        {"lone low", {0xDC00}, -1, 16, 0, "\xef\xbf\xbd"},
        {"high at the end", {0xD83D}, -1, 16, 0, "\xef\xbf\xbd"},
        {"ascii does not fit", u"abc", -1, 3, 1, "ab"},
        {"euro does not fit", u"a\u20ac", -1, 4, 3, "a"},
        {"pair does not fit", {0xD83D, 0xDE00}, -1, 4, 4, ""},
        {"input limit", u"abc", 2, 16, -1, "ab"},
    };
    for (const auto& c : cases) {
        char output[16];
        std::memset(output, 'x', sizeof output);
        EXPECT_EQ(WideToUtf8(output, c.size, c.input.c_str(), c.length), c.result) << c.label;
        EXPECT_EQ(std::string(output), c.expected) << c.label;
    }
    EXPECT_EQ(WideToUtf8(nullptr, 4, u"a"), 1);
    char empty[2];
    EXPECT_EQ(WideToUtf8(empty, sizeof empty, nullptr), 0);
    EXPECT_STREQ(empty, "");
}

TEST(Utf, RoundTrip) {
    const std::string text = "Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xe4\xb8\xad/\xd0\x96";
    char16_t wide[64];
    ASSERT_EQ(Utf8ToWide(wide, 64, text.c_str()), 0);
    // The accented letter and the euro sign take one unit each, so seven units precede the pair.
    EXPECT_EQ(wide[7], 0xD83D);
    EXPECT_EQ(wide[8], 0xDE00);
    char back[64];
    ASSERT_EQ(WideToUtf8(back, sizeof back, wide), 0);
    EXPECT_EQ(back, text);
}

}  // namespace
