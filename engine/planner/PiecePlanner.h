#pragma once
// Gives every piece of a torrent a priority class before the download
// starts. The classes come from each file entry's "priorities", "tags" and
// "type" keys, the accepted tags, and for streaming entries the records of
// the priority-list file. Pieces of refused entries get class -1 (not
// downloaded); the library is handed class + 1 per piece.

#include "engine/planner/PriorityList.h"
#include "engine/torrentkeys/DescriptionKeys.h"

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace libtorrent {
class torrent_info;
}

namespace Quillmar::Engine {

// Whether an entry with these tags is accepted.
using TagAcceptance = std::function<bool(std::span<const std::string> tags)>;

// One file entry as the planner sees it.
struct PlannedEntry {
    std::string path;  // its last component names it in the priority list
    std::int64_t size = 0;
    FileKeys keys;
};

class PiecePlanner {
public:
    static constexpr int kClassLimitCount = 17;

    // Reads the priority-list file and indexes its records by the last
    // component of their file names (a later record replaces an earlier
    // one). A file that cannot be read leaves streaming entries to their
    // "priorities".
    void LoadPriorityList(const std::string& path);
    void SetRecords(std::vector<PriorityListRecord> records);
    // Plans every piece of the torrent; keys are by file index.
    void Init(const libtorrent::torrent_info& torrent, std::span<const FileKeys> keys, const TagAcceptance& accepts);
    void Plan(std::int64_t pieceLength, std::int32_t pieceCount, std::vector<PlannedEntry> entries,
              const TagAcceptance& accepts);

    // One value per piece: class + 1 (0 for refused entries), at most 65535.
    std::vector<std::uint16_t> GetPiecePriorities() const;
    const std::vector<std::int32_t>& Classes() const { return classes_; }
    // Nothing sets the class limits: always 0.
    int ClassLimit(int index) const;
    const std::vector<PriorityListRecord>& Records() const { return records_; }

private:
    void PlanFile(const PlannedEntry& entry, const TagAcceptance& accepts, std::int64_t offset, std::int64_t L);
    void FillPieceRange(std::int64_t start, std::int64_t end, std::int64_t L, std::int32_t cls);
    void FillFileRange(const PlannedEntry& entry, std::int64_t offset, std::int64_t L);
    void ApplyPriorityListRecord(const PriorityListRecord& record, const PlannedEntry& entry, std::int64_t offset,
                                 std::int64_t L);

    std::vector<std::int32_t> classes_;
    std::vector<PriorityListRecord> records_;
    std::map<std::string, std::size_t, std::less<>> index_;
    std::size_t largest_ = 0;
    std::int32_t classLimits_[kClassLimitCount] = {};
};

std::int64_t RoundUpToMultiple(std::int64_t x, std::int64_t m);

}  // namespace Quillmar::Engine
