/*
 * Checks where the log goes and what switches logging on. The first two tests cover the folder
 * with and without the option. The third gives KeepsLoggingOn at most one reason at a time, with a
 * temporary folder as the place where it looks for games.
 */
#include "app/startup/Logging.h"

#include "common/config/Config.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace Quillmar::App {
namespace {

TEST(ChooseLogFolder, EndsTheOptionInExactlyOneSeparator) {
    struct Case {
        const char* option;
        const char* folder;
    };
    // A backslash at the end counts as a separator and is kept as it is, and a path made of
    // slashes alone shrinks to one slash, not to nothing.
    const Case cases[] = {
        {"/var/logs", "/var/logs/"},
        {"/var/logs/", "/var/logs/"},
        {"/var/logs///", "/var/logs/"},
        {"logs\\", "logs\\"},
        {"/", "/"},
        {"//", "/"},
    };
    for (const Case& c : cases) {
        Config config;
        config.logFolder = c.option;
        EXPECT_EQ(ChooseLogFolder(config), c.folder) << c.option;
    }
}

TEST(ChooseLogFolder, IsTheProgramFolderWithoutTheOption) {
    Config config;
    const std::string folder = ChooseLogFolder(config);
    // Calling back() on an empty string is undefined, so the test stops here if it is empty.
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    EXPECT_TRUE(std::filesystem::is_directory(folder));
}

TEST(KeepsLoggingOn, AnyOfItsReasonsKeepsItOn) {
    const Quillmar::Testing::TemporaryFolder folder;
    const std::string base = folder.Text() + "/";

    struct Case {
        const char* name;
        bool logOption;
        std::uint32_t registry;
        std::int32_t hidden;
        const char* gameFile;
        bool on;
    };
    const Case cases[] = {
        {"nothing", false, 0, 0, nullptr, false},
        {"option", true, 0, 0, nullptr, true},
        {"registry", false, 1, 0, nullptr, true},
        {"hidden processing", false, 0, 2, nullptr, true},
        {"first game", false, 0, 0, "Vyr.exe", true},
        {"second game", false, 0, 0, "DR2.exe", true},
        {"third game", false, 0, 0, "Gravenholt III.exe", true},
    };
    for (const Case& c : cases) {
        if (c.gameFile) std::ofstream(folder / c.gameFile) << "x";
        Config config;
        config.log = c.logOption;
        config.hiddenProcessing = c.hidden;
        EXPECT_EQ(KeepsLoggingOn(config, c.registry, base), c.on) << c.name;
        // The rows share the folder; a game file left in it would turn logging on for the next
        // one.
        if (c.gameFile) std::filesystem::remove(folder / c.gameFile);
    }
}

}  // namespace
}  // namespace Quillmar::App
