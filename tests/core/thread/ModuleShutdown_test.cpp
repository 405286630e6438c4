// What the thread modules do when the process exits.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/thread/ThreadLocalStorage.h"
#include "core/thread/ThreadPool.h"

namespace Quillmar {
namespace {

constinit ThreadLocalSlot exitSlot;

void ReportDestroyed(void*) { std::fputs("main value destroyed\n", stderr); }

void* MakeMarker(void*) {
    static int marker;
    return &marker;
}

// At exit the main thread's values are destroyed, and the default pool lets
// its running job finish before the process ends.
TEST(ModuleShutdownTest, ExitDestroysMainThreadValuesAndFinishesDefaultPoolJobs) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ThreadLocalStorage::GetOrCreate(exitSlot, MakeMarker, nullptr, ReportDestroyed);
            Thread::RunOnDefaultPool([] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                std::fputs("job finished\n", stderr);
                return 0;
            });
            std::exit(0);
        },
        testing::ExitedWithCode(0), "main value destroyed\n(.|\n)*job finished\n");
}

}  // namespace
}  // namespace Quillmar
