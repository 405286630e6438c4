/*
 * Checks how the time since the last input becomes an active, idle or unknown state, first in the
 * monitor and then through the adapter that the download loop uses. Fake sources supply the tick
 * of the last input and a lambda supplies the clock, so no test waits or needs a display. Each
 * Update asks the source once and decides from the difference between the two.
 */
#include "app/idle/IdleState.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace Quillmar::App {
namespace {

class FakeIdleSource final : public IdleSource {
public:
    FakeIdleSource(bool answers, std::uint32_t lastInput) : answers_(answers), lastInput_(lastInput) {}
    // Leaves the output alone when it does not answer, as a source without data would.
    bool GetLastInputTick(std::uint32_t, std::uint32_t& lastInput) override {
        if (answers_) lastInput = lastInput_;
        return answers_;
    }

private:
    bool answers_;
    std::uint32_t lastInput_;
};

struct IdleCase {
    const char* name;
    // Wider than the source's 32-bit ticks, so the cases can place the clock beyond the point
    // where ticks wrap.
    std::uint64_t now;  // the monitor's clock
    bool sourceAnswers;
    std::uint32_t lastInput;  // tick of the last input
    bool updated;
    std::int32_t state;
};

class IdleThreshold : public testing::TestWithParam<IdleCase> {};

TEST_P(IdleThreshold, DecidesFromTheTimeSinceInput) {
    const IdleCase& c = GetParam();
    CIdleStateLinux monitor(std::make_unique<FakeIdleSource>(c.sourceAnswers, c.lastInput), [&] { return c.now; });
    ASSERT_TRUE(monitor.Enable());
    ASSERT_TRUE(monitor.Start());

    // A value that is no state, to show that a failed update does not touch the output.
    std::int32_t active = 42;
    EXPECT_EQ(monitor.Update(&active), c.updated);
    EXPECT_EQ(monitor.State(), c.state);
    EXPECT_EQ(active, c.updated ? c.state : 42);
    EXPECT_EQ(monitor.LastSampleTime(), c.updated ? static_cast<std::int64_t>(c.now) : 0);
    // Failed samples are counted too, unlike the sample time, which stays 0.
    EXPECT_EQ(monitor.UpdateCount(), 1);
}

// The limit is 300,000 ms and belongs to idle: 299,000 is active, 300,000 is not. The difference
// is taken in 32 bits, so in WrappedActive the clock's low half 0x1000 minus 0xFFFF0000 gives
// 0x11000, or 69,632 ms, which is active.
INSTANTIATE_TEST_SUITE_P(
    Cases, IdleThreshold,
    testing::Values(IdleCase{"JustInput", 5'000'000, true, 5'000'000, true, CIdleState::kActive},
                    IdleCase{"Input299sAgo", 5'000'000, true, 5'000'000 - 299'000, true, CIdleState::kActive},
                    IdleCase{"Input300sAgo", 5'000'000, true, 5'000'000 - 300'000, true, CIdleState::kIdle},
                    // The tick count wrapped between the input and now.
                    IdleCase{"WrappedActive", 0x1'0000'1000ull, true, 0xFFFF'0000u, true, CIdleState::kActive},
                    IdleCase{"WrappedIdle", 0x1'0000'1000ull, true, 0x1000u - 400'000u, true, CIdleState::kIdle},
                    IdleCase{"SourceFails", 5'000'000, false, 0, false, CIdleState::kUnknown}),
    [](const testing::TestParamInfo<IdleCase>& info) { return info.param.name; });

TEST(IdleState, AFailedSampleAfterAGoodOneLeavesTheStateUnknown) {
    bool answers = true;
    struct Flaky final : IdleSource {
        // Keeps a reference, so the test can change the answer after the monitor has taken
        // ownership of the source.
        explicit Flaky(bool& answers) : answers(answers) {}
        bool GetLastInputTick(std::uint32_t now, std::uint32_t& lastInput) override {
            // Fills in a fresh tick even when failing: the returned flag alone must decide, or the
            // user would look active.
            lastInput = now;
            return answers;
        }
        bool& answers;
    };
    CIdleStateLinux monitor(std::make_unique<Flaky>(answers), [] { return 1000ull; });
    ASSERT_TRUE(monitor.Update());
    EXPECT_EQ(monitor.State(), CIdleState::kActive);
    answers = false;
    EXPECT_FALSE(monitor.Update());
    EXPECT_EQ(monitor.State(), CIdleState::kUnknown);
    EXPECT_EQ(monitor.UpdateCount(), 2);
}

TEST(IdleState, AnswersWithoutLoadCountersAndWithoutBeingStarted) {
    // Input at tick 0 and a clock of 301,000 ms put the user one second past the limit, with
    // neither Enable nor Start called.
    CIdleStateLinux monitor(std::make_unique<FakeIdleSource>(true, 0), [] { return 301'000ull; });
    float busy = 0, own = 0, background = 0;
    std::uint64_t ownBytes = 0, otherBytes = 0;
    EXPECT_FALSE(monitor.GetCpuLoad(busy, own, background));
    EXPECT_FALSE(monitor.GetIoBytes(ownBytes, otherBytes));
    std::int32_t active = -1;
    EXPECT_TRUE(monitor.Update(&active));
    EXPECT_EQ(active, CIdleState::kIdle);
}

TEST(IdleMonitorAdapter, WithoutAnInputSourceEverySampleFails) {
    // No display: the download loop sees failed samples and keeps the user active.
    IdleMonitorAdapter monitor(std::make_unique<CIdleStateLinux>(std::make_unique<NoIdleSource>()));
    ASSERT_TRUE(monitor.Open());
    int state = 7;
    EXPECT_FALSE(monitor.Update(state));
    // The caller's earlier state survives a failed sample.
    EXPECT_EQ(state, 7);
    monitor.Close();
}

TEST(IdleMonitorAdapter, ReportsAnIdleUserAsStateZero) {
    IdleMonitorAdapter monitor(
        std::make_unique<CIdleStateLinux>(std::make_unique<FakeIdleSource>(true, 0), [] { return 600'000ull; }));
    ASSERT_TRUE(monitor.Open());
    int state = 1;
    // 600,000 ms since input at tick 0 is twice the limit.
    ASSERT_TRUE(monitor.Update(state));
    EXPECT_EQ(state, 0);
}

}  // namespace
}  // namespace Quillmar::App
