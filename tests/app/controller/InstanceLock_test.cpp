/*
 * Checks how a destination and a name are turned into one instance name, how that name becomes a
 * lock file, and how the lock is taken and released. The first two steps are plain functions whose
 * results are compared directly. The lock itself is an object placed in an optional: it holds the
 * name while it exists, and destroying it frees the name for the next caller.
 */
#include "app/controller/InstanceLock.h"

#include "tests/app/controller/support/ControllerFakes.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace Quillmar::App::Testing {
namespace {

TEST(InstanceLockTest, EverySpellingOfOneDestinationIsOneInstance) {
    TemporaryFolder folder;
    // The temporary folder itself may lie behind a link.
    const std::string real = std::filesystem::canonical(folder.Path()).string();
    std::filesystem::create_directories(folder / "games" / "dest");
    // A second way to reach the same folder. Comparing paths as text would take it for another
    // instance.
    std::filesystem::create_directory_symlink(folder / "games" / "dest", folder / "link");
    const std::string root = folder.Text();
    const std::string working = std::filesystem::canonical(std::filesystem::current_path()).string();
    struct Case {
        std::string directory;
        std::string name;
        std::string expected;
    };
    // The directory is resolved first: links followed, dots and doubled slashes removed. The name
    // is then appended as it stands, so its case and even a backslash survive. A directory that
    // does not exist is no error: "/missing/./x/" still loses its dot and its last slash.
    const Case cases[] = {
        {root + "/games/dest", "Alpha", real + "/games/dest/Alpha"},
        {root + "/games/dest/", "Alpha", real + "/games/dest/Alpha"},
        {root + "/games//dest/.", "Alpha", real + "/games/dest/Alpha"},
        {root + "/games/other/../dest", "Alpha", real + "/games/dest/Alpha"},
        {root + "/link", "Alpha", real + "/games/dest/Alpha"},
        {root + "/link/", "", real + "/games/dest"},
        // Letter case is kept: these are other folders and other names.
        {root + "/games/DEST", "Alpha", real + "/games/DEST/Alpha"},
        {root + "/games/dest", "alpha", real + "/games/dest/alpha"},
        {root + "/games/dest", "Back\\slash", real + "/games/dest/Back\\slash"},
        {root + "/missing/./x/", "Beta", real + "/missing/x/Beta"},
        {"", "beta", working + "/beta"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(InstanceName(c.directory, c.name), c.expected) << c.directory << " " << c.name;
}

TEST(InstanceLockTest, LockFileStaysInItsFolderWhateverTheName) {
    // Names with slashes, parent steps or a line break, each of which would harm a path if copied
    // into it.
    for (const char* name : {"/X/../../etc/passwd", "A/B", "", "\n"}) {
        const std::filesystem::path file = InstanceLockFile("/run/locks", name);
        EXPECT_EQ(file.parent_path(), "/run/locks") << name;
        // The name adds exactly 32 characters to the fixed text, however long it is, so a long
        // destination cannot exceed the limit for file names.
        EXPECT_EQ(file.filename().string().size(), std::string("quillmar-instance-.lock").size() + 32) << name;
    }
    EXPECT_NE(InstanceLockFile("/l", "/A/B"), InstanceLockFile("/l", "/A/C"));
}

TEST(InstanceLockTest, HeldUntilReleased) {
    TemporaryFolder folder;
    std::optional<InstanceLock> first, second;
    std::string error;
    EXPECT_EQ(InstanceLock::TryAcquire("/D/NAME", folder.Path(), first, error), InstanceLock::Result::Acquired);
    // The second attempt comes from the same process and must still fail. A kind of lock that a
    // process may take twice, such as a POSIX record lock, would not do here.
    EXPECT_EQ(InstanceLock::TryAcquire("/D/NAME", folder.Path(), second, error), InstanceLock::Result::InUse);
    EXPECT_FALSE(second);
    // Another name in the same folder has a lock of its own, so the two instances do not block
    // each other.
    EXPECT_EQ(InstanceLock::TryAcquire("/D/OTHER", folder.Path(), second, error), InstanceLock::Result::Acquired);
    // Destroying the object is the release. The name can be taken again at once, while the lock on
    // the other name is still held.
    first.reset();
    EXPECT_EQ(InstanceLock::TryAcquire("/D/NAME", folder.Path(), first, error), InstanceLock::Result::Acquired);
}

TEST(InstanceLockTest, FailsWithoutAUsableFolder) {
    TemporaryFolder folder;
    std::optional<InstanceLock> lock;
    std::string error;
    // A missing folder is not created. The result is Failed rather than InUse, so a caller can
    // tell the two apart, and the error text names the folder.
    EXPECT_EQ(InstanceLock::TryAcquire("/D/NAME", folder / "missing", lock, error), InstanceLock::Result::Failed);
    EXPECT_FALSE(lock);
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
}

}  // namespace
}  // namespace Quillmar::App::Testing
