/*
 * Checks how the open-mode bits decide whether a file is opened, created, emptied or refused, and
 * what a reopen keeps of them. A table drives the dispositions, preparing the same path afresh for
 * each row and comparing result, error and content. The later tests cover path separators,
 * directories, the append position and the two reopen calls, mostly by reading the real file back
 * once its handle is closed.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "core/error/ErrorCodes.h"
#include "core/error/ThreadErrorState.h"
#include "core/file/File.h"
#include "core/file/FileHandlePtr.h"
#include "tests/core/file/support/FileTesting.h"

namespace Quillmar {
namespace {

using namespace Testing;
using Mode = FileOpenMode;

class OpenModeTest : public FolderTest {};

TEST_F(OpenModeTest, DispositionsAgainstExistingAndMissingFiles) {
    // An empty contentAfter differs from a null one: the file must then exist with no bytes in it.
    struct Case {
        FileOpenMode::Bits mode;
        bool existing;
        bool opens;
        const char* contentAfter;  // null: no file afterwards
    };
    const Case cases[] = {
        {Mode::kRead, true, true, "old"},  // open or create
        {Mode::kRead, false, true, ""},
        {Mode::kRead | Mode::kOpenExisting, true, true, "old"},
        {Mode::kRead | Mode::kOpenExisting, false, false, nullptr},
        {Mode::kWrite | Mode::kCreateAlways, true, true, ""},
        {Mode::kWrite | Mode::kCreateAlways, false, true, ""},
        {Mode::kWrite | Mode::kTruncate, true, true, ""},
        {Mode::kWrite | Mode::kCreateNew, true, false, "old"},
        {Mode::kWrite | Mode::kCreateNew, false, true, ""},
        {Mode::kRead | Mode::kWrite | Mode::kCreateNew, true, false, "old"},  // 0x803
        // create-new goes first, then create-always, then open-existing
        {Mode::kWrite | Mode::kCreateNew | Mode::kTruncate, true, false, "old"},
        {Mode::kWrite | Mode::kTruncate | Mode::kOpenExisting, true, true, ""},
        {Mode::kWrite | Mode::kTruncate | Mode::kOpenExisting, false, true, ""},
        {Mode::kRead | Mode::kWrite | Mode::kOpenExisting, true, true, "old"},
    };
    for (const Case& c : cases) {
        // Names the mode and starting state in any failure below, since all rows share the same
        // checks.
        SCOPED_TRACE(testing::Message() << "mode 0x" << std::hex << c.mode << (c.existing ? " existing" : " missing"));
        ClearErrors();
        const std::string path = At("file");
        // Removes what the previous row left behind. The result is ignored because the first row
        // has nothing to remove.
        unlink(path.c_str());
        if (c.existing) WriteWholeFile(path, "old");
        FileHandle* handle = nullptr;
        EXPECT_EQ(File::Open(path.c_str(), c.mode, handle), c.opens);
        if (c.opens) {
            ASSERT_NE(handle, nullptr);
            // The handle keeps the mode exactly as passed, disposition bits included; a reopen is
            // what strips them.
            EXPECT_EQ(handle->openMode, c.mode);
            EXPECT_STREQ(handle->name, path.c_str());
            EXPECT_TRUE(File::Close(handle));
        } else {
            EXPECT_EQ(Error::GetLastError(), Error::kOpenFailed);
            EXPECT_EQ(NewestErrorMessage(), "Win32 Open - " + path);
        }
        // Refused opens must leave no trace: a failed create-new keeps "old", and a failed
        // open-existing does not create the file.
        if (c.contentAfter == nullptr) {
            EXPECT_FALSE(Exists(path));
        } else {
            EXPECT_EQ(ReadWholeFile(path), c.contentAfter);
        }
    }
}

TEST_F(OpenModeTest, BackslashesAreSeparatorsAndDescriptorsCloseOnExec) {
    WriteWholeFile(At("file"), "x");
    std::string path = folder.Text() + "\\file";
    File::FileHandlePtr handle = File::OpenOwned(path.c_str(), Mode::kRead | Mode::kOpenExisting);
    ASSERT_TRUE(handle);
    // The stored name already has the forward slash, so the separators are converted before the
    // handle keeps its name.
    EXPECT_STREQ(handle->name, At("file").c_str());
    // Without this flag, a program started through exec would inherit the open descriptor.
    EXPECT_NE(fcntl(handle->descriptor, F_GETFD) & FD_CLOEXEC, 0);
}

TEST_F(OpenModeTest, ADirectoryIsNotOpenedAsAFile) {
    FileHandle* handle = nullptr;
    // POSIX open() itself accepts a directory for reading, so the refusal has to come from the
    // file code.
    EXPECT_FALSE(File::Open(folder.Text().c_str(), Mode::kRead | Mode::kOpenExisting, handle));
    EXPECT_EQ(Error::GetLastError(), Error::kOpenFailed);
    EXPECT_EQ(NewestErrorMessage(), "Win32 Open - " + folder.Text());
}

TEST_F(OpenModeTest, AppendStartsAtTheEndAndPositionedWritesKeepTheirOffsets) {
    WriteWholeFile(At("file"), "abc");
    File::FileHandlePtr handle = File::OpenOwned(At("file").c_str(), Mode::kWrite | Mode::kAppend);  // 0x202
    ASSERT_TRUE(handle);
    std::int64_t position = -1;
    ASSERT_TRUE(File::GetPosition(handle.get(), position));
    // The three bytes of "abc" put the position at 3 before anything is written.
    EXPECT_EQ(position, 3);
    EXPECT_TRUE(File::WriteBuffer(handle.get(), "def", 3));
    handle.reset();
    EXPECT_EQ(ReadWholeFile(At("file")), "abcdef");

    // The storage file's mode: append, shares, preallocation and WriteAt at 0.
    handle = File::OpenOwned(At("file").c_str(), 0x620f);
    ASSERT_TRUE(handle);
    // The mode contains the append bit 0x200, yet the write must land at offset 0. On Linux, a
    // descriptor opened with O_APPEND ignores the offset of pwrite, which would give "abcdefX"
    // here. Append must therefore mean a starting position, not that system flag.
    EXPECT_TRUE(File::WriteAtBuffer(handle.get(), "X", 0, 1));
    handle.reset();
    EXPECT_EQ(ReadWholeFile(At("file")), "Xbcdef");
}

TEST_F(OpenModeTest, ReopeningNeverEmptiesTheFile) {
    FileHandle* handle = nullptr;
    ASSERT_TRUE(File::Open(At("file").c_str(), Mode::kWrite | Mode::kTruncate, handle));  // 0x402
    ASSERT_TRUE(File::WriteBuffer(handle, "data", 4));
    // Adds read access to a write-only handle. Were the truncate bit applied a second time, the
    // four bytes just written would be lost.
    ASSERT_TRUE(File::Reopen(handle, Mode::kRead));
    // The create bits are gone from the stored mode too, so a later reopen cannot apply them
    // either.
    EXPECT_EQ(handle->openMode & Mode::kCreateBits, 0u);
    EXPECT_NE(handle->openMode & Mode::kRead, 0u);
    char text[4] = {};
    EXPECT_TRUE(File::ReadAtExact(handle, text, 0, 4));
    EXPECT_EQ(std::string(text, 4), "data");
    ASSERT_TRUE(File::Close(handle));

    ASSERT_TRUE(File::Open(At("other").c_str(), Mode::kWrite | Mode::kCreateNew, handle));  // 0x802
    ASSERT_TRUE(File::WriteBuffer(handle, "kept", 4));
    // Repeating create-new would fail here, because the file exists by now.
    ASSERT_TRUE(File::ReopenByName(handle));
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(File::Close(handle));
    EXPECT_EQ(ReadWholeFile(At("other")), "kept");
}

TEST_F(OpenModeTest, AFailedReopenLeavesTheHandleWorking) {
    FileHandle* handle = nullptr;
    ASSERT_TRUE(File::Open(At("file").c_str(), Mode::kRead | Mode::kWrite, handle));
    ASSERT_TRUE(File::WriteBuffer(handle, "abc", 3));
    // On POSIX, unlinking removes only the name; the open descriptor still reaches the content.
    // The reopen below then has no name to open, while the old descriptor can still serve reads.
    ASSERT_EQ(unlink(At("file").c_str()), 0);
    const FileOpenMode::Bits before = handle->openMode;
    EXPECT_FALSE(File::Reopen(handle, Mode::kShareRead));
    EXPECT_EQ(Error::GetLastError(), Error::kOpenFailed);
    EXPECT_EQ(NewestErrorMessage(), "Win32 Close");
    // A reopen that fails must change neither the mode nor the descriptor, as the read below
    // confirms.
    EXPECT_EQ(handle->openMode, before);
    char text[3] = {};
    EXPECT_TRUE(File::ReadAtExact(handle, text, 0, 3));
    EXPECT_FALSE(Exists(At("file"))) << "a reopen creates nothing";
    EXPECT_TRUE(File::Close(handle));
}

}  // namespace
}  // namespace Quillmar
