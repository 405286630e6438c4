#include "core/system/ProgramPaths.h"

#include "tests/core/system/support/TestEnvironment.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace Quillmar {
namespace {

using Testing::ScopedVariable;
using Testing::TemporaryFolder;

// Calls get with a buffer of exactly size bytes and returns the text, or
// nullopt when get refused.
template <typename Get>
std::optional<std::string> Fetch(Get get, std::size_t size) {
    std::vector<char> buffer(size, '#');
    if (!get(std::span<char>(buffer))) return std::nullopt;
    return std::string(buffer.data());
}

// Each text must fit a buffer one longer than itself, and be refused (never
// cut) by a buffer of its own length.
template <typename Get>
void ExpectExactFit(Get get, const std::string& expected) {
    EXPECT_EQ(Fetch(get, expected.size() + 1), expected);
    EXPECT_EQ(Fetch(get, expected.size()), std::nullopt);
    EXPECT_FALSE(get(std::span<char>()));
}

TEST(ProgramPaths, ExecutablePathAndDirectory) {
    const std::string path = std::filesystem::canonical("/proc/self/exe").string();
    ASSERT_EQ(path.substr(path.rfind('/') + 1), "core_system_tests");
    ExpectExactFit(Process::GetExecutablePath, path);
    ExpectExactFit(Process::GetExecutableDirectory, path.substr(0, path.rfind('/') + 1));
}

TEST(ProgramPaths, TempDirectory) {
    TemporaryFolder scratch;
    struct Case {
        std::optional<std::string> tmpdir;
        std::string expected;
    };
    const Case cases[] = {
        {std::nullopt, "/tmp/"},
        {"", "/tmp/"},
        {scratch.Text(), scratch.Text() + "/"},
        {scratch.Text() + "/", scratch.Text() + "/"},
        {scratch.Text() + "/missing", "/tmp/"},
    };
    for (const Case& c : cases) {
        ScopedVariable tmpdir("TMPDIR", c.tmpdir);
        ExpectExactFit(File::GetTempDirectory, c.expected);
        EXPECT_EQ(Fetch(File::GetTempDirectory, 4096), c.expected);  // a large buffer is no error
    }
}

TEST(ProgramPaths, TempFileName) {
    TemporaryFolder scratch;
    char first[260], second[260];
    ASSERT_TRUE(File::GetTempFileName(scratch.Text(), "DOW", first));
    ASSERT_TRUE(File::GetTempFileName(scratch.Text() + "/", "DOW", second));
    EXPECT_NE(std::string(first), std::string(second));
    for (const char* name : {first, second}) {
        std::filesystem::path made(name);
        EXPECT_EQ(made.parent_path(), scratch.Path());
        EXPECT_EQ(made.filename().string().rfind("DOW", 0), 0u) << name;
        EXPECT_EQ(made.extension(), ".tmp");
        EXPECT_TRUE(std::filesystem::is_regular_file(made));
        EXPECT_EQ(std::filesystem::file_size(made), 0u);
    }

    // A name that does not fit is an error, and leaves no file behind.
    char tooSmall[8];
    EXPECT_FALSE(File::GetTempFileName(scratch.Text(), "DOW", tooSmall));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.Path()), {}), 2);
    EXPECT_FALSE(File::GetTempFileName(scratch.Text() + "/missing", "DOW", first));
    EXPECT_FALSE(File::GetTempFileName("", "DOW", first));
}

TEST(ProgramPaths, ComputerName) {
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host), 0);
    ExpectExactFit(System::GetComputerName, host);
}

}  // namespace
}  // namespace Quillmar
