/*
 * Tests threads from creation to the release of their records, along with names, stack size,
 * affinity and priority. A running thread and its creator each hold a reference to the shared
 * ThreadRecord, so the record can outlive either side. Tests hold a thread at an event while they
 * inspect or change it, then signal the event and wait before reading what it wrote. Where a
 * setting is meant to reach the system, the thread reads it back from Linux itself rather than
 * from the record.
 */
#include "core/thread/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include "core/thread/Sync.h"
#include "core/thread/System.h"

namespace Quillmar {
namespace {

using namespace std::chrono_literals;

// The kernel ends comm with a newline, which getline strips. If the thread is already gone the
// name comes back empty.
std::string ReadComm(const std::filesystem::path& taskFolder) {
    std::ifstream file(taskFolder / "comm");
    std::string name;
    std::getline(file, name);
    return name;
}

std::vector<std::string> AllThreadNames() {
    std::vector<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        names.push_back(ReadComm(task.path()));
    return names;
}

// Avoids assuming processor 0, which the process may not be allowed to use.
int FirstAllowedProcessor() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) return cpu;
    return 0;
}

TEST(ThreadTest, RunsTheFunctionAndKeepsItsExitCode) {
    ThreadHandle thread = Thread::Create("Exit Code", [] { return 42; });
    ASSERT_TRUE(thread);
    EXPECT_TRUE(thread.Wait());
    EXPECT_EQ(thread.ExitCode(), 42);
    EXPECT_FALSE(thread.IsActive());
    EXPECT_TRUE(thread.Wait());  // waiting again returns at once
}

TEST(ThreadTest, EntryFormStoresTheRecordAndPassesTheArgument) {
    int value = 0;
    ThreadRecord* record = nullptr;
    auto entry = [](void* argument) {
        *static_cast<int*>(argument) = 7;
        return 3;
    };
    ASSERT_TRUE(Thread::Create(entry, &value, &record, "Entry Form"));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->name, "Entry Form");
    EXPECT_TRUE(Thread::Wait(record));
    EXPECT_EQ(value, 7);
    // Read before Release, which gives up the creator's reference and with it the right to touch
    // the record.
    EXPECT_EQ(record->exitCode.load(), 3);
    Thread::Release(record);
}

// The full name stays in the record; the OS sees its first 15 bytes, cut
// before a multi-byte character rather than through it.
TEST(ThreadTest, NamesAreVisibleToTheOperatingSystem) {
    struct Case {
        std::string name;
        std::string osName;
    };
    // In the last case the two-byte character fills bytes 15 and 16. Cutting at 15 would keep half
    // of it, so the name ends after 14 bytes.
    const Case cases[] = {
        {"Short", "Short"},
        {"Quillmar Thread Pool Worker", "Quillmar Thread"},
        {"Fourteen bytes\xC3\xA9 rest", "Fourteen bytes"},
    };
    for (const Case& c : cases) {
        // Keeps the thread alive while its name is looked up, since its entry under /proc
        // disappears when it ends.
        Sync::Event release(Sync::Event::Mode::ManualReset);
        std::string ownName;
        ThreadHandle thread = Thread::Create(c.name, [&] {
            ownName = ReadComm("/proc/self/task/" + std::to_string(gettid()));
            release.Wait();
            return 0;
        });
        ASSERT_TRUE(thread);
        EXPECT_EQ(thread.Get()->name, c.name);
        // Read right after Create returns, so the system must know the name by then and not at
        // some later point in the thread's run.
        const std::vector<std::string> names = AllThreadNames();
        EXPECT_NE(std::find(names.begin(), names.end(), c.osName), names.end()) << c.name;
        release.Set();
        thread.Wait();
        EXPECT_EQ(ownName, c.osName);
    }
}

TEST(ThreadTest, SuspendedThreadWaitsUntilResumed) {
    std::atomic<bool> ran{false};
    ThreadHandle thread = Thread::Create(
        "Suspended",
        [&] {
            ran = true;
            return 0;
        },
        Thread::kStartSuspended);
    ASSERT_TRUE(thread);
    // The record already exists in the created state although the function has not been entered.
    EXPECT_EQ(thread.Get()->state.load(), kThreadCreated);
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(ran);
    thread.Resume();
    thread.Wait();
    EXPECT_TRUE(ran);
}

TEST(ThreadTest, WaitAfterTheHandleIsClosedStillWaitsForTheEnd) {
    Sync::Event release;
    std::atomic<bool> ended{false};
    ThreadHandle thread = Thread::Create("Closed Handle", [&] {
        release.Wait();
        ended = true;
        return 0;
    });
    ASSERT_TRUE(thread);
    // Closes through the record and leaves the ThreadHandle as it is, so thread.Get() can still be
    // waited on below.
    Thread::CloseHandle(thread.Get());
    std::atomic<bool> waited{false};
    std::thread waiter([&] {
        Thread::Wait(thread.Get());
        waited = true;
    });
    // Time for a Wait that wrongly returns at once on a closed handle to set the flag.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(waited);
    release.Set();
    waiter.join();
    EXPECT_TRUE(ended);
}

TEST(ThreadTest, RecordReleasedByTheCreatorLivesUntilTheThreadEnds) {
    Sync::Event release;
    const std::size_t before = Thread::LiveRecordCount();
    ThreadHandle thread = Thread::Create("Outlives Creator", [&] {
        release.Wait();
        return 0;
    });
    ASSERT_TRUE(thread);
    ThreadRecord* record = thread.Get();
    EXPECT_EQ(Thread::LiveRecordCount(), before + 1);
    thread.Reset();
    // Reading through the raw pointer is valid here because the thread is blocked on release and
    // holds its reference. After the Set below the record may vanish at any moment.
    EXPECT_EQ(record->references.load(), 1);  // the thread's own, so still alive
    EXPECT_EQ(Thread::LiveRecordCount(), before + 1);
    release.Set();
    // There is no handle left to wait on, so the count is polled, for about a second at most.
    for (int i = 0; i < 500 && Thread::LiveRecordCount() != before; ++i) std::this_thread::sleep_for(2ms);
    EXPECT_EQ(Thread::LiveRecordCount(), before);
}

TEST(ThreadTest, CurrentRecordIsTheThreadsOwn) {
    ThreadRecord* seen = nullptr;
    ThreadHandle thread = Thread::Create("Current Record", [&] {
        seen = Thread::GetCurrentRecordOwner();
        return 0;
    });
    thread.Wait();
    EXPECT_EQ(seen, thread.Get());
    ASSERT_NE(Thread::GetCurrentRecordOwner(), nullptr);  // the main thread's
    // On Linux the main thread's id equals the process id.
    EXPECT_EQ(Thread::GetCurrentRecordOwner()->threadId.load(), getpid());
}

TEST(ThreadTest, ThreadWaitingForItselfIsRefused) {
    bool result = true;
    ThreadHandle thread = Thread::Create("Self Wait", [&] {
        // Waiting for its own end would block forever, so the call has to return false. The result
        // starts as true to make that visible.
        result = Thread::Wait(Thread::GetCurrentRecordOwner());
        return 0;
    });
    thread.Wait();
    EXPECT_FALSE(result);
    EXPECT_FALSE(Thread::Wait(nullptr));
}

TEST(ThreadTest, RequestedStackSizeIsApplied) {
    // 4 << 20 is 4 MiB, or 4194304 bytes.
    constexpr std::size_t kStack = 4 << 20;
    std::size_t seen = 0;
    ThreadHandle thread = Thread::Create(
        "Stack Size",
        [&] {
            pthread_attr_t attributes;
            pthread_getattr_np(pthread_self(), &attributes);
            pthread_attr_getstacksize(&attributes, &seen);
            pthread_attr_destroy(&attributes);
            return 0;
        },
        0, kStack);
    ASSERT_TRUE(thread);
    thread.Wait();
    // At least, not exactly, since the system may round the size up.
    EXPECT_GE(seen, kStack);

    ThreadHandle tiny = Thread::Create(
        "Tiny Stack", [] { return 1; }, 0, 1);
    ASSERT_TRUE(tiny);  // raised to the system minimum
    tiny.Wait();
    EXPECT_EQ(tiny.ExitCode(), 1);
}

TEST(ThreadTest, FailedStartLeavesNoRecordBehind) {
    // 2^46 bytes is 64 TiB, more than the system can map for a stack, so the thread cannot start.
    constexpr std::size_t kImpossibleStack = std::size_t{1} << 46;
    const std::size_t before = Thread::LiveRecordCount();
    EXPECT_FALSE(Thread::Create(
        "No Stack", [] { return 0; }, 0, kImpossibleStack));
    // A non-null marker, which shows that the failed call itself sets the output to null.
    ThreadRecord* out = reinterpret_cast<ThreadRecord*>(1);
    EXPECT_FALSE(Thread::Create([](void*) { return 0; }, nullptr, &out, "No Stack", 0, kImpossibleStack));
    EXPECT_EQ(out, nullptr);
    // Both failed forms must have freed the record they prepared, or the count would have grown.
    EXPECT_EQ(Thread::LiveRecordCount(), before);
}

TEST(ThreadTest, AffinityPinsTheThreadAndRefusesInvalidSettings) {
    const int cpu = FirstAllowedProcessor();
    Sync::Event pinned;
    int ranOn = -1;
    ThreadHandle thread = Thread::Create("Pinned", [&] {
        pinned.Wait();
        ranOn = sched_getcpu();
        return 0;
    });
    // Set from outside while the thread waits at the event, so the affinity is in force before it
    // asks which processor it is on.
    ASSERT_TRUE(Thread::SetAffinity(thread.Get(), {kAffinityOneProcessor, cpu}));
    EXPECT_EQ(thread.Get()->affinity, (AffinitySetting{kAffinityOneProcessor, cpu}));
    pinned.Set();
    thread.Wait();
    EXPECT_EQ(ranOn, cpu);

    ThreadRecord* self = Thread::GetCurrentRecordOwner();
    const std::int32_t count = System::GetLogicalProcessorCount();
    // Processor numbers run from 0 to count - 1: with 8 processors, -1 and 8 are both refused. The
    // last entry has an unknown mode.
    for (AffinitySetting invalid : {AffinitySetting{kAffinityOneProcessor, -1},
                                    AffinitySetting{kAffinityOneProcessor, count}, AffinitySetting{7, 0}})
        EXPECT_FALSE(Thread::SetAffinity(self, invalid));
    EXPECT_TRUE(Thread::SetAffinity(self, {kAffinityAllProcessors, 0}));
}

TEST(ThreadTest, PriorityOutsideTheRangeIsRefusedAndLoweringIsApplied) {
    Sync::Event release;
    int niceSeen = 0;
    ThreadHandle thread = Thread::Create("Priority", [&] {
        release.Wait();
        niceSeen = getpriority(PRIO_PROCESS, 0);
        return 0;
    });
    EXPECT_FALSE(Thread::SetPriority(thread.Get(), -1));
    EXPECT_FALSE(Thread::SetPriority(thread.Get(), 7));
    // Has to come before the Set, because the thread reads its nice value as soon as it is
    // released.
    EXPECT_TRUE(Thread::SetPriority(thread.Get(), 1));
    EXPECT_EQ(thread.Get()->priority, 1);
    release.Set();
    thread.Wait();
    // A positive nice value means lower priority, which an ordinary user may choose, so this needs
    // no privileges.
    EXPECT_GT(niceSeen, 0);
}

TEST(SystemTest, ProcessorCountsAreSane) {
    EXPECT_GE(System::GetProcessorCount(), 1);
    // A physical processor can offer several logical ones, so the two counts may differ in this
    // direction.
    EXPECT_GE(System::GetLogicalProcessorCount(), System::GetProcessorCount());
    EXPECT_EQ(Process::GetId(), getpid());
}

}  // namespace
}  // namespace Quillmar
