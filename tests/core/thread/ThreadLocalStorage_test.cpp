/*
 * Checks that a thread-local slot creates its value once per thread and destroys it once. Counter
 * goes through GetOrCreate with a pair of callbacks that count creations and deletions in shared
 * atomics. The fixture resets those counts before each test, after clearing what the calling
 * thread still holds.
 */
#include "core/thread/ThreadLocalStorage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/thread/Thread.h"

namespace Quillmar {
namespace {

std::atomic<int> created{0};
std::atomic<int> destroyed{0};

void* MakeCounter(void* argument) {
    ++created;
    // Copies the argument to the heap, because it points to Counter's parameter, which is gone
    // once Counter returns.
    return new int(*static_cast<int*>(argument));
}

void DestroyCounter(void* value) {
    ++destroyed;
    delete static_cast<int*>(value);
}

constinit ThreadLocalSlot counterSlot;

int* Counter(int initial) {
    return static_cast<int*>(ThreadLocalStorage::GetOrCreate(counterSlot, MakeCounter, &initial, DestroyCounter));
}

class ThreadLocalStorageTest : public testing::Test {
protected:
    void SetUp() override {
        // Must come before the counters are zeroed: destroying a value left by an earlier test
        // raises destroyed.
        ThreadLocalStorage::RunExitCallbacks();
        created = 0;
        destroyed = 0;
    }
};

TEST_F(ThreadLocalStorageTest, EachThreadGetsItsOwnValueCreatedOnce) {
    int* mine = Counter(1);
    EXPECT_EQ(Counter(2), mine);
    EXPECT_EQ(*mine, 1);
    int* theirs = nullptr;
    std::thread other([&] { theirs = Counter(5); });
    other.join();
    // Compares addresses without reading through theirs, whose value is destroyed when its thread
    // ends.
    EXPECT_NE(theirs, mine);
    EXPECT_EQ(created.load(), 2);
}

// Values of core threads, of threads the program did not create, and of the
// calling thread at shutdown are all destroyed exactly once.
TEST_F(ThreadLocalStorageTest, DestructorsRunForEveryKindOfThread) {
    Thread::Create("Tls Core", [] {
        Counter(1);
        return 0;
    }).Wait();
    EXPECT_EQ(destroyed.load(), 1);

    std::thread foreign([] { Counter(1); });
    foreign.join();
    EXPECT_EQ(destroyed.load(), 2);

    Counter(1);
    ThreadLocalStorage::Shutdown();
    EXPECT_EQ(destroyed.load(), 3);
    EXPECT_EQ(ThreadLocalStorage::GetValue(counterSlot), nullptr);
    // A second pass finds the slot already empty and must not delete the value again.
    ThreadLocalStorage::RunExitCallbacks();
    EXPECT_EQ(destroyed.load(), 3);
    EXPECT_EQ(created.load(), 3);
}

TEST_F(ThreadLocalStorageTest, SetValueReplacesTheStoredValue) {
    // Has no destructor callback, so pointing it at a stack variable is fine as long as it is
    // cleared before the test returns.
    constinit static ThreadLocalSlot plainSlot;
    int value = 3;
    EXPECT_EQ(ThreadLocalStorage::GetValue(plainSlot), nullptr);
    EXPECT_TRUE(ThreadLocalStorage::SetValue(plainSlot, &value));
    EXPECT_EQ(ThreadLocalStorage::GetValue(plainSlot), &value);
    EXPECT_TRUE(ThreadLocalStorage::SetValue(plainSlot, nullptr));
    EXPECT_EQ(ThreadLocalStorage::GetValue(plainSlot), nullptr);
}

}  // namespace
}  // namespace Quillmar
