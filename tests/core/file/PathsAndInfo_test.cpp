/*
 * Checks path text functions, queries by path and by handle, attributes, times and sparse files
 * against a real POSIX file system. Where the library's own answer would prove little, the tests
 * set up or verify the state with direct chmod and stat calls. The handle tests depend on order: a
 * record has to be read once before an outside write can show whether it was cached, and a file
 * has to be marked sparse before a range of it can be released.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/error/ErrorCodes.h"
#include "core/error/ThreadErrorState.h"
#include "core/file/File.h"
#include "core/file/FileHandlePtr.h"
#include "core/time/CoreTime.h"
#include "tests/core/file/support/FileTesting.h"

namespace Quillmar {
namespace {

using namespace Testing;
using Mode = FileOpenMode;

constexpr std::int64_t kMiB = 1024 * 1024;
// CoreTime values count nanoseconds, so this is the factor for whole seconds.
constexpr CoreTime kSecond = 1000000000;

class PathsAndInfoTest : public FolderTest {};

TEST(PathTextTest, RootLengthAndAbsolutePathsInPosixTerms) {
    struct Case {
        const char* path;
        std::int64_t rootLength;
        bool absolute;
    };
    // Either slash at the start is a root of length 1. A drive letter has no meaning here, so
    // "C:\x" counts as relative with a root length of 0, the same as an empty or null path.
    const Case cases[] = {
        {"/", 1, true},      {"/a/b", 1, true}, {"\\a", 1, true},    {"a/b", 0, false},
        {"C:\\x", 0, false}, {"", 0, false},    {nullptr, 0, false},
    };
    for (const Case& c : cases) {
        ClearErrors();
        EXPECT_EQ(File::GetRootLength(c.path), c.rootLength) << (c.path ? c.path : "null");
        EXPECT_EQ(File::IsAbsolutePath(c.path), c.absolute) << (c.path ? c.path : "null");
        // A negative answer also sets an error code, while a positive one leaves it at 0; hence
        // the clearing in each round.
        EXPECT_EQ(Error::GetLastError(), c.absolute ? 0 : Error::kInvalidOrSystemFailure);
    }
}

TEST_F(PathsAndInfoTest, AbsolutePathsAreMadeOnTheText) {
    // The working directory belongs to the whole process, so it is saved here and put back before
    // the test ends.
    char previous[4096];
    ASSERT_TRUE(File::GetWorkingDirectory(previous));
    ASSERT_TRUE(File::SetWorkingDirectory(folder.Text().c_str()));
    // The base is read back instead of taken from the folder's text, because the system may report
    // another spelling, for example when a symbolic link is part of the path.
    char here[4096];
    ASSERT_TRUE(File::GetWorkingDirectory(here));
    const std::string base = here;
    struct Case {
        const char* path;
        std::string expected;
    };
    // Nothing here has to exist, as "missing\deeper\" shows. In "/a/./b/../c" the "." drops out
    // and ".." cancels "b", which leaves "/a/c". Doubled separators merge, a trailing one is kept,
    // and ".." at the root stays at the root.
    const Case cases[] = {
        {"x", base + "/x"},
        {"x/", base + "/x/"},
        {"./x/../y", base + "/y"},
        {"missing\\deeper\\", base + "/missing/deeper/"},
        {"/a/./b/../c", "/a/c"},
        {"/a/b/..", "/a"},
        {"/a//b", "/a/b"},
        {"/..", "/"},
        {"/", "/"},
    };
    for (const Case& c : cases) {
        char output[4096];
        EXPECT_TRUE(File::MakeAbsolutePath(c.path, output));
        EXPECT_EQ(std::string(output), c.expected) << c.path;
    }
    // Four bytes cannot hold the result. The call fails and leaves an empty string, so a caller
    // that ignores the result does not go on with part of a path.
    char tiny[4];
    EXPECT_FALSE(File::MakeAbsolutePath("abcdef", tiny));
    EXPECT_EQ(Error::GetLastError(), Error::kInvalidOrSystemFailure);
    EXPECT_STREQ(tiny, "") << "a path is never cut";
    ClearErrors();
    EXPECT_FALSE(File::MakeAbsolutePath("", here));
    EXPECT_FALSE(File::GetWorkingDirectory(tiny));
    EXPECT_STREQ(tiny, "");
    EXPECT_EQ(Error::GetLastError(), Error::kInvalidOrSystemFailure);
    ASSERT_TRUE(File::SetWorkingDirectory(previous));
    EXPECT_FALSE(File::SetWorkingDirectory(At("missing").c_str()));
}

TEST_F(PathsAndInfoTest, PathKinds) {
    WriteWholeFile(At("file"), "x");
    struct Case {
        std::string path;
        std::int32_t kind;
    };
    // The last row asks for something below a plain file. The system reports that with a different
    // error than an absent name, but both count as missing.
    for (const Case& c : {Case{At("file"), FileKind::kFile}, Case{folder.Text(), FileKind::kDirectory},
                          Case{folder.Text() + "\\file", FileKind::kFile}, Case{At("missing"), FileKind::kMissing},
                          Case{At("file/below"), FileKind::kMissing}}) {
        EXPECT_EQ(File::GetPathKind(c.path.c_str()), c.kind) << c.path;
    }
    EXPECT_EQ(File::GetPathKind(nullptr), FileKind::kMissing);
    EXPECT_TRUE(File::IsPlainFile(At("file").c_str()));
    EXPECT_FALSE(File::IsDirectory(At("file").c_str()));
}

TEST_F(PathsAndInfoTest, FileInformationByPath) {
    WriteWholeFile(At("file"), "12345");
    WriteWholeFile(At(".dot"), "");
    // Taken after the files are written, so the write times lie slightly before it; the comparison
    // below allows 60 seconds either way.
    const CoreTime now = Time::Now();
    struct Case {
        std::string path;
        std::int64_t size;
        std::uint32_t attributes;
        std::int32_t kind;
    };
    // The -1 for the folder means "do not compare", since the size of a directory depends on the
    // file system. A leading dot in the name is what makes a file hidden.
    for (const Case& c : {Case{At("file"), 5, FileAttribute::kNormal, FileKind::kFile},
                          Case{At(".dot"), 0, FileAttribute::kNormal | FileAttribute::kHidden, FileKind::kFile},
                          Case{folder.Text(), -1, FileAttribute::kDirectory, FileKind::kDirectory}}) {
        SCOPED_TRACE(c.path);
        FileInfo info;
        // Planted to show that the call overwrites the field: a record obtained by path has no
        // name, unlike one obtained from a handle.
        info.name = "stale";
        ASSERT_TRUE(File::GetFileInfo(c.path.c_str(), info));
        if (c.size >= 0) {
            EXPECT_EQ(info.size, c.size);
        }
        EXPECT_EQ(info.attributes, c.attributes);
        EXPECT_EQ(info.kind, c.kind);
        EXPECT_EQ(info.isFile, c.kind == FileKind::kFile);
        EXPECT_EQ(info.name, nullptr);
        EXPECT_LT(std::abs(info.lastWriteTime - now), 60 * kSecond);
        EXPECT_LE(info.creationTime, info.lastWriteTime + kSecond);
    }
    FileInfo info;
    EXPECT_FALSE(File::GetFileInfo(At("missing").c_str(), info));
    EXPECT_EQ(Error::GetLastError(), Error::kInvalidOrSystemFailure);
}

TEST_F(PathsAndInfoTest, ReadOnlyAttributeAndLastWriteTime) {
    WriteWholeFile(At("file"), "x");
    // Starts with group write permission on purpose, so that the loss of it shows later. Read-only
    // clears all write bits, 0664 to 0444, and kNormal adds back only the owner's, 0444 to 0644.
    ASSERT_EQ(chmod(At("file").c_str(), 0664), 0);
    EXPECT_FALSE(File::IsReadOnly(At("file").c_str()));
    ASSERT_TRUE(File::SetAttributes(At("file").c_str(), FileAttribute::kReadOnly | FileAttribute::kArchive));
    EXPECT_TRUE(File::IsReadOnly(At("file").c_str()));
    struct stat status {};
    ASSERT_EQ(stat(At("file").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0444u);
    FileInfo info;
    ASSERT_TRUE(File::GetFileInfo(At("file").c_str(), info));
    // The archive bit was passed in but does not come back; only the read-only state is reflected
    // in the permissions.
    EXPECT_EQ(info.attributes, FileAttribute::kReadOnly | FileAttribute::kNormal);
    ASSERT_TRUE(File::SetAttributes(At("file").c_str(), FileAttribute::kNormal));
    ASSERT_EQ(stat(At("file").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644u) << "only the owner gets write permission back";
    EXPECT_FALSE(File::SetAttributes(At("missing").c_str(), 0));
    // A missing file also answers false, so only the error code tells it from a writable one.
    EXPECT_FALSE(File::IsReadOnly(At("missing").c_str()));
    EXPECT_EQ(Error::GetLastError(), Error::kInvalidOrSystemFailure);

    File::FileHandlePtr handle = File::OpenOwned(At("file").c_str(), Mode::kWrite | Mode::kOpenExisting);
    ASSERT_TRUE(handle);
    // The part below one second, 0.1234567 s, checks that the time is not rounded to whole seconds
    // on its way to the file and back.
    const CoreTime stamp = 700000000 * kSecond + 123456700;
    ASSERT_TRUE(File::SetLastWriteTime(handle.get(), stamp));
    EXPECT_EQ(File::GetHandleInfo(handle.get())->lastWriteTime, stamp);
    ASSERT_TRUE(File::GetFileInfo(At("file").c_str(), info));
    EXPECT_EQ(info.lastWriteTime, stamp);
}

// Without share-write the record is cached until the handle itself writes;
// with share-write every query asks the system.
TEST_F(PathsAndInfoTest, HandleInformationIsCachedUnlessOthersMayWrite) {
    WriteWholeFile(At("file"), "12345");
    // The second value is the size expected after another writer has grown the file from 5 to 8
    // bytes: still 5 from the cached record, 8 when the system is asked.
    for (const auto& [mode, sizeAfterOutsideWrite] :
         {std::pair{Mode::kRead | Mode::kWrite, 5}, std::pair{Mode::kRead | Mode::kWrite | Mode::kShareWrite, 8}}) {
        // Rewritten in each round because the round before left the file at 10 bytes.
        WriteWholeFile(At("file"), "12345");
        File::FileHandlePtr handle = File::OpenOwned(At("file").c_str(), mode);
        ASSERT_TRUE(handle);
        EXPECT_STREQ(File::GetHandleInfo(handle.get())->name, handle->name);
        // This query also fills the cache; without it, the check after the outside write would
        // prove nothing about caching.
        EXPECT_EQ(File::GetHandleInfo(handle.get())->size, 5);
        WriteWholeFile(At("file"), "12345678");
        EXPECT_EQ(File::GetHandleInfo(handle.get())->size, sizeAfterOutsideWrite) << std::hex << mode;
        // One byte at offset 9 makes the file 10 bytes long. Both modes must report that, since
        // the handle's own write invalidates its cached record.
        ASSERT_TRUE(File::WriteAtBuffer(handle.get(), "x", 9, 1));
        EXPECT_EQ(File::GetHandleInfo(handle.get())->size, 10);
        FileInfo copy;
        ASSERT_TRUE(File::CopyHandleInfo(handle.get(), copy));
        EXPECT_EQ(copy.size, 10);
    }
    // A null handle yields the default record, not a null pointer.
    EXPECT_EQ(File::GetHandleInfo(nullptr)->size, -1);
}

TEST_F(PathsAndInfoTest, FreeSpaceAndSparseSupportOfTheVolume) {
    // The file itself need not exist, but its directory must: a bare name without a directory part
    // and a path in a missing folder both give 0.
    EXPECT_GT(File::GetFreeSpace(At("not yet written").c_str()), 0);
    EXPECT_GT(File::GetFreeSpace((folder.Text() + "/").c_str()), 0);
    EXPECT_EQ(File::GetFreeSpace("no directory part"), 0);
    EXPECT_EQ(Error::GetLastError(), Error::kInvalidOrSystemFailure);
    EXPECT_EQ(File::GetFreeSpace(At("missing/file").c_str()), 0);
    EXPECT_TRUE(File::SupportsSparseFiles(folder.Text().c_str()));
    EXPECT_FALSE(File::SupportsSparseFiles(At("missing").c_str()));
}

TEST_F(PathsAndInfoTest, SparseFilesGiveBackTheirSpace) {
    WriteWholeFile(At("file"), std::string(4 * kMiB, 'd'));
    File::FileHandlePtr handle = File::OpenOwned(At("file").c_str(), Mode::kRead | Mode::kWrite);
    ASSERT_TRUE(handle);
    EXPECT_FALSE(File::ZeroRange(handle.get(), kMiB, 2 * kMiB)) << "only a file marked sparse";
    ASSERT_TRUE(File::SetSparse(handle.get(), false));
    const std::int64_t before = File::GetHandleInfo(handle.get())->sizeOnDisk;
    // The arguments are offset and length, so this releases the bytes from 1 MiB up to 3 MiB. The
    // length stays at 4 MiB, the released part reads as zeros, and the space on disk shrinks by at
    // least 2 MiB.
    ASSERT_TRUE(File::ZeroRange(handle.get(), kMiB, 2 * kMiB));
    const FileInfo* info = File::GetHandleInfo(handle.get());
    EXPECT_EQ(info->size, 4 * kMiB);
    EXPECT_LE(info->sizeOnDisk, before - 2 * kMiB);
    const std::string content = ReadWholeFile(At("file"));
    EXPECT_EQ(content.substr(0, kMiB), std::string(kMiB, 'd'));
    EXPECT_EQ(content.substr(kMiB, 2 * kMiB), std::string(2 * kMiB, '\0'));
    EXPECT_EQ(content.substr(3 * kMiB), std::string(kMiB, 'd'));
    EXPECT_FALSE(File::ZeroRange(handle.get(), -1, 10));

    // With true, the call also releases the whole content: the file keeps its length of 4 MiB but
    // occupies nothing on disk.
    ASSERT_TRUE(File::SetSparse(handle.get(), true));
    info = File::GetHandleInfo(handle.get());
    EXPECT_EQ(info->size, 4 * kMiB);
    EXPECT_EQ(info->sizeOnDisk, 0);
}

}  // namespace
}  // namespace Quillmar
