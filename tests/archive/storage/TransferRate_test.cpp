#include "archive/storage/TransferRate.h"

#include <gtest/gtest.h>

#include <vector>

namespace Quillmar::Storage {
namespace {

std::uint32_t fakeNow = 0;
std::uint32_t FakeClock() { return fakeNow; }

struct Step {
    std::uint32_t time;
    std::uint64_t bytes;
};

// A meter reset at time reset, fed the steps in order.
TransferRate Feed(std::uint32_t reset, const std::vector<Step>& steps) {
    fakeNow = reset;
    TransferRate meter(FakeClock);
    for (const Step& step : steps) {
        fakeNow = step.time;
        meter.AddBytes(step.bytes);
    }
    return meter;
}

TEST(TransferRate, RateFromTheRing) {
    struct Case {
        const char* name;
        std::uint32_t reset;
        std::vector<Step> steps;
        std::uint32_t rate;
    };
    const Case cases[] = {
        {"no sample", 0, {}, 0},
        // With fewer than two samples before the current one, the current
        // sample's total over the time since the reset.
        {"one sample", 0, {{1000, 5000}}, 5000},
        {"two samples", 0, {{1000, 5000}, {2000, 5000}}, 5000},
        {"sample at the reset time", 1000, {{1000, 5000}}, 0},
        // The newest sample counted is the one before the current.
        {"three samples", 0, {{1000, 1000}, {2000, 4000}, {3000, 100000}}, 4000},
        // Division before the multiplication: 1500 bytes over 1000 ms.
        {"division first", 0, {{1000, 0}, {2000, 1500}, {3000, 1}}, 1000},
        {"no new bytes", 0, {{1000, 10}, {2000, 0}, {3000, 0}}, 0},
        // Bytes within 100 ms of the current sample add to the total only.
        {"within the interval", 0, {{1000, 1000}, {1100, 1000}, {2000, 1000}, {3000, 0}}, 2000},
        // Across the 32-bit wrap of the millisecond count.
        {"clock wrap", 0xFFFFF000u, {{0xFFFFFE00u, 0}, {0x000001E8u, 8000}, {0x00000500u, 0}}, 8000},
        {"saturated", 0, {{1000, 0}, {1001 + 100, 1ULL << 40}, {1300, 0}}, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Feed(c.reset, c.steps).GetRate(), c.rate) << c.name;
    }
}

TEST(TransferRate, RingKeepsTheLatestSamples) {
    std::vector<Step> steps;
    // 200 samples, 1000 bytes each 200 ms early on, then 10000 bytes per 200 ms.
    for (std::uint32_t i = 1; i <= 200; ++i) steps.push_back({i * 200, i <= 100 ? 1000u : 10000u});
    TransferRate meter = Feed(0, steps);
    EXPECT_EQ(meter.Total(), 100u * 1000 + 100u * 10000);
    EXPECT_EQ(meter.GetRate(), 50000u);
}

struct Notification {
    std::uintptr_t context;
    std::uintptr_t word2;
    std::uint64_t total;
    std::uint32_t rate;
};
std::vector<Notification> notifications;

void Record(std::uintptr_t context, const std::array<std::uintptr_t, 3>& words, std::uint64_t total,
            std::uint32_t rate) {
    notifications.push_back({context, words[2], total, rate});
}

TEST(TransferRate, CallbackOnlyWhenEnabledAndWarm) {
    notifications.clear();
    fakeNow = 10000;
    TransferRate meter(FakeClock);
    fakeNow = 11000;
    meter.AddBytes(100);
    EXPECT_TRUE(notifications.empty()) << "not enabled";

    meter.SetCallback(Record, 7, {1, 2, 3});
    fakeNow = 14000;
    meter.AddBytes(100);
    EXPECT_TRUE(notifications.empty()) << "within the warm-up";
    fakeNow = 14050;
    meter.AddBytes(100);  // no new sample
    fakeNow = 15000;
    meter.AddBytes(100);
    ASSERT_EQ(notifications.size(), 1u);
    EXPECT_EQ(notifications[0].context, 7u);
    EXPECT_EQ(notifications[0].word2, 3u);
    EXPECT_EQ(notifications[0].total, 400u);
    EXPECT_EQ(notifications[0].rate, meter.GetRate());

    meter.Reset();
    EXPECT_EQ(meter.Total(), 0u);
    EXPECT_EQ(meter.GetRate(), 0u);
    fakeNow = 30000;
    meter.AddBytes(100);
    EXPECT_EQ(notifications.size(), 1u) << "a reset disables the meter";
}

}  // namespace
}  // namespace Quillmar::Storage
