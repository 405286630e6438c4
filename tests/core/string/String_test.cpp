/*
 * Checks the narrow-text helpers through their return values and the bytes they leave in small
 * stack buffers. Most tests walk a table, so a new edge case is usually a new row, and the
 * expectations after a loop cover calls that do not fit its shape, such as a null destination. The
 * size given to the copying and appending calls counts the terminator. The tests share no state,
 * and only the duplication test takes ownership of memory, which it hands back to
 * Quillmar::Memory.
 */
#include "core/string/String.h"

#include "core/memory/Memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace Quillmar::String;

TEST(StringCopy, BoundsAndTerminates) {
    struct Case {
        const char* source;
        std::size_t size;
        const char* expected;
        std::size_t result;
    };
    // The result counts the characters stored, not the length of the source: "abcdef" with size 4
    // keeps "abc" and gives 3, while size 1 has room for the terminator alone and gives 0.
    const Case cases[] = {
        {"abcdef", 4, "abc", 3}, {"abcdef", 1, "", 0}, {"abc", 4, "abc", 3},
        {"abc", 16, "abc", 3},   {nullptr, 8, "", 0},  {"", 8, "", 0},
    };
    for (const auto& c : cases) {
        char buffer[16];
        // The fill keeps a stray zero on the stack from passing for the terminator that Copy must
        // write.
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(Copy(buffer, c.source, c.size), c.result) << c.source << " / " << c.size;
        EXPECT_STREQ(buffer, c.expected);
        // With size 16 the byte behind the limit would lie outside buffer itself, so that row
        // skips the check.
        if (c.size < sizeof buffer) {
            EXPECT_EQ(buffer[c.size], 'x') << "wrote past size";
        }
    }

    char untouched[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(Copy(untouched, "abc", 0), 0u);
    EXPECT_EQ(untouched[0], 'x');
    EXPECT_EQ(Copy(nullptr, "abc", 4), 0u);
}

TEST(StringCopy, TryCopyRefusesToCut) {
    char buffer[4];
    EXPECT_TRUE(TryCopy(buffer, "abc", sizeof buffer));
    EXPECT_STREQ(buffer, "abc");
    // Four characters need five bytes. The refusal empties the destination, whereas a refused
    // TryAppend keeps the old text.
    EXPECT_FALSE(TryCopy(buffer, "abcd", sizeof buffer));
    EXPECT_STREQ(buffer, "");
    EXPECT_TRUE(TryCopy(buffer, nullptr, sizeof buffer));
    EXPECT_STREQ(buffer, "");
    EXPECT_FALSE(TryCopy(buffer, "a", 0));
}

TEST(StringAppend, BoundsAndTerminates) {
    struct Case {
        const char* initial;
        const char* source;
        std::size_t size;
        const char* expected;
        std::size_t result;
    };
    // The result is the length of the joined text, not of the part added: "ab" and "cdefgh" with
    // size 5 give "abcd" and 4.
    const Case cases[] = {
        {"abc", "x", 4, "abc", 3},                                    // already full: unchanged
        {"ab", "cd", 8, "abcd", 4},  {"ab", "cdefgh", 5, "abcd", 4},  // cut at the end of the buffer
        {"ab", nullptr, 8, "ab", 2}, {"", "xyz", 8, "xyz", 3},
    };
    for (const auto& c : cases) {
        char buffer[16];
        std::memset(buffer, 'x', sizeof buffer);
        std::strcpy(buffer, c.initial);
        EXPECT_EQ(Append(buffer, c.source, c.size), c.result) << c.initial << " + " << c.source;
        EXPECT_STREQ(buffer, c.expected);
    }

    // A text without a terminator within size is not read past it.
    char unterminated[4] = {'a', 'b', 'c', 'd'};
    // No terminator is found in the four bytes, so the last one, 'd', is replaced by it. That
    // leaves no room for "x".
    EXPECT_EQ(Append(unterminated, "x", sizeof unterminated), 3u);
    EXPECT_STREQ(unterminated, "abc");
    EXPECT_EQ(Append(nullptr, "x", 4), 0u);
}

TEST(StringAppend, TryAppendRefusesToCut) {
    char buffer[6] = "ab";
    EXPECT_TRUE(TryAppend(buffer, "cde", sizeof buffer));
    EXPECT_STREQ(buffer, "abcde");
    EXPECT_FALSE(TryAppend(buffer, "f", sizeof buffer));
    EXPECT_STREQ(buffer, "abcde");
    char other[6] = "ab";
    // Two characters, four more and the terminator make 7 bytes for a buffer of 6, so nothing is
    // added. "cde" above fits exactly.
    EXPECT_FALSE(TryAppend(other, "cdef", sizeof other));
    EXPECT_STREQ(other, "ab");
    EXPECT_TRUE(TryAppend(other, nullptr, sizeof other));
}

TEST(StringLength, NullIsEmpty) {
    EXPECT_EQ(Length(nullptr), 0u);
    EXPECT_EQ(Length("abc"), 3u);
    EXPECT_EQ(WideLength(nullptr), 0u);
    EXPECT_EQ(WideLength(u"h\u00e9llo"), 5u);
}

TEST(StringCompare, OrderingAndNulls) {
    struct Case {
        const char* a;
        const char* b;
        int compare;
        int compareI;
    };
    // Results are exactly -1, 0 or 1, and a null sorts before a text. The last row fixes the
    // folding direction: '[' is 0x5B, below 'a' (0x61) but above 'A' (0x41), so folding to upper
    // case would give 1.
    const Case cases[] = {
        {nullptr, "x", -1, -1},   {"x", nullptr, 1, 1},      {nullptr, nullptr, 0, 0}, {"a", "b", -1, -1},
        {"b", "a", 1, 1},         {"abc", "abc", 0, 0},      {"ABC", "abc", -1, 0},    {"abc", "abd", -1, -1},
        {"ab", "abc", -1, -1},    {"HeLLo", "hello", -1, 0}, {"\xe9", "a", 1, 1},  // bytes compare unsigned
        {"\xc9", "\xe9", -1, -1},                                                  // no case folding above ASCII
        {"[", "a", -1, -1},  // folding is to lower case, as the C library's case-blind compare does
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Compare(c.a, c.b), c.compare) << (c.a ? c.a : "null") << " vs " << (c.b ? c.b : "null");
        EXPECT_EQ(CompareI(c.a, c.b), c.compareI) << (c.a ? c.a : "null") << " vs " << (c.b ? c.b : "null");
    }
    EXPECT_EQ(CompareNI("abcX", "ABCy", 3), 0);
    EXPECT_EQ(CompareNI("abcX", "ABCy", 4), -1);
    EXPECT_EQ(CompareNI(nullptr, "a", 0), -1);
}

TEST(StringEqual, CaseAndNulls) {
    EXPECT_TRUE(Equal("abc", "abc"));
    EXPECT_FALSE(Equal("abc", "ABC"));
    // Two nulls are not equal here, although Compare gives 0 for them; the two answers are not
    // interchangeable.
    EXPECT_FALSE(Equal(nullptr, nullptr));
    EXPECT_FALSE(Equal("a", nullptr));
    EXPECT_TRUE(EqualN("abcX", "abcY", 3));
    EXPECT_FALSE(EqualN("abcX", "abcY", 4));
    EXPECT_TRUE(EqualN("ab", "ab", 10));
    EXPECT_FALSE(EqualN("ab", "abc", 10));
    EXPECT_TRUE(EqualI("Data.KVR", "data.kvr"));
    EXPECT_FALSE(EqualI("\xc3\xa9", "\xc3\x89"));
    EXPECT_FALSE(EqualI(nullptr, "a"));
    EXPECT_TRUE(EqualNI("KBX/Config", "kbx/other", 4));
    EXPECT_FALSE(EqualNI(nullptr, nullptr, 0));
}

TEST(StringCase, AsciiOnlyInPlace) {
    char text[] = "Mixed \xc3\xa9\xc3\x89 Case 123";
    ToUpper(text);
    EXPECT_STREQ(text, "MIXED \xc3\xa9\xc3\x89 CASE 123");
    ToLower(text);
    EXPECT_STREQ(text, "mixed \xc3\xa9\xc3\x89 case 123");
    ToLower(nullptr);
    ToUpper(nullptr);
}

TEST(StringFind, BoundedSearches) {
    const char* text = "path/to/file.txt";
    EXPECT_EQ(FindChar(text, '/'), text + 4);
    // The third argument limits how many characters are searched. The first '/' has index 4, so
    // the four characters 0 to 3 do not contain it.
    EXPECT_EQ(FindChar(text, '/', 4), nullptr);
    // Unlike strchr, the search does not find the terminator.
    EXPECT_EQ(FindChar(text, '\0'), nullptr);
    EXPECT_EQ(FindChar(static_cast<const char*>(nullptr), 'a'), nullptr);
    EXPECT_EQ(FindLastChar(text, '/'), text + 7);
    EXPECT_EQ(FindLastChar(text, '/', 7), text + 4);
    EXPECT_EQ(FindLastChar(text, 'q'), nullptr);

    EXPECT_EQ(FindSubstring(text, "FILE"), text + 8);
    EXPECT_EQ(FindSubstring(text, "file", 12), text + 8);
    EXPECT_EQ(FindSubstring(text, "file", 11), nullptr);  // no room for the whole pattern
    // An empty pattern matches at the start, while an empty character set in FindAnyOf below
    // matches nothing.
    EXPECT_EQ(FindSubstring(text, ""), text);
    EXPECT_EQ(FindSubstring(text, nullptr), nullptr);
    EXPECT_EQ(FindSubstring(static_cast<const char*>(nullptr), "a"), nullptr);
    EXPECT_EQ(FindSubstring("ab", "abc"), nullptr);

    EXPECT_EQ(FindAnyOf(text, "./"), text + 4);
    EXPECT_EQ(FindAnyOf(text, ".", 12), nullptr);
    EXPECT_EQ(FindAnyOf(text, ""), nullptr);
    EXPECT_EQ(FindAnyOf(static_cast<const char*>(nullptr), "a"), nullptr);

    char writable[] = "a=b";
    char* equals = FindChar(writable, '=');
    ASSERT_NE(equals, nullptr);
    *equals = '\0';
    EXPECT_STREQ(writable, "a");
}

TEST(StringDuplicate, CopiesThroughTheAllocator) {
    char* copy = DuplicateHere("hello");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "hello");
    // Five characters and the terminator.
    EXPECT_EQ(Quillmar::Memory::GetSize(copy), 6);
    Quillmar::Memory::Free(copy);

    // An empty text still gets an allocation of its own to free; only a null gives null back.
    char* tagged = Duplicate("", "caller.cpp", 7);
    ASSERT_NE(tagged, nullptr);
    EXPECT_STREQ(tagged, "");
    Quillmar::Memory::Free(tagged);

    EXPECT_EQ(Duplicate(nullptr, "caller.cpp", 7), nullptr);
    EXPECT_EQ(DuplicateHere(nullptr), nullptr);
}

}  // namespace
