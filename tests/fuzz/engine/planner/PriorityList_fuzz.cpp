// The priority-list parser over arbitrary text, and the planner applying
// whatever records it made to a small torrent of streaming entries.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/planner/PiecePlanner.h"
#include "engine/planner/PriorityList.h"

// Parses the input line by line into records, turns each record into a planned entry and has the
// planner spread the entries over pieces of 1000 bytes. The parser appends through a reference to
// the vector, so the entries are built before the records are moved away.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Quillmar::Engine;
    std::vector<char> text(data, data + size);
    std::vector<PriorityListRecord> records;
    PriorityListParser parser(records);
    ForEachLine(text, [&parser](std::string_view line) { return parser.ParsePriorityListLine(line); });

    std::vector<PlannedEntry> entries;
    for (const PriorityListRecord& record : records) {
        PlannedEntry entry;
        entry.path = record.fileName;
        // Zero, negative and huge sizes become 1000, which keeps the total and the piece count
        // small.
        entry.size = record.fileSize > 0 && record.fileSize < (1 << 20) ? record.fileSize : 1000;
        entry.keys.type = "streaming";
        entry.keys.priorities = {1};
        entries.push_back(std::move(entry));
    }
    std::int64_t total = 0;
    for (const PlannedEntry& entry : entries) total += entry.size;
    PiecePlanner planner;
    planner.SetRecords(std::move(records));
    // The count rounds up: 1500 bytes give 2 pieces, no entries give 0.
    planner.Plan(1000, static_cast<std::int32_t>((total + 999) / 1000), std::move(entries), nullptr);
    if (planner.GetPiecePriorities().size() != static_cast<std::size_t>((total + 999) / 1000)) __builtin_trap();
    return 0;
}
