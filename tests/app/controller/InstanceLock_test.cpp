#include "app/controller/InstanceLock.h"

#include "tests/app/controller/support/ControllerFakes.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace Quillmar::App::Testing {
namespace {

TEST(InstanceLockTest, InstanceNames)
{
    std::string working = std::filesystem::current_path().string();
    for (char& c : working) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    struct Case {
        std::string directory;
        std::string name;
        std::string expected;
    };
    const Case cases[] = {
        {"/games/downloads", "Alpha", "/GAMES/DOWNLOADS/ALPHA"},
        {"/games/downloads", "", "/GAMES/DOWNLOADS"},
        {"/games", "Back\\slash", "/GAMES/BACK$SLASH"},
        {"/games", "Ünïcode", "/GAMES/ÜNïCODE"},  // only ASCII letters change case
        {"", "beta", working + "/BETA"},
    };
    for (const Case& c : cases) EXPECT_EQ(InstanceName(c.directory, c.name), c.expected) << c.name;
}

TEST(InstanceLockTest, LockFileStaysInItsFolderWhateverTheName)
{
    for (const char* name : {"/X/../../etc/passwd", "A/B", "", "\n"}) {
        const std::filesystem::path file = InstanceLockFile("/run/locks", name);
        EXPECT_EQ(file.parent_path(), "/run/locks") << name;
        EXPECT_EQ(file.filename().string().size(), std::string("quillmar-instance-.lock").size() + 32) << name;
    }
    EXPECT_NE(InstanceLockFile("/l", "/A/B"), InstanceLockFile("/l", "/A/C"));
}

TEST(InstanceLockTest, HeldUntilReleased)
{
    TemporaryFolder folder;
    std::optional<InstanceLock> first, second;
    std::string error;
    EXPECT_EQ(InstanceLock::TryAcquire("/D/NAME", folder.Path(), first, error), InstanceLock::Result::Acquired);
    EXPECT_EQ(InstanceLock::TryAcquire("/D/NAME", folder.Path(), second, error), InstanceLock::Result::InUse);
    EXPECT_FALSE(second);
    EXPECT_EQ(InstanceLock::TryAcquire("/D/OTHER", folder.Path(), second, error), InstanceLock::Result::Acquired);
    first.reset();
    EXPECT_EQ(InstanceLock::TryAcquire("/D/NAME", folder.Path(), first, error), InstanceLock::Result::Acquired);
}

TEST(InstanceLockTest, FailsWithoutAUsableFolder)
{
    TemporaryFolder folder;
    std::optional<InstanceLock> lock;
    std::string error;
    EXPECT_EQ(InstanceLock::TryAcquire("/D/NAME", folder / "missing", lock, error), InstanceLock::Result::Failed);
    EXPECT_FALSE(lock);
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
}

}  // namespace
}  // namespace Quillmar::App::Testing
