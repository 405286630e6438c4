// A write-back killed with SIGKILL at each of its writes, cuts, flushes and
// closes: the next open must find an archive whose tables load and whose
// files all hold either their old or their new content, never a mix.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "archive/kavro/Kavro.h"
#include "archive/kvr/KvrSpecialFiles.h"
#include "archive/kvrpack/KvrPack.h"
#include "core/file/SystemCalls.h"
#include "tests/archive/kavro/support/ArchiveContents.h"
#include "tests/support/TemporaryFolder.h"

namespace Quillmar::Kavro {
namespace {

using File::Posix::RealSystemCalls;
using Kvr::Pack::Bytes;
using Testing::Contents;
using Testing::RandomBytes;

// The child's kill point: the n-th call that changes a file (0: never).
int callsLeft = 0;
// Counted in every run, killed or not. The fork gives the child its own copy, so the parent's
// stays at zero and the total has to travel back through the pipe.
int callsMade = 0;

// With callsLeft at 3, the first two calls take it to 2 and 1 and the third reaches 0 and returns
// true. At 0 the first test fails, nothing is decremented, and the run only counts.
bool AtKillPoint() {
    ++callsMade;
    return callsLeft > 0 && --callsLeft == 0;
}

// SIGKILL cannot be caught, so no destructor or exit handler gets to tidy the archive. The exit
// after it keeps the noreturn promise, and its status would count as neither killed nor succeeded.
[[noreturn]] void Die() {
    ::kill(::getpid(), SIGKILL);
    ::_exit(99);
}

// A write is torn: half of its bytes land before the process dies.
ssize_t TornPwrite(int descriptor, const void* buffer, size_t count, off_t offset) {
    if (AtKillPoint()) {
        // Halving rounds down: of 4097 bytes 2048 land, of a single byte none.
        RealSystemCalls().pwrite(descriptor, buffer, count / 2, offset);
        Die();
    }
    return RealSystemCalls().pwrite(descriptor, buffer, count, offset);
}

ssize_t TornWrite(int descriptor, const void* buffer, size_t count) {
    if (AtKillPoint()) {
        RealSystemCalls().write(descriptor, buffer, count / 2);
        Die();
    }
    return RealSystemCalls().write(descriptor, buffer, count);
}

// Death comes before the cut, so the file keeps its former length.
int KilledFtruncate(int descriptor, off_t length) {
    if (AtKillPoint()) Die();
    return RealSystemCalls().ftruncate(descriptor, length);
}

// Data already written survives the death of a process, so this point tests the order of the
// steps, not the loss of unflushed pages.
int KilledFsync(int descriptor) {
    if (AtKillPoint()) Die();
    return RealSystemCalls().fsync(descriptor);
}

int KilledClose(int descriptor) {
    if (AtKillPoint()) Die();
    return RealSystemCalls().close(descriptor);
}

const Bytes kKept = RandomBytes(9000, 1);
const Bytes kOldReplaced = RandomBytes(6000, 2);
const Bytes kDropped = RandomBytes(5000, 3);
const Bytes kNewReplaced = RandomBytes(7000, 4);
const Bytes kAddedSectors = RandomBytes(30000, 5);
const Bytes kAddedWhole = RandomBytes(5000, 6);

// Both maps are compared whole. A dropped file that still reads back, or an added one that is
// missing, makes a state differ just as wrong bytes do.
const Contents kOld{{"kept", kKept}, {"replaced", kOldReplaced}, {"dropped", kDropped}};
const Contents kNew{
    {"kept", kKept}, {"replaced", kNewReplaced}, {"added-sectors", kAddedSectors}, {"added-whole", kAddedWhole}};

// The close runs before the write's result is looked at, so a failed write does not leave the
// handle open.
bool Store(KvrArchiveHandle archive, const char* name, const Bytes& content, std::uint32_t flags) {
    KvrFileHandle file = 0;
    if (!KFileCreateFile(archive, name, content.size(), flags, file)) return false;
    const bool written = KFileWriteFile(file, content.data(), static_cast<std::uint32_t>(content.size()), nullptr);
    return KFileCloseFile(file) && written;
}

// The child's work: every kind of change, then the write-back at the close.
bool ChangeArchive(const std::string& path) {
    KvrArchiveHandle archive = 0;
    if (!KFileOpenArchive(path.c_str(), 0, kArchiveWrite, archive)) return false;
    const std::uint32_t sectors = Kvr::kFlagExists | Kvr::kFlagCompressed;
    // The chain stops at the first failure, but the archive is closed either way and the failure
    // still reaches the exit status.
    const bool changed = Store(archive, "added-sectors", kAddedSectors, sectors | Kvr::kFlagEnciphered) &&
                         Store(archive, "added-whole", kAddedWhole, Kvr::kFlagExists) &&
                         Store(archive, "replaced", kNewReplaced, sectors | kCreateReplace) &&
                         KFilePurgeFile(archive, "dropped", 0) == 1;
    return KFileCloseArchive(archive) && changed;
}

struct ChildResult {
    bool killed = false;
    bool succeeded = false;
    int calls = 0;
};

// The system calls are replaced only in the forked child, so the parent's own file work is never
// counted or killed.
ChildResult RunChild(const std::string& path, int killAt) {
    int channel[2];
    if (::pipe(channel) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(channel[0]);
        File::Posix::SystemCalls calls = RealSystemCalls();
        calls.pwrite = TornPwrite;
        calls.write = TornWrite;
        calls.ftruncate = KilledFtruncate;
        calls.fsync = KilledFsync;
        calls.close = KilledClose;
        // Set before the replacements go in, so the first intercepted call already counts against
        // it.
        callsLeft = killAt;
        File::Posix::ReplaceSystemCalls(&calls);
        const bool ok = ChangeArchive(path);
        File::Posix::ReplaceSystemCalls(nullptr);
        const int made = callsMade;
        const bool sent = ::write(channel[1], &made, sizeof made) == sizeof made;
        ::_exit(ok && sent ? 0 : 1);
    }
    ::close(channel[1]);
    ChildResult result;
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid) {
        result.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        result.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        // A killed child sends nothing. Since the parent has closed its own writing end, the read
        // then meets end of file instead of blocking, and calls stays 0.
        if (::read(channel[0], &result.calls, sizeof result.calls) != sizeof result.calls) result.calls = 0;
    }
    ::close(channel[0]);
    return result;
}

TEST(WriteBackCrash, EveryKillPointLeavesTheOldOrTheNewArchive) {
    Testing::TemporaryFolder folder{"quillmar-kavro-crash"};
    const std::string path = (folder / "archive.kvr").string();
    Kvr::Pack::ArchiveSpec spec;
    spec.rawChunkSize = 4096;
    spec.compressTables = true;
    spec.attributeFlags = Kvr::kAttributeCrc32 | Kvr::kAttributeMD5;
    spec.files = {{"kept", kKept}, {"replaced", kOldReplaced}, {"dropped", kDropped}};
    const Kvr::Pack::Image image = Kvr::Pack::Build(spec);
    std::vector<std::string> names{"kept", "replaced", "dropped", "added-sectors", "added-whole"};

    ASSERT_TRUE(image.WriteFile(path));
    // A run without a kill measures how many points there are; the loop then dies once at each.
    const ChildResult whole = RunChild(path, 0);
    ASSERT_TRUE(whole.succeeded);
    ASSERT_GT(whole.calls, 10);

    int oldSeen = 0, newSeen = 0;
    for (int point = 1; point <= whole.calls; ++point) {
        SCOPED_TRACE("killed at call " + std::to_string(point) + " of " + std::to_string(whole.calls));
        // A backup left beside the fresh image could be taken for its own by the next open.
        std::filesystem::remove(path + ".writeCacheBackup");
        ASSERT_TRUE(image.WriteFile(path));
        // Fails if the child ends before reaching the point, so every round must make at least as
        // many calls as the first run.
        ASSERT_TRUE(RunChild(path, point).killed);

        KvrArchiveHandle archive = 0;
        ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, kArchiveLoadTables, archive));
        EXPECT_FALSE(std::filesystem::exists(path + ".writeCacheBackup"));
        // The names cover both states. Those that do not open are left out, so the old archive
        // yields three entries and the new one four.
        const Contents contents = Testing::ReadContents(archive, names);
        KFileCloseArchive(archive);
        if (contents == kOld)
            ++oldSeen;
        else if (contents == kNew)
            ++newSeen;
        else
            ADD_FAILURE() << "the archive holds neither the old nor the new files (" << contents.size() << " read)";
    }
    // Kills before the commit find the old archive, the ones after it the new.
    EXPECT_GT(oldSeen, 0);
    // Without both checks the loop would also pass if every kill fell on the same side of the
    // commit.
    EXPECT_GT(newSeen, 0);
}

}  // namespace
}  // namespace Quillmar::Kavro
