#pragma once
// Helpers of the file-layer tests: a fixture with a fresh folder, the shared
// whole-file reads and writes, what is on disk, the newest error text, and
// fault injection through the system-call table.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/file/SystemCalls.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WholeFile.h"

namespace Quillmar::Testing {

// Whether anything, a dangling link included, is at the path.
bool Exists(const std::filesystem::path& path);
// The bytes the file takes on disk, -1 when it is missing.
std::int64_t AllocatedBytes(const std::filesystem::path& path);

// The message of the newest entry of the calling thread's error chain, ""
// when there is none.
std::string NewestErrorMessage();
// Clears the calling thread's last error and its chain.
void ClearErrors();

// What the faulty system calls do; each field left at its default lets the
// real call run.
struct Faults {
    int writeError = 0;           // errno of write and pwrite
    bool writeNothing = false;    // write and pwrite accept no byte
    int truncateError = 0;        // errno of ftruncate
    int fallocateError = 0;       // errno of fallocate
    int descriptorStatError = 0;  // errno of statx on a descriptor
    int renameError = 0;          // errno of renameat2
    std::size_t readLimit = 0;    // most bytes per read and pread
    // Called before each pread with its running number (from 1).
    void (*beforePread)(int call) = nullptr;
    std::vector<std::size_t> preadSizes;   // sizes asked of pread
    std::vector<std::size_t> pwriteSizes;  // sizes given to pwrite
};

// A fresh folder for each test, which starts with no error left over.
class FolderTest : public ::testing::Test {
protected:
    void SetUp() override { ClearErrors(); }
    // The path of a name inside the folder.
    std::string At(const std::string& name) const { return (folder / name).string(); }

    TemporaryFolder folder;
};

// Installs the faulty table while it lives; `faults` starts at the defaults.
class FaultInjection {
public:
    FaultInjection();
    ~FaultInjection();
    FaultInjection(const FaultInjection&) = delete;
    FaultInjection& operator=(const FaultInjection&) = delete;

    Faults& faults;

private:
    const File::Posix::SystemCalls* previous_;
};

}  // namespace Quillmar::Testing
