#pragma once

#include "app/description/ReadOnlyFile.h"

#include <cstdint>
#include <vector>

namespace Quillmar::App {

// Tags of the records appended behind the program's image. The four letters
// are the value read as a big-endian word; in the file the value is stored
// little-endian, so the letters appear reversed.
enum RecordTag : std::uint32_t {
    kDescriptionRecordTag = 0x52455350,  // "RESP"
    kCookieRecordTag = 0x434F4B49,       // "COKI"
    kModeRecordTag = 0x4D4F4445,         // "MODE"
    kPaneRecordTag = 0x50414E45,         // "PANE"
};

inline constexpr std::size_t kRecordTrailerSize = 8;

bool IsKnownRecordTag(std::uint32_t tag);

struct AppendedRecord {
    std::uint32_t tag = 0;
    std::uint64_t payloadOffset = 0;
    std::uint64_t payloadLength = 0;
};

// The records behind the image, from the end of the file backwards. Each
// record is its payload followed by an 8-byte trailer {tag, minus the payload
// length}, both 32-bit little-endian. Bytes of unknown form behind the last
// record (a certificate table, a signature) are skipped by a backward scan
// down to the end of the image; after the first record, a trailer that is not
// a known record ends the walk, as does a length field that is not negative or
// reaches before the start of the file.
std::vector<AppendedRecord> FindAppendedRecords(const ReadOnlyFile& file, std::uint64_t imageEnd);

}  // namespace Quillmar::App
