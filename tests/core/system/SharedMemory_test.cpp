#include "core/system/SharedMemory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace Quillmar {
namespace {

using OpenResult = SharedMemory::OpenResult;

std::string ObjectName(std::string_view path, std::uint32_t size) {
    char name[SharedMemory::kObjectNameSize];
    EXPECT_TRUE(SharedMemory::MakeObjectName(path, size, name));
    return name;
}

TEST(SharedMemoryName, MakeObjectName) {
    struct Case {
        const char* path;
        std::uint32_t size;
        const char* expected;
    };
    // MD5 of the path with '\' separators followed by the size.
    const Case cases[] = {
        {"C:\\Games\\X.DAT", 4096, "8725CA4C0835D0F7885D9C1BA19F16C2"},
        {"C:/Games/X.DAT", 4096, "8725CA4C0835D0F7885D9C1BA19F16C2"},
        {"C:/Games\\X.DAT", 4096, "8725CA4C0835D0F7885D9C1BA19F16C2"},
        {"C:/Games/X.DAT", 8192, "80A551E9C70DEF51471C9BB8D91D5DD0"},
    };
    for (const Case& c : cases) EXPECT_EQ(ObjectName(c.path, c.size), c.expected) << c.path << " " << c.size;
}

TEST(SharedMemoryName, DistinctFilesGetDistinctNames) {
    // Case matters on this system, and long paths count in full.
    EXPECT_NE(ObjectName("/games/X.DAT", 4096), ObjectName("/games/x.dat", 4096));
    std::string longPath(300, 'a');
    EXPECT_NE(ObjectName(longPath + "/one", 4096), ObjectName(longPath + "/two", 4096));
}

// Each test uses its own path, so tests running side by side never meet.
std::string UniquePath(const char* what) {
    return "/data/" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "." +
           std::to_string(getpid()) + "/" + what + ".dat";
}

bool ObjectExists(std::string_view path, std::uint32_t size) {
    int handle = shm_open(("/" + ObjectName(path, size)).c_str(), O_RDONLY, 0);
    if (handle < 0) return false;
    close(handle);
    return true;
}

bool AllZero(const SharedMemory& memory) {
    auto bytes = memory.Bytes();
    return std::all_of(bytes.begin(), bytes.end(), [](std::byte b) { return b == std::byte{0}; });
}

constexpr std::uint32_t kSize = 4096;

TEST(SharedMemory, TwoRecordsShareOneObjectUntilTheLastClose) {
    const std::string path = UniquePath("store");
    std::unique_ptr<SharedMemory> first, second;
    ASSERT_EQ(SharedMemory::Open(path, kSize, first), OpenResult::Created);
    ASSERT_EQ(SharedMemory::Open(path, kSize, second), OpenResult::OpenedExisting);
    EXPECT_EQ(first->Path(), path);
    EXPECT_EQ(second->Size(), kSize);
    EXPECT_TRUE(AllZero(*first));

    std::memcpy(first->View(), "shared", 6);
    EXPECT_EQ(std::memcmp(second->View(), "shared", 6), 0);

    SharedMemory::Close(first);
    EXPECT_EQ(first, nullptr);
    EXPECT_TRUE(ObjectExists(path, kSize));
    SharedMemory::Close(second);
    EXPECT_FALSE(ObjectExists(path, kSize));

    ASSERT_EQ(SharedMemory::Open(path, kSize, first), OpenResult::Created);
    EXPECT_TRUE(AllZero(*first));
}

TEST(SharedMemory, SizeIsPartOfTheName) {
    const std::string path = UniquePath("store");
    std::unique_ptr<SharedMemory> small, large;
    ASSERT_EQ(SharedMemory::Open(path, kSize, small), OpenResult::Created);
    ASSERT_EQ(SharedMemory::Open(path, 2 * kSize, large), OpenResult::Created);
    EXPECT_EQ(large->Bytes().size(), 2 * kSize);
}

TEST(SharedMemory, InvalidRequestsFailAndLeaveNoRecord) {
    std::unique_ptr<SharedMemory> memory;
    ASSERT_EQ(SharedMemory::Open(UniquePath("held"), kSize, memory), OpenResult::Created);
    EXPECT_EQ(SharedMemory::Open("", kSize, memory), OpenResult::Failed);
    EXPECT_EQ(memory, nullptr);
    EXPECT_EQ(SharedMemory::Open(UniquePath("empty"), 0, memory), OpenResult::Failed);
    EXPECT_EQ(memory, nullptr);
}

// A leftover object of ours with no live user (here made by hand, with the
// wrong size and contents) is emptied and reported as created.
TEST(SharedMemory, LeftoverObjectWithoutUsersIsRecycled) {
    const std::string path = UniquePath("store");
    int handle = shm_open(("/" + ObjectName(path, kSize)).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(handle, 0);
    ASSERT_EQ(ftruncate(handle, 10), 0);
    ASSERT_EQ(write(handle, "0123456789", 10), 10);
    close(handle);

    std::unique_ptr<SharedMemory> memory;
    ASSERT_EQ(SharedMemory::Open(path, kSize, memory), OpenResult::Created);
    EXPECT_EQ(memory->Bytes().size(), kSize);
    EXPECT_TRUE(AllZero(*memory));
    SharedMemory::Close(memory);
    EXPECT_FALSE(ObjectExists(path, kSize));
}

TEST(SharedMemory, ObjectOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "making an object owned by another user needs root";
    const std::string path = UniquePath("store");
    const std::string name = "/" + ObjectName(path, kSize);
    int handle = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    ASSERT_GE(handle, 0);
    ASSERT_EQ(ftruncate(handle, kSize), 0);
    ASSERT_EQ(fchown(handle, 65534, 65534), 0);
    close(handle);

    std::unique_ptr<SharedMemory> memory;
    EXPECT_EQ(SharedMemory::Open(path, kSize, memory), OpenResult::Failed);
    EXPECT_EQ(memory, nullptr);
    EXPECT_TRUE(ObjectExists(path, kSize));  // not ours to remove
    shm_unlink(name.c_str());
}

// A child process that opens the object, writes its open result and then a
// byte on the pipe, and waits to be ended. alarm() bounds it if the test
// itself fails to end it.
struct Holder {
    pid_t pid = -1;
    int pipe = -1;
};

Holder StartHolder(const std::string& path, char mark) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        alarm(30);
        close(fds[0]);
        std::unique_ptr<SharedMemory> memory;
        char result = static_cast<char>(SharedMemory::Open(path, kSize, memory));
        if (memory) std::memset(memory->View(), mark, kSize);
        [[maybe_unused]] ssize_t written = write(fds[1], &result, 1);
        pause();
        _exit(0);
    }
    close(fds[1]);
    return {pid, fds[0]};
}

// The holder's open result, or -1 when it said nothing within ten seconds.
int HolderResult(const Holder& holder) {
    pollfd ready{holder.pipe, POLLIN, 0};
    char result = 0;
    if (poll(&ready, 1, 10000) != 1 || read(holder.pipe, &result, 1) != 1) return -1;
    return result;
}

void KillHolder(Holder& holder) {
    kill(holder.pid, SIGKILL);
    waitpid(holder.pid, nullptr, 0);
    close(holder.pipe);
}

TEST(SharedMemory, TwoProcessesSeeTheSameBytes) {
    const std::string path = UniquePath("store");
    std::unique_ptr<SharedMemory> memory;
    ASSERT_EQ(SharedMemory::Open(path, kSize, memory), OpenResult::Created);

    Holder holder = StartHolder(path, 'x');
    ASSERT_GT(holder.pid, 0);
    EXPECT_EQ(HolderResult(holder), static_cast<int>(OpenResult::OpenedExisting));
    const auto bytes = memory->Bytes();
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](std::byte b) { return b == std::byte{'x'}; }));
    KillHolder(holder);
}

// The kernel drops a killed user's claim, so the object never outlives its
// last live user and a leftover is never served as it stands.
TEST(SharedMemory, KilledUserLeavesNothingStale) {
    struct Case {
        const char* name;
        bool openedBeforeKill;  // this process holds the object while the other is killed
    };
    const Case cases[] = {{"alone", false}, {"together", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = UniquePath(c.name);
        std::unique_ptr<SharedMemory> memory;
        if (c.openedBeforeKill) {
            ASSERT_EQ(SharedMemory::Open(path, kSize, memory), OpenResult::Created);
        }

        Holder holder = StartHolder(path, 'k');
        ASSERT_GT(holder.pid, 0);
        EXPECT_EQ(HolderResult(holder),
                  static_cast<int>(c.openedBeforeKill ? OpenResult::OpenedExisting : OpenResult::Created));
        KillHolder(holder);

        if (!c.openedBeforeKill) {
            EXPECT_TRUE(ObjectExists(path, kSize));  // left by the killed run
            ASSERT_EQ(SharedMemory::Open(path, kSize, memory), OpenResult::Created);
            EXPECT_TRUE(AllZero(*memory));
        }
        SharedMemory::Close(memory);
        EXPECT_FALSE(ObjectExists(path, kSize));
    }
}

// Processes that open and close at the same time, so that openers meet last
// closers removing the object under them: every Open succeeds, and nothing
// is left once all have closed.
TEST(SharedMemory, ConcurrentOpenersAndClosersAgree) {
    constexpr int kProcesses = 4;
    constexpr int kRounds = 300;
    const std::string path = UniquePath("store");
    pid_t children[kProcesses];
    for (pid_t& child : children) {
        child = fork();
        if (child == 0) {
            alarm(30);
            int failures = 0;
            for (int round = 0; round < kRounds; ++round) {
                std::unique_ptr<SharedMemory> memory;
                if (SharedMemory::Open(path, kSize, memory) == OpenResult::Failed) ++failures;
            }
            _exit(failures == 0 ? 0 : 1);
        }
        ASSERT_GT(child, 0);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_FALSE(ObjectExists(path, kSize));
}

}  // namespace
}  // namespace Quillmar
