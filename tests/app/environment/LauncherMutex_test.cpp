/*
 * Checks how a mutex name is built from a program folder and a base name, and that such a mutex
 * excludes other holders within one process and across two. The lock files live in a temporary
 * folder, so a running launcher cannot disturb the result.
 */
#include "app/environment/LauncherMutex.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/TemporaryFolder.h"

namespace Quillmar::App {
namespace {

TEST(BuildInstanceMutexName, FolderAndBaseUpperCasedWithSeparatorsAsDollars) {
    EXPECT_EQ(BuildInstanceMutexName("/opt/Games/vyr/", "Background Downloader"),
              "Global\\$OPT$GAMES$VYR$BACKGROUND DOWNLOADER (Global)");
    EXPECT_EQ(BuildInstanceMutexName("/home/pat/Vyr 2/", "Vyr Launcher"),
              "Global\\$HOME$PAT$VYR 2$VYR LAUNCHER (Global)");
    // Without the global form both the prefix and the suffix go. Backslashes become dollars like
    // slashes do, while the colon stays.
    EXPECT_EQ(BuildInstanceMutexName("C:\\Vyr\\", "Vyr Launcher", false), "C:$VYR$VYR LAUNCHER");
}

TEST(BuildInstanceMutexName, OwnMutexesNameTheProgramFolder) {
    EXPECT_NE(GetBackgroundMutexName(), GetLauncherMutexName());
    EXPECT_TRUE(GetLauncherMutexName().ends_with("$VYR LAUNCHER (Global)"));
    EXPECT_TRUE(GetBackgroundMutexName().starts_with("Global\\$"));
}

TEST(NamedMutex, HeldWhileTheHolderKeepsIt) {
    Testing::TemporaryFolder folder;
    const std::string name = BuildInstanceMutexName("/opt/vyr/", "Background Downloader");
    EXPECT_FALSE(IsNamedMutexHeld(name, folder.Path()));
    {
        auto lock = HoldNamedMutex(name, folder.Path());
        ASSERT_TRUE(lock);
        // Even the process that holds the mutex cannot take it a second time.
        EXPECT_FALSE(HoldNamedMutex(name, folder.Path()));
        EXPECT_FALSE(IsNamedMutexHeld(BuildInstanceMutexName("/opt/vyr/", "Vyr Launcher"), folder.Path()));
    }
    EXPECT_FALSE(IsNamedMutexHeld(name, folder.Path()));
    EXPECT_TRUE(HoldNamedMutex(name, folder.Path()));
}

TEST(NamedMutex, ASecondProcessHoldingTheBackgroundLockBlocks) {
    Testing::TemporaryFolder folder;
    const std::string name = BuildInstanceMutexName("/opt/vyr/", "Background Downloader");
    // Both pipes must exist before the fork: one reports that the child has tried the mutex, the
    // other tells it to end.
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        // The other process: takes the mutex, says so, keeps it until told to end.
        ::close(ready[0]);
        ::close(release[1]);
        auto lock = HoldNamedMutex(name, folder.Path());
        const char held = lock ? '1' : '0';
        (void)!::write(ready[1], &held, 1);
        char ignored;
        (void)!::read(release[0], &ignored, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char held = 0;
    // Blocks until the child has reported, so the checks below cannot run too early.
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(held, '1');
    EXPECT_TRUE(IsNamedMutexHeld(name, folder.Path()));
    EXPECT_FALSE(HoldNamedMutex(name, folder.Path()));

    ::close(release[1]);
    int status = 0;
    // Closing the pipe ends the child's read. It leaves through _exit, which runs no destructors,
    // so the mutex comes free by the process ending; waiting for that first keeps the last check
    // from racing it.
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    EXPECT_FALSE(IsNamedMutexHeld(name, folder.Path()));
}

}  // namespace
}  // namespace Quillmar::App
