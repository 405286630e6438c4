#pragma once
// The priority-list file: for each named file, the priority class of each of
// its chunks. A text of header lines ("[FileName=Data/a.bin]",
// "[FileSizeBytes=1048576]", "[ChunkSizeBytes=262144]", "[PriorityCount=2]")
// followed by PriorityCount entry lines "<first;last>:priority;", each giving
// the chunks first .. last-1 that priority.

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Quillmar::Engine {

// Chunks first .. last-1 (none when last <= first).
struct ChunkRange {
    std::int32_t first = 0;
    std::int32_t last = 0;

    bool operator==(const ChunkRange&) const = default;
};

struct PriorityListRecord {
    std::string fileName;
    std::int64_t fileSize = 0;
    std::int32_t chunkSize = 0;
    // By priority, ascending: the chunk ranges in file order. Ranges are kept
    // as written rather than expanded, so that a huge range in the file costs
    // no memory.
    std::map<std::int32_t, std::vector<ChunkRange>> chunks;

    bool operator==(const PriorityListRecord&) const = default;
};

// Reads the lines of a text that ends at its last byte, which is
// overwritten with a NUL (a file without a final line break loses its last
// character). Leading characters below '!' are skipped, empty lines too; a
// line ends at CR, LF or the NUL. Returns the callback's last answer (true
// without lines); a false answer stops the walk.
bool ForEachLine(std::span<char> buffer, const std::function<bool(std::string_view line)>& callback);

// Parses the file line by line, appending each record once it is complete.
class PriorityListParser {
public:
    explicit PriorityListParser(std::vector<PriorityListRecord>& records) : records_(records) {}

    // False for a line that is neither a header nor an entry, a header
    // without "=" or "]", an entry without its separators, or an entry with
    // a priority below 0: the parse ends there.
    bool ParsePriorityListLine(std::string_view line);

private:
    void CloseRecord();

    std::vector<PriorityListRecord>& records_;
    PriorityListRecord current_;
    std::int64_t expectedEntries_ = -1;  // none announced yet
    std::int64_t entriesRead_ = 0;
};

// Reads the loose file at path (absolute, or relative to the archive
// library's base directory) into records. An empty path loads nothing and succeeds. False when the file
// cannot be read (no records) or a line does not parse (the records closed
// before it stay).
bool LoadPriorityListFile(const std::string& path, std::vector<PriorityListRecord>& records);

}  // namespace Quillmar::Engine
