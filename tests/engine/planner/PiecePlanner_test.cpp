/*
 * Checks which priority each piece gets from a torrent's entries, their tags and the priority-list
 * records. The table test writes its records as text and parses them back before planning, so it
 * covers the parser and planner together. Separate tests pin the class limits and the tag filter's
 * rule that every tag must be known.
 */
#include "engine/planner/PiecePlanner.h"
#include "engine/planner/TagFilter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Quillmar::Engine {
namespace {

// The defaults describe a streaming entry without tags or priorities, at version -1. A case spells
// out only what it varies.
PlannedEntry Entry(std::string path, std::int64_t size, std::vector<std::int64_t> priorities = {},
                   std::int32_t version = -1, std::string type = "streaming", std::vector<std::string> tags = {}) {
    PlannedEntry entry;
    entry.path = std::move(path);
    entry.size = size;
    entry.keys.priorities = std::move(priorities);
    entry.keys.priorityVersion = version;
    entry.keys.type = std::move(type);
    entry.keys.tags = std::move(tags);
    return entry;
}

// The map goes from priority class to chunk ranges, whose end is exclusive: {0, 1} covers chunk 0
// alone.
PriorityListRecord Record(std::string name, std::int64_t size, std::int32_t chunk,
                          std::map<std::int32_t, std::vector<ChunkRange>> chunks) {
    return PriorityListRecord{std::move(name), size, chunk, std::move(chunks)};
}

TEST(PiecePlanner, EdgeCases) {
    struct Case {
        const char* what;
        std::int64_t pieceLength;
        std::int32_t pieceCount;
        std::vector<PlannedEntry> entries;
        std::vector<PriorityListRecord> records;
        std::vector<std::uint16_t> expected;
    };
    // Expected values are 0 for a piece that is not wanted and class plus one otherwise, so a
    // record putting chunk 0 in class 3 gives 4. The 16-bit result is capped: class 70000 is
    // expected as 65535 and does not wrap round. Entries lie end to end, so with sizes 500, 1000
    // and 1500 the third starts at offset 1500, inside piece 1. Where entries share a piece, the
    // later one decides: piece 0 ends at 0 because the rejected second entry starts in it.
    const Case cases[] = {
        {"an entry whose tag is not accepted is not downloaded",
         1000,
         4,
         {Entry("a", 2000, {1000}, 1), Entry("b", 2000, {}, -1, "loose", {"x"})},
         {},
         {1, 1, 0, 0}},
        {"an entry without tags is accepted",
         1000,
         2,
         {Entry("a", 2000, {1000, 2000}, 1, "streaming", {})},
         {},
         {1, 1}},
        {"no entry has priorities: every piece at 1 whatever the tags",
         1000,
         4,
         {Entry("a", 2000, {}, -1, "loose", {"x"}), Entry("b", 2000)},
         {},
         {1, 1, 1, 1}},
        {"version -1 gets the rounded end appended",
         1000,
         5,
         {Entry("a", 5000, {1000, 3000}, -1)},
         {},
         {1, 2, 2, 1, 1}},
        {"version 0 as well", 1000, 5, {Entry("a", 5000, {1000, 3000}, 0)}, {}, {1, 2, 2, 1, 1}},
        {"version 1 ends in the last class", 1000, 5, {Entry("a", 5000, {1000, 3000}, 1)}, {}, {1, 1, 1, 2, 2}},
        {"a single value leaves the entry in class 0", 1000, 3, {Entry("a", 3000, {1000}, 1)}, {}, {1, 1, 1}},
        {"an accepted entry that is not streaming keeps class 0",
         1000,
         4,
         {Entry("a", 4000, {1000, 2000, 3000}, 1, "loose")},
         {},
         {1, 1, 1, 1}},
        {"the second entry is planned from its own offset",
         1000,
         5,
         {Entry("a", 2000, {1000}, 1, "loose"), Entry("Data/b", 3000, {1000, 2000}, 1)},
         {},
         {1, 1, 1, 1, 2}},
        {"a piece is set by the offsets that fall into it",
         1000,
         3,
         {Entry("a", 500, {}, -1, "loose"), Entry("b", 1000, {}, -1, "loose", {"x"}), Entry("c", 1500, {1}, 1)},
         {},
         {0, 1, 1}},
        {"values past the torrent set nothing outside it",
         1000,
         2,
         {Entry("a", 2000, {-5000, 1000, 900000000000}, 1)},
         {},
         {2, 1}},
        {"a matching priority-list record sets the classes",
         1000,
         4,
         {Entry("Data/s.bin", 4000, {1000, 2000}, 1)},
         {Record("Other/s.bin", 4000, 1000, {{0, {{2, 4}}}, {3, {{0, 1}}}})},
         {4, 1, 1, 1}},
        {"later priorities overwrite earlier ones",
         1000,
         2,
         {Entry("s.bin", 2000, {1000}, 1)},
         {Record("s.bin", 2000, 1000, {{0, {{0, 2}}}, {1, {{1, 2}}}})},
         {1, 2}},
        {"a record with another chunk size is not used",
         1000,
         5,
         {Entry("s.bin", 5000, {1000, 3000}, -1)},
         {Record("s.bin", 5000, 2000, {{4, {{0, 5}}}})},
         {1, 2, 2, 1, 1}},
        {"a record with another file size is not used",
         1000,
         5,
         {Entry("s.bin", 5000, {1000, 3000}, -1)},
         {Record("s.bin", 4000, 1000, {{4, {{0, 5}}}})},
         {1, 2, 2, 1, 1}},
        {"record chunks past the file leave the next entry alone",
         1000,
         4,
         {Entry("s.bin", 2000, {1000}, 1), Entry("t", 2000, {}, -1, "loose", {"x"})},
         {Record("s.bin", 2000, 1000, {{2, {{-3, 1000000}}}})},
         {3, 3, 0, 0}},
        {"a class too large for 16 bits stays wanted",
         1000,
         1,
         {Entry("s.bin", 1000, {1}, 1)},
         {Record("s.bin", 1000, 1000, {{70000, {{0, 1}}}})},
         {65535}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new planner for each case keeps records from carrying over.
        PiecePlanner planner;
        // Records as the priority-list file would give them.
        std::string text;
        for (const PriorityListRecord& r : c.records) {
            std::size_t entries = 0;
            // PriorityCount counts ranges, not classes: two ranges under one class count as two,
            // matching the lines written below.
            for (const auto& [p, ranges] : r.chunks) entries += ranges.size();
            text += "[FileName=" + r.fileName + "]\n[FileSizeBytes=" + std::to_string(r.fileSize) +
                    "]\n[ChunkSizeBytes=" + std::to_string(r.chunkSize) +
                    "]\n[PriorityCount=" + std::to_string(entries) + "]\n";
            // Each range becomes one line, for example <2;4>:0; for chunks 2 and 3 in class 0. The
            // map yields classes in ascending order, so a higher class comes later and wins where
            // ranges overlap.
            for (const auto& [p, ranges] : r.chunks)
                for (const ChunkRange& range : ranges)
                    text += "<" + std::to_string(range.first) + ";" + std::to_string(range.last) +
                            ">:" + std::to_string(p) + ";\n";
        }
        std::vector<PriorityListRecord> parsed;
        PriorityListParser parser(parsed);
        std::vector<char> buffer(text.begin(), text.end());
        ForEachLine(buffer, [&](std::string_view line) { return parser.ParsePriorityListLine(line); });
        // Shows that the text round trip lost nothing, so a later mismatch lies in planning. It
        // has to precede the move of parsed, and a failure ends the whole test, skipping the
        // remaining cases.
        ASSERT_EQ(parsed, c.records);

        TagFilter filter;
        // Only "y" is accepted, so entries tagged "x" are refused while untagged ones pass.
        filter.Add("y");
        // Records have to be set before Plan, which reads them to override an entry's own
        // priorities.
        planner.SetRecords(std::move(parsed));
        planner.Plan(c.pieceLength, c.pieceCount, c.entries,
                     [&filter](std::span<const std::string> tags) { return filter.AcceptsAll(tags); });
        EXPECT_EQ(planner.GetPiecePriorities(), c.expected);
    }
}

TEST(PiecePlanner, ClassLimitsAreAlwaysZero) {
    PiecePlanner planner;
    // The range deliberately includes -1 and the count itself, so indexes just outside the table
    // must also give 0.
    for (int i = -1; i <= PiecePlanner::kClassLimitCount; ++i) EXPECT_EQ(planner.ClassLimit(i), 0);
}

TEST(TagFilter, AcceptsAnEntryWhenEveryTagIsInTheSet) {
    TagFilter filter;
    // With no tags there is nothing to refuse, so even an empty filter accepts.
    EXPECT_TRUE(filter.AcceptsAll({}));
    const std::vector<std::string> tags{"enUS", "HD"};
    EXPECT_FALSE(filter.AcceptsAll(tags));
    filter.Add("enUS");
    // One known tag out of two is not enough; "HD" is still missing.
    EXPECT_FALSE(filter.AcceptsAll(tags));
    filter.AddAll(std::vector<std::string>{"HD", "x"});
    EXPECT_TRUE(filter.AcceptsAll(tags));
    EXPECT_FALSE(filter.AcceptsAll(std::vector<std::string>{"hd"}));  // case counts
}

}  // namespace
}  // namespace Quillmar::Engine
