/*
 * Runs the folder operations, and copying, moving and deleting of files, on real temporary
 * folders, then compares the result, the last error code and what is on disk. Where the system
 * would not fail by itself, a FaultInjection object alters or observes the calls beneath for as
 * long as it is in scope. ClearErrors comes before checks of the code where an earlier failure
 * could be mistaken for the one under test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "core/error/ErrorCodes.h"
#include "core/error/ThreadErrorState.h"
#include "core/file/DirectoryTree.h"
#include "core/file/File.h"
#include "core/file/FileStack.h"
#include "tests/core/file/support/FileTesting.h"

namespace Quillmar {
namespace {

using namespace Testing;

constexpr std::size_t kMiB = 1024 * 1024;

// Collects what an enumeration reports. A pointer to it travels through the enumeration as
// userData, and Add, being static, finds its way back through that.
struct Listing {
    std::map<std::string, bool> entries;  // name -> is a directory
    std::string directory;
    std::size_t stopAfter = 0;  // 0: list everything

    static bool Add(const DirectoryEntry& entry) {
        auto& listing = *static_cast<Listing*>(entry.userData);
        listing.entries[entry.name] = entry.isDirectory;
        listing.directory = entry.directory;
        // Returning false stops the enumeration. With stopAfter at 2, the first entry gives 1 < 2
        // and goes on, the second gives 2 < 2 and stops.
        return listing.stopAfter == 0 || listing.entries.size() < listing.stopAfter;
    }
};

mode_t ModeOf(const std::string& path) {
    struct stat status {};
    // Keeps the permission bits and drops the file type; a path that cannot be examined gives 0.
    return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

class DirectoryTest : public FolderTest {};

TEST_F(DirectoryTest, EnumerationReportsEveryEntryOnce) {
    TemporaryFolder outside;
    WriteWholeFile(At("a"), "1");
    WriteWholeFile(At(".hidden"), "2");
    ASSERT_EQ(mkdir(At("sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink(outside.Text().c_str(), At("link").c_str()), 0);

    Listing listing;
    EXPECT_TRUE(File::EnumerateDirectory(folder.Text().c_str(), &listing, &Listing::Add));
    // The link points to a folder but is reported as not being one, so links are not followed. The
    // entries "." and ".." are absent.
    EXPECT_EQ(listing.entries,
              (std::map<std::string, bool>{{".hidden", false}, {"a", false}, {"link", false}, {"sub", true}}));
    EXPECT_EQ(listing.directory, folder.Text());

    Listing stopped;
    stopped.stopAfter = 2;
    // A stop asked for by the callback gives false, just as a failure does.
    EXPECT_FALSE(File::EnumerateDirectory(folder.Text().c_str(), &stopped, &Listing::Add));
    EXPECT_EQ(stopped.entries.size(), 2u);

    Listing empty;
    EXPECT_TRUE(File::EnumerateDirectory(At("sub").c_str(), &empty, &Listing::Add));
    EXPECT_TRUE(empty.entries.empty());

    // A missing folder and a plain file fail with the same code.
    for (const std::string& bad : {At("missing"), At("a")}) {
        ClearErrors();
        EXPECT_FALSE(File::EnumerateDirectory(bad.c_str(), &empty, &Listing::Add)) << bad;
        EXPECT_EQ(Error::GetLastError(), Error::kInvalidOrSystemFailure);
    }
}

TEST_F(DirectoryTest, CreatingFolders) {
    WriteWholeFile(At("file"), "x");
    ASSERT_EQ(mkdir(At("have").c_str(), 0755), 0);
    struct Case {
        std::string path;
        bool recursive;
        bool succeeds;
        std::string made;  // a folder that exists afterwards
    };
    // Backslashes count as separators, and doubled or trailing ones are ignored. An existing
    // folder is a success but an existing file is not, and a file in the middle of the path fails
    // even when parents may be made.
    const Case cases[] = {
        {At("a/b/c"), true, true, At("a/b/c")},    {folder.Text() + "\\x\\y\\z\\", true, true, At("x/y/z")},
        {At("p//q/"), true, true, At("p/q")},      {At("have"), false, true, At("have")},
        {At("single"), false, true, At("single")}, {At("have/../have/deeper"), true, true, At("have/deeper")},
        {At("no/parent"), false, false, ""},       {At("file"), false, false, ""},
        {At("file/below"), true, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ClearErrors();
        EXPECT_EQ(File::CreateDirectory(c.path.c_str(), c.recursive, true), c.succeeds);
        // Success must leave the code at 0, even where part of the path already existed.
        EXPECT_EQ(Error::GetLastError(), c.succeeds ? 0 : Error::kInvalidOrSystemFailure);
        if (!c.made.empty()) {
            EXPECT_TRUE(File::IsDirectory(c.made.c_str()));
        }
    }
    for (const char* made : {"a", "a/b", "a/b/c", "x", "single"}) {
        // 0022 holds the write bits of group and others; parents made on the way are checked as
        // well as the last folder.
        EXPECT_EQ(ModeOf(At(made)) & 0022, 0u) << made << ": never writable by others";
    }
    EXPECT_FALSE(File::CreateDirectory(nullptr, true, false));
}

TEST_F(DirectoryTest, RecursiveCreationOfARelativePathInTheWorkingDirectory) {
    char previous[4096];
    ASSERT_TRUE(File::GetWorkingDirectory(previous));
    ASSERT_TRUE(File::SetWorkingDirectory(folder.Text().c_str()));
    const bool made = File::CreateDirectoryPrivate("a/b/c", true);
    const bool single = File::CreateDirectoryPrivate("top", true);
    // The working directory belongs to the whole process, so it is put back before the results are
    // checked; otherwise later tests would run inside this folder.
    ASSERT_TRUE(File::SetWorkingDirectory(previous));
    EXPECT_TRUE(made);
    EXPECT_TRUE(single);
    EXPECT_TRUE(File::IsDirectory(At("a/b/c").c_str()));
    EXPECT_TRUE(File::IsDirectory(At("top").c_str()));
}

TEST_F(DirectoryTest, CopyMovesTenMiBChunksAndReplacesOnlyWhenAsked) {
    std::string content(25 * kMiB, '\0');
    // A letter in each 4096-byte page makes a misplaced chunk visible: page 0 has 'a', page 2560,
    // where the second chunk starts, has 'm' (2560 % 26 is 12), and page 5120, where the third
    // starts, has 'y'.
    for (std::size_t i = 0; i < content.size(); i += 4096) content[i] = static_cast<char>('a' + i / 4096 % 26);
    WriteWholeFile(At("source"), content);
    {
        FaultInjection injection;
        ASSERT_TRUE(File::Copy(At("source").c_str(), At("copy").c_str(), false));
        // 25 MiB splits into 10, 10 and 5, with no further read to find the end. The block ends
        // the injection before the later copies.
        EXPECT_EQ(injection.faults.preadSizes, (std::vector<std::size_t>{10 * kMiB, 10 * kMiB, 5 * kMiB}));
    }
    // Compared outside EXPECT_EQ so that a mismatch does not print 25 MiB.
    EXPECT_TRUE(ReadWholeFile(At("copy")) == content);

    WriteWholeFile(At("target"), "keep");
    EXPECT_FALSE(File::Copy(At("source").c_str(), At("target").c_str(), false));
    EXPECT_EQ(Error::GetLastError(), Error::kOpenFailed);
    EXPECT_EQ(ReadWholeFile(At("target")), "keep");

    WriteWholeFile(At("small"), "new");
    // The new content is shorter than the old, so a target that was not cut first would read
    // "newp".
    EXPECT_TRUE(File::Copy(At("small").c_str(), At("target").c_str(), true));
    EXPECT_EQ(ReadWholeFile(At("target")), "new");

    WriteWholeFile(At("empty"), "");
    // There is nothing to read, yet the destination must still be created.
    EXPECT_TRUE(File::Copy(At("empty").c_str(), At("empty copy").c_str(), false));
    EXPECT_TRUE(Exists(At("empty copy")));
    EXPECT_EQ(ReadWholeFile(At("empty copy")), "");

    ClearErrors();
    // A missing source has its own error code and leaves no empty destination behind.
    EXPECT_FALSE(File::Copy(At("missing").c_str(), At("nothing").c_str(), true));
    EXPECT_EQ(Error::GetLastError(), Error::kCopySourceNotOpened);
    EXPECT_FALSE(Exists(At("nothing")));
}

// At file scope, since the hook below captures nothing and needs the path.
std::string shrinkingSource;

TEST_F(DirectoryTest, CopyOfASourceThatShrinksEnds) {
    WriteWholeFile(At("source"), std::string(25 * kMiB, 's'));
    shrinkingSource = At("source");
    FaultInjection injection;
    injection.faults.beforePread = [](int call) {
        // The first 10 MiB have been read by now and the source ends right there, so the second
        // read gets 0 bytes. The copy must take that as a failed read and not keep asking for the
        // remaining 15 MiB.
        if (call == 2) truncate(shrinkingSource.c_str(), 10 * kMiB);
    };
    EXPECT_FALSE(File::Copy(At("source").c_str(), At("copy").c_str(), false));
    EXPECT_EQ(injection.faults.preadSizes.size(), 2u);
    EXPECT_EQ(Error::GetLastError(), Error::kReadFailed);
    EXPECT_FALSE(Exists(At("copy"))) << "a failed copy leaves no destination";
}

TEST_F(DirectoryTest, MoveRefusesToReplace) {
    WriteWholeFile(At("one"), "1");
    WriteWholeFile(At("two"), "2");
    EXPECT_FALSE(File::Move(At("one").c_str(), At("two").c_str()));
    EXPECT_EQ(ReadWholeFile(At("one")), "1");
    EXPECT_EQ(ReadWholeFile(At("two")), "2");

    EXPECT_TRUE(File::Move(At("one").c_str(), At("moved").c_str()));
    EXPECT_FALSE(Exists(At("one")));
    EXPECT_EQ(ReadWholeFile(At("moved")), "1");

    ASSERT_TRUE(File::CreateDirectoryPrivate(At("dir/inner").c_str(), true));
    // A folder moves together with its contents.
    EXPECT_TRUE(File::Move(At("dir").c_str(), At("renamed").c_str()));
    EXPECT_TRUE(File::IsDirectory(At("renamed/inner").c_str()));
    EXPECT_FALSE(File::Move(At("absent").c_str(), At("other").c_str()));
}

// When the system cannot rename in place: no no-replace support (a link
// then), another volume (a copy then, for files only).
TEST_F(DirectoryTest, MoveFallsBackWhenTheSystemCannotRename) {
    struct Case {
        int error;
        bool directory;
        bool succeeds;
    };
    // EINVAL fails for a folder because hard links to folders cannot be made. EACCES is a true
    // refusal, so no other way is tried even for a file.
    const Case cases[] = {{EINVAL, false, true},
                          {EXDEV, false, true},
                          {EXDEV, true, false},
                          {EINVAL, true, false},
                          {EACCES, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "errno " << c.error << (c.directory ? " directory" : " file"));
        const std::string from = At("from");
        const std::string to = At("to");
        // The last pass may have left a file, a folder or nothing at this path, so both removals
        // are tried and their results ignored.
        File::RemoveTree(to.c_str(), false);
        unlink(to.c_str());
        if (c.directory) {
            ASSERT_TRUE(File::CreateDirectoryPrivate(from.c_str(), false));
        } else {
            WriteWholeFile(from, "content");
        }
        FaultInjection injection;
        injection.faults.renameError = c.error;
        EXPECT_EQ(File::Move(from.c_str(), to.c_str()), c.succeeds);
        // A failed move leaves the source in place and no partial destination; a successful one
        // leaves no second copy.
        EXPECT_EQ(Exists(from), !c.succeeds);
        if (c.succeeds) {
            EXPECT_EQ(ReadWholeFile(to), "content");
        } else {
            EXPECT_FALSE(Exists(to));
        }
        File::RemoveTree(from.c_str(), false);
        unlink(from.c_str());
    }
    // Even without no-replace support an existing destination stays.
    WriteWholeFile(At("from"), "new");
    WriteWholeFile(At("to"), "old");
    FaultInjection injection;
    injection.faults.renameError = EINVAL;
    // The link that replaces the rename fails if the name is taken, which keeps the promise not to
    // replace.
    EXPECT_FALSE(File::Move(At("from").c_str(), At("to").c_str()));
    EXPECT_EQ(ReadWholeFile(At("to")), "old");
}

TEST_F(DirectoryTest, DeleteAndRemoveDirectory) {
    WriteWholeFile(At("file"), "x");
    ASSERT_TRUE(File::CreateDirectoryPrivate(At("full/inner").c_str(), true));
    EXPECT_FALSE(File::Delete(At("full").c_str())) << "Delete removes files only";
    EXPECT_TRUE(File::Delete(At("file").c_str()));
    EXPECT_FALSE(Exists(At("file")));
    EXPECT_FALSE(File::Delete(At("file").c_str()));

    // The folder still holds "inner", and RemoveDirectory takes empty folders only, so the inner
    // one goes first below.
    EXPECT_FALSE(File::RemoveDirectory(At("full").c_str()));
    EXPECT_EQ(Error::GetLastError(), Error::kInvalidOrSystemFailure);
    EXPECT_TRUE(File::RemoveDirectory(At("full/inner").c_str()));
    EXPECT_TRUE(File::RemoveDirectory(At("full").c_str()));
    EXPECT_FALSE(Exists(At("full")));
}

// A tree with a read-only file, nesting, and links to a folder and a file
// outside it: the tree goes, the outside stays.
TEST_F(DirectoryTest, TreeRemovalNeverFollowsLinks) {
    TemporaryFolder outside;
    WriteWholeFile(outside / "precious", "keep");
    ASSERT_TRUE(File::CreateDirectoryPrivate(At("tree/a/b/c").c_str(), true));
    WriteWholeFile(At("tree/a/file"), "1");
    WriteWholeFile(At("tree/a/b/c/deep"), "2");
    WriteWholeFile(At("tree/locked"), "3");
    // Does not hinder removal: on POSIX systems, deleting a name depends on the permissions of its
    // folder, not of the file.
    ASSERT_EQ(chmod(At("tree/locked").c_str(), 0444), 0);
    ASSERT_EQ(symlink(outside.Text().c_str(), At("tree/a/folder link").c_str()), 0);
    ASSERT_EQ(symlink((outside / "precious").c_str(), At("tree/file link").c_str()), 0);
    ASSERT_EQ(symlink(outside.Text().c_str(), At("top link").c_str()), 0);

    EXPECT_FALSE(File::RemoveTree(At("top link").c_str(), true)) << "a link is not a tree";
    EXPECT_TRUE(Exists(At("top link")));

    // Removes everything below the folder, nested folders and the link included, but keeps the
    // folder itself.
    EXPECT_TRUE(File::EmptyDirectory(At("tree/a").c_str(), false));
    EXPECT_TRUE(File::IsDirectory(At("tree/a").c_str()));
    Listing listing;
    EXPECT_TRUE(File::EnumerateDirectory(At("tree/a").c_str(), &listing, &Listing::Add));
    EXPECT_TRUE(listing.entries.empty());

    // The request holds a bare pointer to the path, so the string must outlive the call to
    // Execute.
    const std::string tree = At("tree");
    FileRequest request;
    request.op = FileOp::RemoveDirectory;
    request.path = tree.c_str();
    request.recursive = true;
    // Goes in through the top layer as a request, so the recursive flag has to reach the tree
    // removal from there.
    EXPECT_TRUE(File::Execute(File::TopLayer(), request));
    EXPECT_FALSE(Exists(At("tree")));
    EXPECT_EQ(ReadWholeFile(outside / "precious"), "keep");
    EXPECT_FALSE(File::EmptyDirectory(At("missing").c_str(), false));
}

TEST_F(DirectoryTest, CreateDirectoryDirect) {
    WriteWholeFile(At("file"), "x");
    EXPECT_TRUE(File::CreateDirectoryDirect(At("made").c_str()));
    // Repeating the call succeeds because the folder is there already; a file of that name or a
    // missing parent is a failure.
    EXPECT_TRUE(File::CreateDirectoryDirect(At("made").c_str()));
    EXPECT_FALSE(File::CreateDirectoryDirect(At("file").c_str()));
    EXPECT_FALSE(File::CreateDirectoryDirect(At("no/parent").c_str()));
    EXPECT_EQ(ModeOf(At("made")) & 0022, 0u);
}

}  // namespace
}  // namespace Quillmar
