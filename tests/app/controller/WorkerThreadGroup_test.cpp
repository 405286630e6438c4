#include "app/controller/WorkerThreadGroup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace Quillmar::App {
namespace {

// StopAll with waiting, called right after threads were started, must not
// return while any of them is still inside its body or still holds what its
// body holds, even when a thread had not begun to run yet; the group is
// destroyed at once afterwards, as shutdown does.
TEST(WorkerThreadGroupTest, StopAllWaitsForThreadsJustStarted) {
    constexpr int kRounds = 200;
    constexpr int kThreadsPerRound = 3;
    for (int round = 0; round < kRounds; ++round) {
        auto inside = std::make_shared<std::atomic<int>>(0);
        auto stopped = std::make_shared<std::atomic<bool>>(false);
        auto ranAfterStop = std::make_shared<std::atomic<bool>>(false);
        {
            WorkerThreadGroup group;
            for (int i = 0; i < kThreadsPerRound; ++i) {
                ASSERT_TRUE(group.StartThread(
                    [=] {
                        ++*inside;
                        std::this_thread::yield();
                        if (stopped->load()) ranAfterStop->store(true);
                        --*inside;
                        return 0;
                    },
                    "group test"));
            }
            group.StopAll(true);
            stopped->store(true);
            EXPECT_EQ(inside->load(), 0) << "round " << round;
            EXPECT_EQ(group.RunningCount(), 0);
            EXPECT_EQ(inside.use_count(), 1) << "a thread still holds its body, round " << round;
        }
        ASSERT_FALSE(ranAfterStop->load()) << "a body ran on after StopAll returned, round " << round;
    }
}

TEST(WorkerThreadGroupTest, RefusesThreadsOnceStopped) {
    WorkerThreadGroup group;
    EXPECT_TRUE(group.IsRunning());
    group.StopAll(false);
    EXPECT_FALSE(group.IsRunning());
    bool ran = false;
    EXPECT_FALSE(group.StartThread([&] { return ran = true, 0; }, "late"));
    EXPECT_FALSE(ran);
    EXPECT_EQ(group.RunningCount(), 0);
}

TEST(WorkerThreadGroupTest, HandleGivesTheBodysResult) {
    WorkerThreadGroup group;
    ThreadHandle handle;
    ASSERT_TRUE(group.StartThread([] { return 7; }, "result", &handle));
    ASSERT_TRUE(handle.Wait());
    EXPECT_EQ(handle.ExitCode(), 7);
    group.StopAll(true);
}

TEST(WorkerThreadGroupTest, StopAllWakesSleepingWorkers) {
    WorkerThreadGroup group;
    std::atomic<bool> sleeping{false};
    std::atomic<bool> sawStop{false};
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(group.StartThread(
        [&] {
            sleeping = true;
            sawStop = !group.Sleep(120000);
            return 0;
        },
        "sleeper"));
    while (!sleeping) std::this_thread::yield();
    group.StopAll(true);
    EXPECT_TRUE(sawStop);
    // Woken, not timed out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

}  // namespace
}  // namespace Quillmar::App
