#include "core/thread/SignalStack.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/thread/Thread.h"

namespace Quillmar::Thread {
namespace {

TEST(SignalStack, EveryThreadWeCreateHasOne) {
    std::atomic<int> seen{-1};
    ThreadHandle thread = Create("alt stack", [&seen] {
        seen.store(SignalStack::IsInstalled() ? 1 : 0);
        return 0;
    });
    ASSERT_TRUE(thread);
    Wait(thread.Get());
    EXPECT_EQ(seen.load(), 1);
}

// A thread keeps a stack it already had and gets back the state it had
// before ours.
TEST(SignalStack, LeavesAThreadAsItFoundIt) {
    std::thread([] {
        const bool before = SignalStack::IsInstalled();
        {
            const SignalStack stack;
            EXPECT_TRUE(SignalStack::IsInstalled());
        }
        EXPECT_EQ(SignalStack::IsInstalled(), before);
    }).join();
}

}  // namespace
}  // namespace Quillmar::Thread
