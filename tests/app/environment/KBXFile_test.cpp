/*
 * Checks how SET lines are parsed and how a KBXFile carries them between memory and disk.
 * ParseLine is called on its own, without an object; the other tests compare an object's answers
 * with the bytes in a temporary folder. A dirtying change is written at once unless a hold is
 * open, so the tests read the file straight after SetValue or Release. IsDirty tells whether a
 * write is still owed.
 */
#include "app/environment/KBXFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/TemporaryFolder.h"
#include "tests/support/WholeFile.h"

namespace Quillmar::App::KBX {
namespace {

using Testing::ReadWholeFile;
using Testing::WriteWholeFile;

// The keyword matches in either case while the name keeps its own. The value runs from the first
// quote to the last, so inner quotes stay and text after the last one is dropped. A carriage
// return at the end is tolerated, but a digit in the name, a missing quote or a missing space
// refuses the line.
TEST(KBXFile, ReadsNameAndValueOfSetLines) {
    const struct {
        const char* line;
        bool matches;
        const char* name;
        const char* value;
    } cases[] = {
        {R"(SET locale "deDE")", true, "locale", "deDE"},
        {R"(set   Locale	"frFR")", true, "Locale", "frFR"},
        {R"(  SET downloaderTags "a,,b"  trailing)", true, "downloaderTags", "a,,b"},
        {R"(SET gxWindow "say "hi" now")", true, "gxWindow", R"(say "hi" now)"},
        {"SET empty \"\"\r", true, "empty", ""},
        {R"(SET name2 "x")", false, "", ""},
        {R"(SET locale deDE)", false, "", ""},
        {R"(SETlocale "deDE")", false, "", ""},
        {"", false, "", ""},
    };
    for (const auto& c : cases) {
        std::string name, value;
        EXPECT_EQ(KBXFile::ParseLine(c.line, name, value), c.matches) << c.line;
        if (!c.matches) continue;
        EXPECT_EQ(name, c.name) << c.line;
        EXPECT_EQ(value, c.value) << c.line;
    }
}

class KBXFileTest : public ::testing::Test {
protected:
    Testing::TemporaryFolder folder_{"quillmar-kbx"};
};

TEST_F(KBXFileTest, LoadKeepsTheLastValueOfANameAndSkipsOtherLines) {
    const auto path = folder_ / "Config.kbx";
    // Mixes both kinds of line end, and the last line has none, so the reader has to cope with
    // each.
    WriteWholeFile(path, "# comment\r\nSET locale \"enUS\"\r\nSET gxRes \"800x600\"\nSET locale \"deDE\"\nno line end");
    KBXFile file;
    EXPECT_TRUE(file.Load(path.string()));
    EXPECT_EQ(file.GetValue("locale"), "deDE");
    EXPECT_EQ(file.GetValue("gxRes"), "800x600");
    // Unlike the SET keyword, names are compared with their case.
    EXPECT_EQ(file.GetValue("LOCALE"), "");
    EXPECT_EQ(file.Values().size(), 2u);
    EXPECT_FALSE(file.IsDirty());
    // Reading never writes: the file is as it was.
    EXPECT_TRUE(ReadWholeFile(path).starts_with("# comment"));
}

TEST_F(KBXFileTest, AMissingFileLoadsEmptyAndGetValueLoadsOnFirstUse) {
    KBXFile missing;
    EXPECT_FALSE(missing.Load((folder_ / "absent.kbx").string()));
    // A failed load still counts as loaded, so an absent file acts as an empty one.
    EXPECT_TRUE(missing.IsLoaded());
    EXPECT_EQ(missing.GetValue("locale"), "");

    const auto path = folder_ / "Launcher.kbx";
    WriteWholeFile(path, "SET downloaderTags \"hd\"\n");
    KBXFile lazy(path.string());
    EXPECT_FALSE(lazy.IsLoaded());
    EXPECT_EQ(lazy.GetValue("downloaderTags"), "hd");
    EXPECT_TRUE(lazy.IsLoaded());
}

TEST_F(KBXFileTest, ChangesAreSavedInNameOrderOnceNoHoldIsLeft) {
    const auto path = folder_ / "KBX" / "Config.kbx";
    KBXFile file(path.string());
    file.Hold();
    file.SetValue("zeta", "1");
    file.SetValue("alpha", "two words");
    EXPECT_TRUE(file.IsDirty());
    EXPECT_FALSE(std::filesystem::exists(path));
    // Giving back the only hold writes both changes in one go and creates the KBX folder, which
    // did not exist before.
    file.Release();
    EXPECT_FALSE(file.IsDirty());
    EXPECT_EQ(ReadWholeFile(path), "SET alpha \"two words\"\nSET zeta \"1\"\n");

    // The same value again changes nothing; a change without dirtying is
    // kept in memory only.
    file.SetValue("alpha", "two words");
    file.SetValue("zeta", "9", false);
    EXPECT_FALSE(file.IsDirty());
    EXPECT_EQ(ReadWholeFile(path), "SET alpha \"two words\"\nSET zeta \"1\"\n");

    KBXFile again;
    // A second object sees only what reached the disk.
    ASSERT_TRUE(again.Load(path.string()));
    EXPECT_EQ(again.GetValue("alpha"), "two words");
}

TEST_F(KBXFileTest, SaveReplacesAPlainFileWhereItsFolderBelongs) {
    WriteWholeFile(folder_ / "KBX", "not a folder");
    KBXFile file((folder_ / "KBX" / "Config.kbx").string());
    file.SetValue("locale", "frFR");
    EXPECT_FALSE(file.IsDirty());
    EXPECT_EQ(ReadWholeFile(folder_ / "KBX" / "Config.kbx"), "SET locale \"frFR\"\n");
}

TEST_F(KBXFileTest, AFileThatCannotBeWrittenStaysDirtyAndIsTriedAgain) {
    // A folder where the file is written first makes every write fail, for
    // root as well.
    const auto path = folder_ / "Config.kbx";
    // The inner folder keeps Config.kbx.tmp from being empty, so a plain remove cannot clear it
    // out of the way either.
    std::filesystem::create_directories(folder_ / "Config.kbx.tmp" / "in the way");
    KBXFile file(path.string());
    file.SetValue("locale", "frFR");
    EXPECT_TRUE(file.IsDirty());
    EXPECT_FALSE(std::filesystem::exists(path));

    std::filesystem::remove_all(folder_ / "Config.kbx.tmp");
    // The next change retries the write; only the newest value is found in the file.
    file.SetValue("locale", "deDE");
    EXPECT_FALSE(file.IsDirty());
    EXPECT_EQ(ReadWholeFile(path), "SET locale \"deDE\"\n");
}

}  // namespace
}  // namespace Quillmar::App::KBX
