/*
 * Checks the formatting engine by comparing its output with literal texts, mostly in tables passed
 * to CheckTexts. The helpers F and Formatted forward their variadic arguments to VFormat, F with a
 * fixed large buffer and Formatted with a chosen size. A format the engine does not accept yields
 * empty text rather than partial output, so many rows expect "". The later tests call Format
 * directly to look at the return value and at bytes around the end of the destination.
 */
#include "core/string/Format.h"

#include "tests/core/string/support/TextCases.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

using Quillmar::String::Format;
using Quillmar::String::VFormat;
using Quillmar::Testing::CheckTexts;

// Formats into a 1024-byte buffer. Deliberately without the printf format
// check, so that formats the engine refuses can be passed.
std::string F(const char* format, ...) {
    char buffer[1024];
    // With no zero bytes left in the buffer, a missing terminator cannot pass unnoticed.
    std::memset(buffer, 'x', sizeof buffer);
    va_list arguments;
    va_start(arguments, format);
    const std::size_t written = VFormat(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    // The return value counts the bytes stored without the terminator, and is 0 for a refused
    // format.
    EXPECT_EQ(written, std::strlen(buffer)) << format;
    return buffer;
}

// The same into a buffer of the given size.
std::string Formatted(std::size_t size, const char* format, ...) {
    // The size passed in must not exceed these 64 bytes.
    char buffer[64];
    va_list arguments;
    va_start(arguments, format);
    VFormat(buffer, size, format, arguments);
    va_end(arguments);
    return buffer;
}

std::string Repeat(const std::string& piece, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += piece;
    return text;
}

// An unnumbered specifier takes the argument after the last one used, so in "%1$s %d" the %d reads
// argument 2. A variadic list can be walked only if the type of each argument is known: "%1$d
// %3$d" says nothing about argument 2, and "%1$d %1$s" gives argument 1 two types, so both are
// refused.
TEST(Format, PositionalArguments) {
    CheckTexts({
        {"swapped", F("%2$s-%1$d", 5, "x"), "x-5"},
        {"repeated, same type", F("%1$d %1$d %2$s", 7, "s"), "7 7 s"},
        {"unnumbered after numbered", F("%1$s %d", "a", 3), "a 3"},
        {"numbered after unnumbered", F("%d %1$d", 9), "9 9"},
        {"position twice, two types", F("%1$d %1$s", 1, "x"), ""},
        {"a gap", F("%1$d %3$d", 1, 2, 3), ""},
        {"position 0", F("%0$d", 1), ""},
        {"position 65", F("%65$d", 1), ""},
        {"position after a flag", F("%-1$d", 1), ""},
        {"two positions", F("%1$2$d", 1, 2), ""},
        {"flags after the position", F("%1$-4d|", 3), "3   |"},
    });
}

// Of the prefixes listed, ll and I64 are accepted, and on integer conversions alone. The row with
// a 64-bit value between two 32-bit ones would show an argument read at the wrong width, as the
// last number would come out wrong.
TEST(Format, LengthPrefixes) {
    CheckTexts({
        {"%lld INT64_MIN", F("%lld", INT64_MIN), "-9223372036854775808"},
        {"%I64d INT64_MIN", F("%I64d", INT64_MIN), "-9223372036854775808"},
        {"%I64u max", F("%I64u", UINT64_MAX), "18446744073709551615"},
        {"%llx", F("%llx", 0x1234567890abcdefLL), "1234567890abcdef"},
        {"announce field", F("&direct=%I64d", 5000000000LL), "&direct=5000000000"},
        {"64-bit between 32-bit", F("%d %lld %d", 1, -2LL, 3), "1 -2 3"},
        {"single l", F("%ld", 1L), ""},
        {"single l on u", F("%lu", 1UL), ""},
        {"z", F("%zu", std::size_t{1}), ""},
        {"h", F("%hd", 1), ""},
        {"L", F("%Lf", 1.0L), ""},
        {"j", F("%jd", std::intmax_t{1}), ""},
        {"I32", F("%I32d", 1), ""},
        {"lll", F("%llld", 1LL), ""},
        {"ll on a double", F("%llf", 1.0), ""},
        {"ll on a string", F("%lls", "x"), ""},
    });
}

TEST(Format, ConversionsWidthsAndPrecisions) {
    int marker = 0;
    char pointerText[64];
    // The look of %p is left to the C library, so the expected text is taken from it instead of
    // being spelled out.
    std::snprintf(pointerText, sizeof pointerText, "%p", static_cast<void*>(&marker));
    CheckTexts({
        {"percent", F("100%%"), "100%"},
        {"percent only", F("%%%%"), "%%"},
        {"widths", F("%5d|%-5d|%05d", 42, 42, 42), "   42|42   |00042"},
        {"signs", F("%+d % d", 5, 5), "+5  5"},
        {"hex", F("%x %X %#x %o", 255, 255, 255, 8), "ff FF 0xff 10"},
        {"unsigned", F("%u", -1), "4294967295"},
        {"old upper forms", F("%D %U %O", -3, 3u, 8), "-3 3 10"},
        {"char", F("[%c%3c]", 'A', 'B'), "[A  B]"},
        {"fixed", F("%.3f %8.2f", 3.14159, -2.5), "3.142    -2.50"},
        {"exponent", F("%e %G", 12345.678, 0.00001), "1.234568e+04 1E-05"},
        {"string precision", F("%8.3s|%-4s|", "abcdef", "ab"), "     abc|ab  |"},
        {"null string", F("%s", static_cast<const char*>(nullptr)), "(null)"},
        {"pointer then string", F("%p %s", static_cast<void*>(&marker), "s"), std::string(pointerText) + " s"},
        {"string then pointer", F("%s %p", "s", static_cast<void*>(&marker)), std::string("s ") + pointerText},
        {"upper pointer", F("%P", static_cast<void*>(&marker)), pointerText},
        {"64 specifiers", F(Repeat("%1$d", 64).c_str(), 7), Repeat("7", 64)},
        {"63-character specifier", F(("%" + std::string(60, ' ') + "5d").c_str(), 1), "    1"},
    });
}

// The first two rows sit one past limits that the previous test reaches: 64 specifiers pass and 65
// fail. Likewise '%', 60 blanks and "5d" make a specifier of 63 characters, which passes, and one
// more blank makes 64, which fails.
TEST(Format, MalformedFormatsGiveEmptyText) {
    CheckTexts({
        {"65 specifiers", F(Repeat("%1$d", 65).c_str(), 7), ""},
        {"64-character specifier", F(("%" + std::string(61, ' ') + "5d").c_str(), 1), ""},
        {"%n", F("abc%n", static_cast<int*>(nullptr)), ""},
        {"star width", F("%*d", 3, 1), ""},
        {"unknown conversion", F("%k", 1), ""},
        {"hex float", F("%a", 1.0), ""},
        {"trailing percent", F("abc%"), ""},
        {"cut specifier", F("abc%5"), ""},
        {"null format", F(nullptr), ""},
    });
}

TEST(Format, RefusedFormatStillSetsTheLastByte) {
    // Without the cast on nullptr the list would mix two types and its element type could not be
    // deduced.
    for (const char* refused : {static_cast<const char*>("%k"), "%ld", static_cast<const char*>(nullptr)}) {
        char buffer[8];
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(Format(buffer, sizeof buffer, refused, 1), 0u);
        EXPECT_EQ(buffer[0], '\0');
        EXPECT_EQ(buffer[sizeof buffer - 1], '\0') << (refused ? refused : "null");
    }
}

// A width or precision of a billion would have the C library produce a
// billion bytes; bounded by the destination, the output is what fits.
TEST(Format, HugeWidthsAndPrecisionsAreBoundedByTheDestination) {
    // F's buffer leaves 1023 bytes for text. For the float that means "1.5" and 1020 zeros; for
    // the left-aligned number, "7" and 1022 blanks.
    CheckTexts({
        {"width", F("%1111111111d", 7), std::string(1023, ' ')},
        {"left width", F("%-1111111111d|", 7), "7" + std::string(1022, ' ')},
        {"precision", F("%.1111111111d", 7), std::string(1023, '0')},
        {"float precision", F("%.99999999999f", 1.5), "1." + std::string(1021, '0').replace(0, 1, "5")},
        {"string precision", F("%.4000000000s", "abc"), "abc"},
        // 1024 wide: 1021 blanks, then as much of the text as fits.
        {"positional", F("%1$4000000000s", "abc"), std::string(1021, ' ') + "ab"},
        {"width within", F("%1023d", 7), std::string(1022, ' ') + "7"},
    });
    // A width held to 8 gives six blanks and "42", of which 7 bytes fit beside the terminator.
    EXPECT_EQ(Formatted(8, "%99999d|", 42), "      4");
}

TEST(Format, WideTextsAreConvertedToUtf8) {
    const char16_t emoji[] = {0xD83D, 0xDE00, 0};
    // 0xD800 opens a surrogate pair that 'b' does not complete, so it becomes U+FFFD, the bytes EF
    // BF BD.
    const char16_t lone[] = {u'a', 0xD800, u'b', 0};
    // Widths and precisions count UTF-8 bytes: é takes two, so a width of 5 adds three blanks. In
    // "%.3S" the a takes one byte and the euro sign needs three, so it is left out whole.
    CheckTexts({
        {"%S", F("%S", u"h\u00e9llo"), "h\xc3\xa9llo"},
        {"surrogate pair", F("%S", emoji), "\xf0\x9f\x98\x80"},
        {"lone surrogate", F("%S", lone),
         "a\xef\xbf\xbd"
         "b"},
        {"%C", F("%C%C", u'\u00e9', u'x'), "\xc3\xa9x"},
        {"width counts bytes", F("[%5S][%-4S]", u"\u00e9", u"ab"), "[   \xc3\xa9][ab  ]"},
        {"precision keeps whole characters", F("%.3S", u"a\u20acb"), "a"},
        {"null wide string", F("%S", static_cast<const char16_t*>(nullptr)), "(null)"},
    });
}

TEST(Format, TruncatesAtTheDestinationSize) {
    struct Case {
        std::size_t size;
        const char* expected;
    };
    // The full text has 9 characters: size 9 loses the last digit, size 10 holds it all.
    const Case cases[] = {{1, ""}, {2, "a"}, {5, "abc-"}, {6, "abc-1"}, {9, "abc-1234"}, {10, "abc-12345"}};
    for (const auto& c : cases) {
        char buffer[16];
        std::memset(buffer, 'x', sizeof buffer);
        // Unlike snprintf, the result is the length actually stored, not the length the whole text
        // would have had.
        const std::size_t written = Format(buffer, c.size, "%s-%d", "abc", 12345);
        EXPECT_STREQ(buffer, c.expected) << c.size;
        EXPECT_EQ(written, std::strlen(c.expected)) << c.size;
        EXPECT_EQ(buffer[c.size], 'x') << "wrote past size " << c.size;
    }

    // A wide text is cut before a character that does not fit whole.
    EXPECT_EQ(Formatted(3, "%S", u"a\u00e9"), "a");

    // With size 0 not even a terminator may be written.
    char untouched[2] = {'x', 'x'};
    EXPECT_EQ(Format(untouched, 0, "abc"), 0u);
    EXPECT_EQ(untouched[0], 'x');
    EXPECT_EQ(Format(nullptr, 10, "abc"), 0u);
}

TEST(Format, FormatTextFillsItsBuffer) {
    char line[1024];
    EXPECT_EQ(format_text(line, "%s=%d", "count", 3), line);
    EXPECT_STREQ(line, "count=3");

    // The size is taken from the array itself, so 2000 characters are cut to 1023 plus the
    // terminator.
    const std::string longText(2000, 'y');
    format_text(line, "%s", longText.c_str());
    EXPECT_EQ(std::strlen(line), 1023u);
}

}  // namespace
