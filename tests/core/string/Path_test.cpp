/*
 * Covers path helpers that find parts of a path, convert and append separators, split, and join.
 * Small wrappers run a function on a local buffer and return the text, putting "refused:" in front
 * when it reports failure, so that one comparison checks both the result and what is left in the
 * buffer. Both slash kinds count as separators throughout, and the kind already used in a path
 * usually decides which one is written. Null inputs are part of the contract and mostly behave
 * like empty text.
 */
#include "core/string/Path.h"

#include "tests/core/string/support/TextCases.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using Quillmar::Testing::CheckTexts;
using namespace Quillmar::Path;

template <typename Function>
std::string Converted(Function convert, const char* source) {
    char buffer[64];
    // The returned pointer is copied into a string before the buffer it points to goes away.
    return convert(source, buffer, sizeof buffer);
}

std::string Joined(const char* base, const char* relative, std::size_t size = 64) {
    char buffer[64];
    // The filler reveals a refused join that fails to clear its output.
    std::memset(buffer, 'x', sizeof buffer);
    const bool ok = Join(buffer, size, base, relative);
    return (ok ? "" : "refused:") + std::string(buffer);
}

std::string Contained(const char* base, const char* relative) {
    // The old text must be gone after a refusal, so that a caller who ignores the result does not
    // use a leftover path.
    char buffer[64] = "stale";
    const bool ok = JoinContained(buffer, sizeof buffer, base, relative);
    return (ok ? "" : "refused:") + std::string(buffer);
}

std::string WithSeparator(const char* path, char kind, std::size_t size = 16) {
    char buffer[16];
    std::strcpy(buffer, path);
    // The size may be smaller than the real buffer, which lets a case act as if the buffer were
    // full.
    const bool ok = AppendSeparator(buffer, size, kind);
    return (ok ? "" : "refused:") + std::string(buffer);
}

TEST(Path, Finders) {
    const char* noExtension = "dir.d/file";
    // A missing extension gives a pointer to the terminator rather than null, and the dot in the
    // directory name does not count.
    EXPECT_EQ(FindExtension(noExtension), noExtension + std::strlen(noExtension));
    const char* name = "a\\b/c.txt";
    EXPECT_EQ(FindFileName(name), name + 4);
    EXPECT_EQ(FindLastSlash(name), name + 3);
    // The second argument limits the search to the first 3 characters, so the slash at index 3 is
    // passed over and the backslash at index 1 is found.
    EXPECT_EQ(FindLastSlash(name, 3), name + 1);
    EXPECT_EQ(FindLastSlash("abc"), nullptr);
    EXPECT_EQ(FindLastSlash(static_cast<const char*>(nullptr)), nullptr);
    // The two extension finders differ: FindExtension returns the text after the last dot,
    // FindExtensionAt includes the dot.
    CheckTexts({
        {"extension of dir.d/file", FindExtension("dir.d/file"), ""},
        {"double extension", FindExtension("a/b.tar.gz"), "gz"},
        {"offset 0", FindExtensionAt("a/b.txt", 0), ".txt"},
        {"offset past the end", FindExtensionAt("a/b.", 5), ""},
        {"null extension", FindExtension(static_cast<const char*>(nullptr)), ""},
        {"file name", FindFileName("a\\b/c.txt"), "c.txt"},
        {"no separator", FindFileName("name"), "name"},
        {"trailing separator", FindFileName("dir/"), ""},
        {"null file name", FindFileName(static_cast<const char*>(nullptr)), ""},
    });
    EXPECT_EQ(FirstSeparator("a\\b/c"), '\\');
    EXPECT_EQ(FirstSeparator("a/b\\c"), '/');
    EXPECT_EQ(FirstSeparator("abc"), '\\');
    EXPECT_EQ(FirstSeparator(nullptr), '\\');
    EXPECT_TRUE(IsSeparator('/'));
    EXPECT_TRUE(IsSeparator('\\'));
    EXPECT_FALSE(IsSeparator(':'));
}

TEST(Path, SeparatorConversions) {
    // Normalize turns all separators into the kind that comes first, so "C:/a\b/c" becomes all
    // forward and "C:\a/b\c" all backward.
    CheckTexts({
        {"forward", Converted(ToForwardSlashes, "C:\\a\\b/c"), "C:/a/b/c"},
        {"back", Converted(ToBackslashes, "C:/a/b\\c"), "C:\\a\\b\\c"},
        {"native is forward here", Converted(ToNative, "a\\b"), "a/b"},
        {"normalize to forward", Converted(Normalize, "C:/a\\b/c"), "C:/a/b/c"},
        {"normalize to back", Converted(Normalize, "C:\\a/b\\c"), "C:\\a\\b\\c"},
        {"normalize without separator", Converted(Normalize, "name"), "name"},
        {"null source", Converted(ToForwardSlashes, nullptr), ""},
    });
    // Source and destination may be the same buffer.
    char inPlace[] = "a\\b\\c";
    ToForwardSlashes(inPlace, inPlace, sizeof inPlace);
    EXPECT_STREQ(inPlace, "a/b/c");
    char small[4];
    EXPECT_STREQ(ToBackslashes("a/b/c", small, sizeof small), "a\\b");
}

TEST(Path, Split) {
    struct SplitCase {
        const char* path;
        std::size_t directorySize;
        const char* directory;
        const char* name;
    };
    // The directory keeps its trailing separator. With a directory size of 3 it is cut to "C:",
    // while the name still comes out whole.
    const SplitCase cases[] = {
        {"C:/x/y.txt", 16, "C:/x/", "y.txt"}, {"name", 16, "", "name"},         {"/", 16, "/", ""},
        {"a\\b/c", 16, "a\\b/", "c"},         {"C:/x/y.txt", 3, "C:", "y.txt"}, {nullptr, 16, "", ""},
    };
    for (const auto& c : cases) {
        char directory[16] = "stale";
        char name[16] = "stale";
        Split(c.path, directory, c.directorySize, name, sizeof name);
        EXPECT_STREQ(directory, c.directory) << (c.path ? c.path : "null");
        EXPECT_STREQ(name, c.name) << (c.path ? c.path : "null");
    }
    char name[8];
    // A null directory skips that half, for callers that want just the name.
    Split("a/b", nullptr, 0, name, sizeof name);
    EXPECT_STREQ(name, "b");
}

TEST(Path, AppendAndStripSeparator) {
    // A separator already at the end is overwritten, which needs no extra room: "abc/" fits size 5
    // with its terminator and can still change. "abcd" would need 6 bytes, so it is refused and
    // left as it was.
    CheckTexts({
        {"first separator decides", WithSeparator("C:/dir\\", 0), "C:/dir/"},
        {"already there", WithSeparator("C:/dir/", 0), "C:/dir/"},
        {"added of the path's kind", WithSeparator("a\\b", 0), "a\\b\\"},
        {"no separator: backslash", WithSeparator("dir", 0), "dir\\"},
        {"explicit kind", WithSeparator("a/b", '\\'), "a/b\\"},
        {"other kind replaced", WithSeparator("a/b/", '\\'), "a/b\\"},
        {"exactly fits", WithSeparator("abc", 0, 5), "abc\\"},
        {"full buffer unchanged", WithSeparator("abcd", 0, 5), "refused:abcd"},
        {"full buffer, trailing separator replaced", WithSeparator("abc/", '\\', 5), "abc\\"},
        {"size below 2", WithSeparator("", '/', 1), "refused:"},
    });
    EXPECT_FALSE(AppendSeparator(nullptr, 8, '/'));

    // Each call removes at most one separator, and a path without one stays unchanged.
    char path[] = "a//";
    StripTrailingSeparator(path);
    EXPECT_STREQ(path, "a/");
    StripTrailingSeparator(path);
    EXPECT_STREQ(path, "a");
    StripTrailingSeparator(path);
    EXPECT_STREQ(path, "a");
    StripTrailingSeparator(nullptr);
}

TEST(Path, Join) {
    // A leading separator on the relative part is dropped and its other separators take the kind
    // of the base. An empty base adds no separator, so the result stays relative. "/ab/cd" has 6
    // characters and needs 7 bytes; with 6 the join is refused and the output emptied.
    CheckTexts({
        {"backslash base", Joined("C:\\base", "/rel/file"), "C:\\base\\rel\\file"},
        {"base with separator", Joined("C:/base/", "\\x"), "C:/base/x"},
        {"posix base", Joined("/data", "a\\b"), "/data/a/b"},
        {"root base", Joined("/", "x"), "/x"},
        {"empty base", Joined("", "a/b"), "a/b"},
        {"null base", Joined(nullptr, "a"), "a"},
        {"null relative", Joined("/a", nullptr), "/a/"},
        {"exactly fits", Joined("/ab", "cd", 7), "/ab/cd"},
        {"one byte short", Joined("/ab", "cd", 6), "refused:"},
        {"base too long", Joined("/abcdef", "x", 4), "refused:"},
    });
    char buffer[32] = "/games/data";
    // The base may be the output buffer itself, so a path can be extended in place.
    ASSERT_TRUE(Join(buffer, sizeof buffer, buffer, "file.kvr"));
    EXPECT_STREQ(buffer, "/games/data/file.kvr");
}

TEST(Path, JoinContainedRefusesEscapingParts) {
    // Parts are judged by component and not resolved: "a/.." would end up back in the base but is
    // refused all the same. Names that merely contain dots, such as "..a", "b.." and "...", pass,
    // and so does a single dot.
    CheckTexts({
        {"plain", Contained("/dl", "a/b.txt"), "/dl/a/b.txt"},
        {"backslashes", Contained("/dl", "a\\b"), "/dl/a/b"},
        {"dots in names", Contained("/dl", "..a/b../.../.hidden/./x"), "/dl/..a/b../.../.hidden/./x"},
        {"parent", Contained("/dl", "../x"), "refused:"},
        {"parent inside", Contained("/dl", "a/../../x"), "refused:"},
        {"parent at the end", Contained("/dl", "a/.."), "refused:"},
        {"parent with backslash", Contained("/dl", "a\\..\\x"), "refused:"},
        {"absolute", Contained("/dl", "/etc/passwd"), "refused:"},
        {"absolute backslash", Contained("/dl", "\\x"), "refused:"},
        {"drive", Contained("/dl", "C:x"), "refused:"},
        {"drive root", Contained("/dl", "c:\\x"), "refused:"},
        {"empty component", Contained("/dl", "a//b"), "refused:"},
        {"trailing separator", Contained("/dl", "a/"), "refused:"},
        {"empty", Contained("/dl", ""), "refused:"},
        {"null", Contained("/dl", nullptr), "refused:"},
    });
    char small[8];
    // "/dl/long-name" needs 14 bytes; a join that is too long is refused and emptied like a
    // forbidden one.
    EXPECT_FALSE(JoinContained(small, sizeof small, "/dl", "long-name"));
    EXPECT_STREQ(small, "");
}

TEST(Path, PosixRoots) {
    struct RootCase {
        const char* path;
        bool absolute;
        std::size_t root;
    };
    // A drive is no root under these rules, so "C:/a" counts as relative here. JoinContained
    // therefore has to refuse drives by a check other than this one.
    const RootCase cases[] = {
        {"/a/b", true, 1},  {"\\a", true, 1}, {"/", true, 1},      {"a/b", false, 0},
        {"C:/a", false, 0}, {"", false, 0},   {nullptr, false, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsAbsolute(c.path), c.absolute) << (c.path ? c.path : "null");
        EXPECT_EQ(GetRootLength(c.path), c.root) << (c.path ? c.path : "null");
    }
}

}  // namespace
