/*
 * Turns file entries into one class per torrent piece and then into the library's priority values.
 * Records are loaded and indexed first, since planning looks streaming entries up in that index.
 * Planning lays the entries end to end in torrent order, carrying a running byte offset, and
 * writes each file's classes into the shared classes_ array. Later writes win, both within a file
 * and between neighbours that share a piece. The priorities can be read once planning has filled
 * that array.
 */
#include "engine/planner/PiecePlanner.h"

#include "core/string/Path.h"

#include <libtorrent/torrent_info.hpp>

#include <algorithm>
#include <limits>

namespace Quillmar::Engine {

// Multiples stay as they are, including 0; for example 10 with m = 4 gives 10 + 4 - 2 = 12. m must
// not be 0.
std::int64_t RoundUpToMultiple(std::int64_t x, std::int64_t m) {
    const std::int64_t rest = x % m;
    return rest == 0 ? x : x + m - rest;
}

void PiecePlanner::LoadPriorityList(const std::string& path) {
    std::vector<PriorityListRecord> records;
    LoadPriorityListFile(path, records);
    SetRecords(std::move(records));
}

void PiecePlanner::SetRecords(std::vector<PriorityListRecord> records) {
    records_ = std::move(records);
    index_.clear();
    // The index stores positions, not copies, so it has to be rebuilt whenever records_ changes.
    for (std::size_t i = 0; i < records_.size(); ++i) index_[Path::FindFileName(records_[i].fileName.c_str())] = i;
}

void PiecePlanner::Init(const libtorrent::torrent_info& torrent, std::span<const FileKeys> keys,
                        const TagAcceptance& accepts) {
    const libtorrent::file_storage& files = torrent.files();
    std::vector<PlannedEntry> entries;
    entries.reserve(static_cast<std::size_t>(files.num_files()));
    for (const libtorrent::file_index_t file : files.file_range()) {
        const auto i = static_cast<std::size_t>(static_cast<int>(file));
        // Files beyond the end of keys are planned with default keys, so a short key list is
        // accepted.
        entries.push_back(
            PlannedEntry{files.file_path(file), files.file_size(file), i < keys.size() ? keys[i] : FileKeys{}});
    }
    Plan(torrent.piece_length(), torrent.num_pieces(), std::move(entries), accepts);
}

void PiecePlanner::Plan(std::int64_t pieceLength, std::int32_t pieceCount, std::vector<PlannedEntry> entries,
                        const TagAcceptance& accepts) {
    const std::int64_t L = pieceLength;
    largest_ = 0;
    for (PlannedEntry& entry : entries) {
        std::vector<std::int64_t>& values = entry.keys.priorities;
        const std::int32_t version = entry.keys.priorityVersion;
        // For versions -1 and 0 the rounded file size is appended as a closing boundary: size 10,
        // piece length 4 and values {4} become {4, 12}. Empty lists stay empty.
        if (!values.empty() && (version == -1 || version == 0) && L > 0)
            values.push_back(RoundUpToMultiple(entry.size, L));
        largest_ = std::max(largest_, values.size());
    }
    classes_.assign(static_cast<std::size_t>(std::max(pieceCount, 0)), 0);
    // If no entry has priorities, every piece keeps class 0 and neither tags nor records are
    // consulted. A piece length of 0 or less also stops here, before it could be used as a
    // divisor.
    if (largest_ == 0 || L <= 0) return;

    std::int64_t offset = 0;
    for (const PlannedEntry& entry : entries) {
        PlanFile(entry, accepts, offset, L);
        // The offset advances for refused and non-streaming entries too, or all later files would
        // be planned on the wrong pieces.
        offset += entry.size;
    }
}

// Decides in a fixed order: refused tags give -1, non-streaming entries keep class 0, a matching
// record comes next, and the entry's own priorities are the last resort.
void PiecePlanner::PlanFile(const PlannedEntry& entry, const TagAcceptance& accepts, std::int64_t offset,
                            std::int64_t L) {
    if (accepts && !accepts(entry.keys.tags)) {
        FillPieceRange(offset, offset + entry.size, L, -1);
        return;
    }
    if (entry.keys.type != "streaming") return;
    const auto found = index_.find(std::string_view(Path::FindFileName(entry.path.c_str())));
    if (found != index_.end()) {
        const PriorityListRecord& record = records_[found->second];
        // A record made for another piece length or file size has chunk numbers that do not fit
        // this file, so it is passed over.
        if (record.chunkSize == L && record.fileSize == entry.size) {
            ApplyPriorityListRecord(record, entry, offset, L);
            return;
        }
    }
    FillFileRange(entry, offset, L);
}

void PiecePlanner::FillPieceRange(std::int64_t start, std::int64_t end, std::int64_t L, std::int32_t cls) {
    // Offsets start, start + L, ... below end; each sets the piece it falls
    // into. Offsets outside the torrent (from values that point past the
    // entry) set nothing.
    const std::int64_t total = static_cast<std::int64_t>(classes_.size()) * L;
    end = std::min(end, total);
    if (start >= end) return;
    // A negative start moves up by whole steps to keep its position within the piece: -5 with L =
    // 4 becomes -5 + 8 = 3.
    if (start < 0) start += (-start + L - 1) / L * L;
    // A piece shared by two files takes the class of the later one. With L = 4 and two 6-byte
    // files, the first sets pieces 0 and 1, the second starts at 6 and sets pieces 1 and 2.
    for (std::int64_t o = start; o < end; o += L) classes_[static_cast<std::size_t>(o / L)] = cls;
}

void PiecePlanner::FillFileRange(const PlannedEntry& entry, std::int64_t offset, std::int64_t L) {
    const std::vector<std::int64_t>& V = entry.keys.priorities;
    const std::size_t n = V.size();
    if (n < 2) {
        FillPieceRange(offset, offset + entry.size, L, 0);
        return;
    }
    std::int64_t cur = offset;
    // The values are end offsets within the file, giving n + 1 ranges. The range ending at the
    // last value returns to class 0, and the rest of the file gets n - 1. With L = 4, size 16 and
    // values {4, 8, 12}, the four pieces get 0, 1, 0 and 2.
    for (std::size_t i = 0; i <= n; ++i) {
        std::int64_t end = 0;
        std::int32_t cls = 0;
        if (i < n - 1) {
            end = offset + V[i];
            cls = static_cast<std::int32_t>(i);
        } else if (i == n - 1) {
            end = offset + V[n - 1];
        } else {
            end = offset + RoundUpToMultiple(entry.size, L);
            cls = static_cast<std::int32_t>(n - 1);
        }
        FillPieceRange(cur, end, L, cls);
        cur = end;
    }
}

void PiecePlanner::ApplyPriorityListRecord(const PriorityListRecord& record, const PlannedEntry& entry,
                                           std::int64_t offset, std::int64_t L) {
    // Only the entry's own chunks: a chunk index past the file would land in
    // the pieces of the entries that follow it.
    const std::int64_t entryChunks = RoundUpToMultiple(entry.size, L) / L;
    // Priorities are visited in ascending order, so where ranges overlap the higher number
    // remains.
    for (const auto& [priority, ranges] : record.chunks) {
        for (const ChunkRange& range : ranges) {
            // Clamping before the loop also bounds its cost: a huge range in a 10-byte file with L
            // = 4 visits at most 3 chunks.
            const std::int64_t first = std::max<std::int64_t>(range.first, 0);
            const std::int64_t last = std::min<std::int64_t>(range.last, entryChunks);
            for (std::int64_t c = first; c < last; ++c) FillPieceRange(offset + c * L, offset + c * L + L, L, priority);
        }
    }
}

std::vector<std::uint16_t> PiecePlanner::GetPiecePriorities() const {
    std::vector<std::uint16_t> out;
    out.reserve(classes_.size());
    // The sum is made in 64 bits so that the largest class cannot overflow before the clamp: -1
    // gives 0, 0 gives 1, and 70000 gives 65535.
    constexpr std::int64_t kTop = std::numeric_limits<std::uint16_t>::max();
    for (const std::int32_t cls : classes_)
        out.push_back(static_cast<std::uint16_t>(std::clamp<std::int64_t>(std::int64_t{cls} + 1, 0, kTop)));
    return out;
}

int PiecePlanner::ClassLimit(int index) const {
    return index >= 0 && index < kClassLimitCount ? classLimits_[index] : 0;
}

}  // namespace Quillmar::Engine
