/*
 * Checks where GetUserFolder looks for each kind of folder and what it does when the answer cannot
 * be used. The tests drive it through environment variables held by ScopedVariable, so the
 * surrounding process gets its own values back when a test ends. Folder turns the buffer interface
 * into an optional string, in which nullopt stands for a refusal. The fixture covers the one case
 * that touches the disk, a runtime folder made below TMPDIR.
 */
#include "core/system/UserFolders.h"

#include "tests/core/system/support/TestEnvironment.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace Quillmar::System {
namespace {

using Testing::ScopedVariable;
using Testing::TemporaryFolder;

std::optional<std::string> Folder(UserFolder folder) {
    char path[4096];
    if (!GetUserFolder(folder, path)) return std::nullopt;
    return std::string(path);
}

TEST(UserFolders, FromVariablesOrHome) {
    // The trailing slash is deliberate: with XDG_CONFIG_HOME unset the result must be
    // /home/tester/.config, without a double slash.
    ScopedVariable home("HOME", "/home/tester/");
    struct Case {
        UserFolder folder;
        const char* variable;
        std::optional<std::string> value;
        std::string expected;
    };
    // Unset, empty and relative values all fall back to a folder below HOME; an absolute value is
    // used after its trailing slash is dropped.
    const Case cases[] = {
        {UserFolder::Home, "HOME", "/home/tester", "/home/tester"},
        {UserFolder::Config, "XDG_CONFIG_HOME", "/x/config", "/x/config"},
        {UserFolder::Config, "XDG_CONFIG_HOME", "/x/config/", "/x/config"},
        {UserFolder::Config, "XDG_CONFIG_HOME", std::nullopt, "/home/tester/.config"},
        {UserFolder::Config, "XDG_CONFIG_HOME", "relative/config", "/home/tester/.config"},
        {UserFolder::Data, "XDG_DATA_HOME", "/x/data", "/x/data"},
        {UserFolder::Data, "XDG_DATA_HOME", "", "/home/tester/.local/share"},
        {UserFolder::Cache, "XDG_CACHE_HOME", "/x/cache", "/x/cache"},
        {UserFolder::Cache, "XDG_CACHE_HOME", std::nullopt, "/home/tester/.cache"},
        {UserFolder::Runtime, "XDG_RUNTIME_DIR", "/run/user/1000", "/run/user/1000"},
    };
    for (const Case& c : cases) {
        // Built anew for each row, so a row's value is gone before the next one runs. The HOME row
        // temporarily overrides the outer HOME.
        ScopedVariable variable(c.variable, c.value);
        EXPECT_EQ(Folder(c.folder), c.expected) << c.variable << "=" << c.value.value_or("(unset)");
    }
}

TEST(UserFolders, PathThatDoesNotFitIsAnError) {
    ScopedVariable config("XDG_CONFIG_HOME", "/x/config");
    // "/x/config" has 9 characters and needs 10 bytes with its terminator, so the first buffer
    // just fits and the second is one byte short.
    char exact[10], small[9];
    EXPECT_TRUE(GetUserFolder(UserFolder::Config, exact));
    EXPECT_FALSE(GetUserFolder(UserFolder::Config, small));
    // The buffer starts uninitialized, so this also shows that a failed call still leaves a
    // terminated string.
    EXPECT_STREQ(small, "");
}

class RuntimeFallback : public ::testing::Test {
protected:
    // Must stay the first member: tmpdir_ and expected_ read it while they are initialized, and
    // the variables are restored before the folder object is destroyed.
    TemporaryFolder scratch_;
    ScopedVariable runtime_{"XDG_RUNTIME_DIR", std::nullopt};
    ScopedVariable tmpdir_{"TMPDIR", scratch_.Text()};
    std::string expected_ = scratch_.Text() + "/quillmar-" + std::to_string(geteuid());
};

TEST_F(RuntimeFallback, IsMadeInTheTemporaryFolder) {
    EXPECT_EQ(Folder(UserFolder::Runtime), expected_);
    struct stat status {};
    // lstat does not follow links, so a link to a directory would not pass as the folder itself.
    ASSERT_EQ(lstat(expected_.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0755u);
    EXPECT_EQ(Folder(UserFolder::Runtime), expected_);  // again, now that it exists
}

TEST_F(RuntimeFallback, RefusesWhatItCannotTrust) {
    // The link leads to a real directory, so a check that followed it would find nothing wrong.
    ASSERT_EQ(symlink(scratch_.Text().c_str(), expected_.c_str()), 0);
    EXPECT_EQ(Folder(UserFolder::Runtime), std::nullopt);
    ASSERT_EQ(unlink(expected_.c_str()), 0);

    ASSERT_EQ(mkdir(expected_.c_str(), 0700), 0);
    // mkdir filters its mode through the umask, so chmod is needed to get exactly 0777.
    ASSERT_EQ(chmod(expected_.c_str(), 0777), 0);
    EXPECT_EQ(Folder(UserFolder::Runtime), std::nullopt);
}

}  // namespace
}  // namespace Quillmar::System
