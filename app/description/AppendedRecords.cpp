#include "app/description/AppendedRecords.h"

#include <algorithm>
#include <array>
#include <optional>

namespace Quillmar::App {
namespace {

// Trailer fields decoded from 8 bytes. The length is kept in 64 bits, so
// that negating the smallest 32-bit value cannot overflow.
struct Trailer {
    std::uint32_t tag;
    std::int64_t lengthField;
};

Trailer DecodeTrailer(std::span<const std::uint8_t> bytes) {
    return {Le32(bytes, 0), std::int64_t(std::int32_t(Le32(bytes, 4)))};
}

bool CouldStartRecord(const Trailer& trailer, std::uint64_t fileSize) {
    return IsKnownRecordTag(trailer.tag) && trailer.lengthField < 0 && std::uint64_t(-trailer.lengthField) <= fileSize;
}

// Looks for a trailer at the positions below `position` and above
// `imageEnd`, nearest first. Reads the file in blocks rather than 8 bytes a
// position; what it accepts is the same.
std::optional<std::uint64_t> ScanBackForTrailer(const ReadOnlyFile& file, std::uint64_t position,
                                                std::uint64_t imageEnd) {
    constexpr std::uint64_t kBlock = 64 * 1024;
    std::vector<std::uint8_t> block;
    std::uint64_t highest = position;  // positions below this are still to be tried
    while (highest > imageEnd + 1) {
        const std::uint64_t top = highest - 1;
        const std::uint64_t bottom = std::max(imageEnd + 1, top >= kBlock ? top - kBlock + 1 : 0);
        block.resize(top - bottom + kRecordTrailerSize);
        if (!file.ReadAt(bottom, block)) return std::nullopt;
        for (std::uint64_t candidate = top + 1; candidate-- > bottom;) {
            const auto bytes = std::span(block).subspan(candidate - bottom, kRecordTrailerSize);
            if (CouldStartRecord(DecodeTrailer(bytes), file.Size())) return candidate;
        }
        highest = bottom;
    }
    return std::nullopt;
}

}  // namespace

bool IsKnownRecordTag(std::uint32_t tag) {
    return tag == kDescriptionRecordTag || tag == kCookieRecordTag || tag == kModeRecordTag || tag == kPaneRecordTag;
}

std::vector<AppendedRecord> FindAppendedRecords(const ReadOnlyFile& file, std::uint64_t imageEnd) {
    std::vector<AppendedRecord> records;
    if (file.Size() <= imageEnd || file.Size() < kRecordTrailerSize) return records;

    std::uint64_t position = file.Size() - kRecordTrailerSize;
    for (;;) {
        std::array<std::uint8_t, kRecordTrailerSize> bytes{};
        if (!file.ReadAt(position, bytes)) break;
        const Trailer trailer = DecodeTrailer(bytes);

        if (IsKnownRecordTag(trailer.tag)) {
            const std::uint64_t payloadLength = trailer.lengthField < 0 ? std::uint64_t(-trailer.lengthField) : 0;
            if (trailer.lengthField >= 0 || payloadLength > position) break;
            const std::uint64_t payloadOffset = position - payloadLength;
            records.push_back({trailer.tag, payloadOffset, payloadLength});
            if (payloadOffset < kRecordTrailerSize) break;  // no room for another trailer
            position = payloadOffset - kRecordTrailerSize;
            continue;
        }
        if (!records.empty()) break;
        const auto found = ScanBackForTrailer(file, position, imageEnd);
        if (!found) break;
        position = *found;
    }
    return records;
}

}  // namespace Quillmar::App
