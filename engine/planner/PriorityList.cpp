/*
 * Reads the priority-list text into records in a single pass. The loader gets the file into a
 * buffer, the line walker cuts it into views, and the parser gathers header values and chunk
 * ranges in one current record. That record moves to the caller's list once the announced number
 * of entries has been read. The first line that does not parse stops the walk, and a record still
 * open at the end is not delivered.
 */
#include "engine/planner/PriorityList.h"

#include "archive/kavro/Kavro.h"

#include <limits>

namespace Quillmar::Engine {
namespace {

// A decimal number as the C library reads one: optional sign, then digits up
// to the first other character; no digits give 0. Saturates instead of
// overflowing.
std::int64_t DecimalValue(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    std::int64_t value = 0;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        // The test runs before the multiplication, so nothing overflows. From 922337203685477580 a
        // digit 7 still fits and gives exactly kMax, while 8 saturates; once at kMax, further
        // digits leave it there.
        value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
    }
    return negative ? -value : value;
}

// Clamps instead of cutting off high bits: 5000000000 becomes 2147483647, not some unrelated small
// number.
std::int32_t Decimal32(std::string_view text) {
    const std::int64_t value = DecimalValue(text);
    if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (value < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

}  // namespace

bool ForEachLine(std::span<char> buffer, const std::function<bool(std::string_view line)>& callback) {
    if (buffer.empty()) return true;
    // Both scans below stop at this NUL and check no length, so it must be written before they
    // start.
    buffer.back() = '\0';
    bool answer = true;
    const char* p = buffer.data();
    for (;;) {
        while (*p != '\0' && static_cast<unsigned char>(*p) < '!') ++p;
        if (*p == '\0') break;
        const char* end = p;
        while (*end != '\0' && *end != '\r' && *end != '\n') ++end;
        // The view points into the buffer and has no NUL of its own, so a callback that keeps text
        // must copy it.
        answer = callback(std::string_view(p, static_cast<std::size_t>(end - p)));
        if (!answer) break;
        // p stays on the line break, which the skipping loop then passes as a character below '!'.
        p = end;
    }
    return answer;
}

// Headers fill the current record and entries add ranges to it. Headers with an unknown key are
// accepted and ignored, as is text after the closing bracket.
bool PriorityListParser::ParsePriorityListLine(std::string_view line) {
    if (line.starts_with('[')) {
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) return false;
        const std::size_t close = line.find(']', equals + 1);
        if (close == std::string_view::npos) return false;
        const std::string_view key = line.substr(1, equals - 1);
        const std::string_view value = line.substr(equals + 1, close - equals - 1);
        if (key == "FileName") {
            current_.fileName = std::string(value);
        } else if (key == "FileSizeBytes") {
            current_.fileSize = DecimalValue(value);
        } else if (key == "ChunkSizeBytes") {
            current_.chunkSize = Decimal32(value);
        } else if (key == "PriorityCount") {
            expectedEntries_ = DecimalValue(value);
            entriesRead_ = 0;
            // No entry line will follow a count of 0, so the record closes here. Name and sizes
            // must therefore come before the count in that case; later ones would go to the next
            // record.
            if (expectedEntries_ == 0) CloseRecord();
        }
        return true;
    }
    if (line.starts_with('<')) {
        const std::size_t semicolon = line.find(';');
        // A missing separator passes npos down the chain, so the single check on last covers all
        // four. "<0;4>:2;" yields range 0 to 4 under priority 2.
        const std::size_t angle = semicolon == std::string_view::npos ? semicolon : line.find('>', semicolon + 1);
        const std::size_t colon = angle == std::string_view::npos ? angle : line.find(':', angle + 1);
        const std::size_t last = colon == std::string_view::npos ? colon : line.find(';', colon + 1);
        if (last == std::string_view::npos) return false;
        const std::int32_t priority = Decimal32(line.substr(colon + 1, last - colon - 1));
        if (priority < 0) return false;
        current_.chunks[priority].push_back(ChunkRange{Decimal32(line.substr(1, semicolon - 1)),
                                                       Decimal32(line.substr(semicolon + 1, angle - semicolon - 1))});
        // Until a count is announced, expectedEntries_ is -1 and cannot match, so entries gather
        // without closing the record.
        if (++entriesRead_ == expectedEntries_) CloseRecord();
        return true;
    }
    return false;
}

void PriorityListParser::CloseRecord() {
    records_.push_back(std::move(current_));
    // A moved-from record has no dependable content, so it is replaced before the next header
    // writes to it.
    current_ = PriorityListRecord{};
    expectedEntries_ = -1;
    entriesRead_ = 0;
}

bool LoadPriorityListFile(const std::string& path, std::vector<PriorityListRecord>& records) {
    if (path.empty()) return true;
    // The loose file at the path; no archive is searched.
    void* buffer = nullptr;
    std::uint32_t size = 0;
    if (!Kavro::KFileLoadFile(0, path.c_str(), buffer, &size, 0, Kavro::kFileLoose | Kavro::kFileNoArchives))
        return false;
    // The parser appends straight to the caller's list, which is why records closed before a bad
    // line survive.
    PriorityListParser parser(records);
    const bool parsed = ForEachLine(std::span<char>(static_cast<char*>(buffer), size),
                                    [&parser](std::string_view line) { return parser.ParsePriorityListLine(line); });
    // The buffer can go now because the records own their strings and hold no views into it.
    Kavro::KFileUnloadFile(buffer);
    return parsed;
}

}  // namespace Quillmar::Engine
