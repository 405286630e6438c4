/*
 * Tests buffers that keep small contents inside the object and move to a heap block once the count
 * exceeds their inline capacity, along with the wide path and fixed string types. Memory::GetSize
 * is asked for the size of the heap block, which shows that the block matches the count exactly.
 * Resizing may cross between the two kinds of storage in either direction, and the elements that
 * still fit must survive.
 */
#include "core/string/InlineBuffer.h"

#include "core/memory/Memory.h"
#include "core/string/FixedString.h"
#include "core/string/WidePath.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

namespace {

using namespace Quillmar;

// The letter depends on the index, so a copy that is shifted by a few bytes or cut short fails
// HasPattern.
void FillPattern(char* data, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) data[i] = static_cast<char>('a' + i % 26);
}

bool HasPattern(const char* data, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (data[i] != static_cast<char>('a' + i % 26)) return false;
    }
    return true;
}

// Tests both sides of the limit: exactly the capacity stays inline, one more element goes to the
// heap.
template <typename Buffer>
void CheckInlineLimit() {
    constexpr std::size_t capacity = Buffer::kInlineCapacity;
    Buffer atLimit(capacity);
    EXPECT_TRUE(atLimit.IsInline()) << capacity;
    EXPECT_EQ(atLimit.Count(), capacity);
    Buffer above(capacity + 1);
    EXPECT_FALSE(above.IsInline()) << capacity;
    // The block size is in bytes, so the count is multiplied by the element size: 16 for the
    // record variant.
    EXPECT_EQ(Memory::GetSize(above.Data()), static_cast<std::int64_t>((capacity + 1) * sizeof above[0]));
}

TEST(InlineBuffer, EveryVariantSwitchesToTheHeapAboveItsCapacity) {
    CheckInlineLimit<ByteBuffer256>();
    CheckInlineLimit<ByteBuffer260>();
    CheckInlineLimit<ByteBuffer1024>();
    CheckInlineLimit<ByteBuffer2048>();
    CheckInlineLimit<ByteBuffer4096>();
    CheckInlineLimit<ByteBuffer16384>();
    CheckInlineLimit<ByteBuffer20479>();
    CheckInlineLimit<RecordBuffer<std::array<std::uint8_t, 16>>>();
    EXPECT_EQ(ByteBuffer20479::kInlineCapacity, 20479u);
}

TEST(InlineBuffer, ResizeKeepsTheContents) {
    ByteBuffer256 buffer(200);
    FillPattern(buffer.Data(), 200);

    ASSERT_TRUE(buffer.Resize(1000));  // inline to heap
    EXPECT_FALSE(buffer.IsInline());
    EXPECT_TRUE(HasPattern(buffer.Data(), 200));
    // Refilled to the full length, because the resize vouches for no more than the first 200
    // bytes.
    FillPattern(buffer.Data(), 1000);

    ASSERT_TRUE(buffer.Resize(500));  // heap to a smaller heap array
    EXPECT_FALSE(buffer.IsInline());
    EXPECT_EQ(Memory::GetSize(buffer.Data()), 500);
    EXPECT_TRUE(HasPattern(buffer.Data(), 500));

    ASSERT_TRUE(buffer.Resize(100));  // back inline
    EXPECT_TRUE(buffer.IsInline());
    EXPECT_EQ(buffer.Count(), 100u);
    EXPECT_TRUE(HasPattern(buffer.Data(), 100));
}

TEST(InlineBuffer, HeapOnlyAndRefusedSizes) {
    HeapBuffer<char> heap;
    EXPECT_EQ(heap.Data(), nullptr);
    EXPECT_EQ(heap.Count(), 0u);
    ASSERT_TRUE(heap.Resize(5));
    EXPECT_NE(heap.Data(), nullptr);
    EXPECT_EQ(Memory::GetSize(heap.Data()), 5);
    // Zero is a valid size: the call succeeds and leaves a null pointer.
    ASSERT_TRUE(heap.Resize(0));
    EXPECT_EQ(heap.Data(), nullptr);

    // A size whose byte count overflows is refused and changes nothing.
    InlineBuffer<char16_t, 300> wide(10);
    EXPECT_FALSE(wide.Resize(static_cast<std::size_t>(-1) / 2));
    EXPECT_EQ(wide.Count(), 10u);
    EXPECT_TRUE(wide.IsInline());
}

TEST(WidePath, InlineUpTo300Units) {
    struct Case {
        std::size_t bytes;
        bool inlined;
    };
    // The terminator takes a unit as well: 299 characters need 300 and stay inline, 300 need 301
    // and do not.
    for (const Case c : {Case{0, true}, Case{299, true}, Case{300, false}, Case{1000, false}}) {
        std::string path(c.bytes, 'p');
        if (!path.empty()) path[0] = '/';
        const WidePath wide(path.c_str());
        ASSERT_TRUE(wide.Ok());
        EXPECT_EQ(wide.IsInline(), c.inlined) << c.bytes;
        EXPECT_EQ(wide.Count(), c.bytes + 1);
        EXPECT_EQ(wide.Length(), c.bytes);
        // Copying byte by byte into 16-bit units gives the right expectation just because the path
        // is pure ASCII.
        EXPECT_EQ(std::u16string(wide.Data()), std::u16string(path.begin(), path.end()));
    }
}

TEST(WidePath, ConvertsUtf8) {
    const WidePath wide("/d\xc3\xa9j\xc3\xa0/\xf0\x9f\x98\x80");
    EXPECT_EQ(std::u16string(wide.Data()), (std::u16string{u'/', u'd', 0xE9, u'j', 0xE0, u'/', 0xD83D, 0xDE00}));
    // Six units for "/déjà/" and two for the surrogate pair, although the source has 12 bytes.
    EXPECT_EQ(wide.Length(), 8u);
    const WidePath empty(nullptr);
    EXPECT_TRUE(empty.Ok());
    EXPECT_EQ(empty.Data()[0], u'\0');
}

TEST(FixedString, AssignIsBoundedByTheCapacity) {
    FixedString<> text;
    EXPECT_STREQ(text.c_str(), "");
    // The default capacity of 10 includes the terminator, so 9 of the 13 characters are kept.
    EXPECT_EQ(text.Assign("0123456789abc"), 9u);
    EXPECT_STREQ(text.c_str(), "012345678");
    EXPECT_EQ(text.Assign("enUS"), 4u);
    EXPECT_STREQ(text.c_str(), "enUS");
    EXPECT_EQ(text.Assign(nullptr), 0u);
    EXPECT_STREQ(text.c_str(), "");
    EXPECT_EQ(FixedString<>::capacity(), 10u);
}

}  // namespace
