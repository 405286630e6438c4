/*
 * Pins down when a HandleTable handle is good. The low 32 bits name a slot and the high 32 bits
 * the slot's generation, and both must match a live entry. The tests insert, erase and insert
 * again, then check that old or made-up handles find nothing and erase nothing.
 */
#include "platform/window/HandleTable.h"

#include <gtest/gtest.h>

#include <string>

namespace Quillmar::Win {
namespace {

TEST(HandleTableTest, ErasedHandleStaysDeadWhenItsSlotIsReused) {
    HandleTable<std::string> table;
    const std::uint64_t first = table.Insert("first");
    ASSERT_TRUE(table.Erase(first));
    const std::uint64_t second = table.Insert("second");

    EXPECT_NE(first, second);
    EXPECT_EQ(static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(second)) << "slot reused";
    EXPECT_EQ(table.Find(first), nullptr);
    EXPECT_FALSE(table.Erase(first));
    ASSERT_NE(table.Find(second), nullptr);
    EXPECT_EQ(*table.Find(second), "second");
    EXPECT_EQ(table.Size(), 1u);
}

TEST(HandleTableTest, RefusesHandlesItNeverGave) {
    HandleTable<int> table;
    table.Insert(6);
    const std::uint64_t live = table.Insert(7);
    const std::uint64_t refused[] = {
        0,                                 // no window
        live + 1,                          // a slot that does not exist
        live ^ (std::uint64_t{1} << 32),   // right slot, wrong generation
        static_cast<std::uint32_t>(live),  // right slot, generation 0 is never given
    };
    for (std::uint64_t handle : refused) {
        EXPECT_EQ(table.Find(handle), nullptr) << handle;
        EXPECT_FALSE(table.Erase(handle)) << handle;
    }
    EXPECT_NE(table.Find(live), nullptr);
}

TEST(HandleTableTest, RetiresASlotInsteadOfWrappingItsGeneration) {
    // Starting at the highest 32-bit generation means a single erase uses the slot up. One more
    // step would wrap to 0, so the next insert has to take a different slot.
    HandleTable<int> table(0xFFFFFFFFu);
    const std::uint64_t last = table.Insert(1);
    ASSERT_TRUE(table.Erase(last));
    const std::uint64_t next = table.Insert(2);
    EXPECT_NE(static_cast<std::uint32_t>(next), static_cast<std::uint32_t>(last));
    // Generation 0 must not appear on the new slot either, so that a bare slot number is refused
    // as a handle.
    EXPECT_NE(next >> 32, 0u);
}

TEST(HandleTableTest, ForEachVisitsLiveValuesWithTheirHandles) {
    HandleTable<int> table;
    const std::uint64_t a = table.Insert(1);
    const std::uint64_t b = table.Insert(2);
    const std::uint64_t c = table.Insert(3);
    table.Erase(b);
    int sum = 0;
    table.ForEach([&](std::uint64_t handle, int& value) {
        EXPECT_TRUE(handle == a || handle == c);
        sum += value;
    });
    // 1 + 3 = 4; a visit to the erased 2 would give 6.
    EXPECT_EQ(sum, 4);
}

}  // namespace
}  // namespace Quillmar::Win
