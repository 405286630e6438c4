/*
 * Checks the priority list reader at two levels: texts held in memory go line by line through the
 * parser, and a file on disk goes through the loader. The first test is a table whose rows give an
 * input, the verdict and the records left behind, so failing inputs are also checked for what they
 * kept. Both tests share one example text, which the second writes to a temporary folder.
 */
#include "engine/planner/PriorityList.h"

#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace Quillmar::Engine {
namespace {

struct Parsed {
    bool ok = false;
    std::vector<PriorityListRecord> records;
};

// The parser fills the record list of the result directly, so records closed before a bad line are
// still there when ok is false.
Parsed ParseText(const std::string& text) {
    Parsed parsed;
    PriorityListParser parser(parsed.records);
    std::vector<char> buffer(text.begin(), text.end());
    parsed.ok = ForEachLine(buffer, [&](std::string_view line) { return parser.ParsePriorityListLine(line); });
    return parsed;
}

const char* const kExample =
    "[FileName=Data/a.bin]\n[FileSizeBytes=1048576]\n[ChunkSizeBytes=262144]\n[PriorityCount=2]\n"
    "<0;2>:0;\n<2;4>:1;\n";

TEST(PriorityList, Parses) {
    const PriorityListRecord example{"Data/a.bin", 1048576, 262144, {{0, {{0, 2}}}, {1, {{2, 4}}}}};
    struct Case {
        const char* what;
        std::string text;
        bool ok;
        std::vector<PriorityListRecord> records;
    };
    // A failing row can still expect records. Without the final line break the lost character is
    // the closing ']', so [PriorityCount=0] closes no record and the list stays empty. The row
    // ending in {{}} expects one record of default values, from the [PriorityCount=0] before the
    // bad line; the one after it adds nothing.
    const Case cases[] = {
        {"the example", kExample, true, {example}},
        {"CR line ends, leading blanks, empty lines, unknown keys, text after the last ';'",
         "\r\n  [FileName=Data/a.bin]\r\n\t[Other=1]\r\n[FileSizeBytes=1048576]\r\n\r\n[ChunkSizeBytes=262144]\r"
         "[PriorityCount=2]\r\n <0;2>:0; trailing\r\n<2;4>:1;x\r\n",
         true,
         {example}},
        {"PriorityCount 0 closes the record at once",
         "[FileName=a]\n[PriorityCount=0]\n[FileName=b]\n",
         true,
         {{"a", 0, 0, {}}}},
        {"entries of one priority gather in file order; last <= first gives none",
         "[FileName=a]\n[PriorityCount=3]\n<5;7>:2;\n<1;2>:2;\n<3;3>:0;\n",
         true,
         {{"a", 0, 0, {{2, {{5, 7}, {1, 2}}}, {0, {{3, 3}}}}}}},
        {"a record cut short is not kept; those before it are",
         std::string(kExample) + "[FileName=b]\n[PriorityCount=2]\n<0;1>:0;\n",
         true,
         {example}},
        {"without a final line break the last character is lost", "[FileName=a]\n[PriorityCount=0]", false, {}},
        {"a header without '=' fails", std::string(kExample) + "[FileName]\n[PriorityCount=0]\n", false, {example}},
        {"a header without ']' fails", "[FileName=a\n[PriorityCount=0]\n", false, {}},
        {"an entry without its separators fails", "[PriorityCount=1]\n<0;2:0;\n", false, {}},
        {"a negative priority fails", "[PriorityCount=1]\n<0;2>:-1;\n", false, {}},
        {"any other line fails", "[PriorityCount=0]\nhello\n[PriorityCount=0]\n", false, {{}}},
        {"an empty text has no lines", "", true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Parsed parsed = ParseText(c.text);
        EXPECT_EQ(parsed.ok, c.ok);
        EXPECT_EQ(parsed.records, c.records);
    }
}

TEST(PriorityList, LoadsTheLooseFile) {
    Testing::TemporaryFolder folder;
    const std::string path = (folder / "priorities.txt").string();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the loader opens it.
    std::ofstream(path, std::ios::binary) << kExample;

    std::vector<PriorityListRecord> records;
    EXPECT_TRUE(LoadPriorityListFile(path, records));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].fileName, "Data/a.bin");

    // Emptied so that the checks below show that neither call adds a record. An empty path counts
    // as success, a missing file as failure.
    records.clear();
    EXPECT_TRUE(LoadPriorityListFile("", records));
    EXPECT_TRUE(records.empty());
    EXPECT_FALSE(LoadPriorityListFile((folder / "missing.txt").string(), records));
    EXPECT_TRUE(records.empty());
}

}  // namespace
}  // namespace Quillmar::Engine
