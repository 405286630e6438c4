/*
 * Checks how a log file's path comes about: patterns in the name are expanded from a given time, a
 * base directory is chosen from type 0's and the type's own, and the two are joined into a folder
 * and a full path. The tests are tables of inputs and results, and the calls take the time as an
 * argument, so the outcome doesn't depend on a running clock.
 */
#include "core/log/LogPath.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/core/log/support/LogTestSupport.h"

namespace Quillmar::Log {
namespace {

TEST(LogPath, FileNamePatterns) {
    struct Case {
        const char* name;
        const char* expanded;
    };
    // The name is read from left to right, a '%' taking the next character with it. In "%%%" the
    // first two give one '%' and the third, at the end, gives nothing.
    const Case cases[] = {
        {"x_%T.log", "x_240305-060708.log"},
        {"%Y", "240305"},
        {"stats-%Y-%T", "stats-240305-240305-060708"},
        {"100%%.log", "100%.log"},
        {"a%q.log", "a.log"},  // an unknown pattern goes with its character
        {"a%", "a"},           // a trailing '%' ends the name: nothing beyond is read
        {"%%%", "%"},
        {"plain.log", "plain.log"},
    };
    for (const Case& c : cases) EXPECT_EQ(ExpandFileName(c.name, Testing::FixedTime()), c.expanded) << c.name;
}

TEST(LogPath, FileNamePatternIsTheSameForEveryCall) {
    const std::string first = ExpandFileName("x_%T.log", Testing::FixedTime());
    EXPECT_EQ(ExpandFileName("x_%T.log", Testing::FixedTime()), first);
}

TEST(LogPath, BaseDirectoryChoice) {
    struct Case {
        const char* typeZero;
        const char* type;
        const char* chosen;
    };
    const Case cases[] = {
        {"/opt/q/", "", "/opt/q/"},          // the type has none: type 0's
        {"/opt/q/", "sub/", "/opt/q/sub/"},  // relative under absolute: joined
        {"/opt/q", "sub/", "/opt/q/sub/"},
        {"/opt/q/", "/var/x/", "/var/x/"},  // the type's own absolute one
        {"rel/", "sub/", "sub/"},           // type 0's is not absolute: the type's
        {"", "sub/", "sub/"},
        {"", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseBaseDirectory(c.typeZero, c.type), c.chosen) << c.typeZero << " + " << c.type;
}

// The folder is what has to exist before the file can be opened. It loses its final slash when it
// comes from the name, but stays as the base was given ("/opt/q/") when the name has no folder.
TEST(LogPath, FullPaths) {
    struct Case {
        const char* name;
        const char* typeZero;
        const char* type;
        const char* folder;
        const char* path;
    };
    const Case cases[] = {
        {"Logs/Downloader.log", "/opt/q/", "", "/opt/q/Logs", "/opt/q/Logs/Downloader.log"},
        {"Logs\\Sub\\x_%Y.log", "/opt/q/", "", "/opt/q/Logs/Sub", "/opt/q/Logs/Sub/x_240305.log"},
        {"plain.log", "/opt/q/", "", "/opt/q/", "/opt/q/plain.log"},
        {"/var/log/q/a.log", "/opt/q/", "sub/", "/var/log/q", "/var/log/q/a.log"},  // absolute: no base
        {"/a.log", "/opt/q/", "", "/", "/a.log"},
        {"Logs/a.log", "", "", "Logs", "Logs/a.log"},
        {"a.log", "", "", "", "a.log"},
    };
    for (const Case& c : cases) {
        const auto built = BuildPath(c.name, c.typeZero, c.type, Testing::FixedTime());
        ASSERT_TRUE(built.has_value()) << c.name;
        EXPECT_EQ(built->folder, c.folder) << c.name;
        EXPECT_EQ(built->path, c.path) << c.name;
    }
}

TEST(LogPath, OverlongPathIsRefusedNotCut) {
    // The base is kMaxPathLength - 6 characters long with its two slashes. "a.log" brings the path
    // to kMaxPathLength - 1, which fits, and "abcd.log" to kMaxPathLength + 2, which doesn't.
    const std::string base = "/" + std::string(kMaxPathLength - 8, 'b') + "/";
    EXPECT_TRUE(BuildPath("a.log", base, "", Testing::FixedTime()).has_value());
    EXPECT_FALSE(BuildPath("abcd.log", base, "", Testing::FixedTime()).has_value());
}

}  // namespace
}  // namespace Quillmar::Log
