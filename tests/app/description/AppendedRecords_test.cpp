/*
 * Tests the walk over records that lie behind a program image. Walk writes the bytes to a file,
 * asks FindAppendedRecords for the records and reads each payload back through the reported offset
 * and length, so a wrong range fails a test as much as a wrong tag. The tables build whole records
 * with AppendRecord and use AppendTrailer alone where the length field itself is under test. The
 * last two tests cover very small files and long stretches of junk.
 */
#include "app/description/AppendedRecords.h"

#include "tests/app/description/support/Fixtures.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>

namespace Quillmar::App {
namespace {

using namespace Testing;

// Limits where a trailer may be found, not where its payload may begin.
constexpr std::uint64_t kImageEnd = 100;

struct Found {
    std::uint32_t tag;
    std::string payload;
    bool operator==(const Found&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Found& found) { return out << found.tag << ":" << found.payload; }

std::vector<Found> Walk(const TemporaryFolder& folder, const Bytes& bytes, std::uint64_t imageEnd = kImageEnd) {
    WriteWholeFile(folder / "program", bytes);
    const auto file = ReadOnlyFile::Open(folder / "program");
    std::vector<Found> found;
    for (const AppendedRecord& record : FindAppendedRecords(*file, imageEnd)) {
        const auto payload = file->ReadRange(record.payloadOffset, record.payloadLength);
        // An unreadable range becomes a visible text instead of being skipped, so the comparison
        // with the expected records fails.
        found.push_back({record.tag, payload ? std::string(payload->begin(), payload->end()) : "<unreadable>"});
    }
    return found;
}

TEST(AppendedRecordsTest, KnownTags) {
    for (std::uint32_t tag : {0x52455350u, 0x434F4B49u, 0x4D4F4445u, 0x50414E45u}) EXPECT_TRUE(IsKnownRecordTag(tag));
    // Zero, the first known tag with its bytes reversed, and that tag plus one.
    for (std::uint32_t tag : {0u, 0x50534552u, 0x52455351u}) EXPECT_FALSE(IsKnownRecordTag(tag));
}

TEST(AppendedRecordsTest, Walks) {
    // The image: 100 bytes of zeros.
    const auto image = [] { return Bytes(kImageEnd, 0); };
    struct Case {
        const char* what;
        std::function<void(Bytes&)> append;
        std::vector<Found> expected;
    };
    // A length field holds the payload size negated, so 0 and 16 give no record, and INT_MIN has
    // no positive counterpart in 32 bits. A lone trailer behind the image starts at offset 100: a
    // payload of 101 bytes would begin before the file and is refused, while one of 100 bytes
    // begins at offset 0 and is read.
    const Case cases[] = {
        {"nothing behind the image", [](Bytes&) {}, {}},
        {"three records, last first",
         [](Bytes& b) {
             AppendRecord(b, kDescriptionRecordTag, "d1:ai1ee");
             AppendRecord(b, kPaneRecordTag, "http://alpha.test/");
             // The length is passed because the payload holds zero bytes; without it the view
             // would end after the first byte.
             AppendRecord(b, kModeRecordTag, std::string_view("\x01\0\0\0", 4));
         },
         {{kModeRecordTag, std::string("\x01\0\0\0", 4)},
          {kPaneRecordTag, "http://alpha.test/"},
          {kDescriptionRecordTag, "d1:ai1ee"}}},
        {"an empty payload is no record", [](Bytes& b) { AppendRecord(b, kPaneRecordTag, ""); }, {}},
        {"unknown trailer between records stops the walk",
         [](Bytes& b) {
             // The walk runs from the end of the file towards the start, so it finds "pane", meets
             // the unknown tag and never gets to "lost".
             AppendRecord(b, kDescriptionRecordTag, "lost");
             AppendRecord(b, 0x11223344, "????");
             AppendRecord(b, kPaneRecordTag, "pane");
         },
         {{kPaneRecordTag, "pane"}}},
        {"signature bytes behind the records are skipped",
         [](Bytes& b) {
             AppendRecord(b, kCookieRecordTag, "a=b");
             // An odd count puts the end of the record at an odd distance from the end of the
             // file.
             const Bytes signature(3001, 0x5A);
             b.insert(b.end(), signature.begin(), signature.end());
         },
         {{kCookieRecordTag, "a=b"}}},
        {"a trailer inside the image is not looked for",
         [](Bytes& b) {
             // The record starts at 80 and its 12 payload bytes put the trailer at 92, before the
             // image end at 100. The filler up to 130 gives the scan something to cross first.
             b.resize(kImageEnd - 20);
             AppendRecord(b, kPaneRecordTag, "in the image");
             b.resize(kImageEnd + 30, 0x77);
         },
         {}},
        {"length field 0", [](Bytes& b) { AppendTrailer(b, kDescriptionRecordTag, 0); }, {}},
        {"positive length field", [](Bytes& b) { AppendTrailer(b, kDescriptionRecordTag, 16); }, {}},
        {"smallest length field", [](Bytes& b) { AppendTrailer(b, kDescriptionRecordTag, INT_MIN); }, {}},
        {"payload reaching before the file start",
         [](Bytes& b) { AppendTrailer(b, kDescriptionRecordTag, -std::int32_t(kImageEnd + 1)); },
         {}},
        {"payload reaching into the image is still read",
         [](Bytes& b) { AppendTrailer(b, kPaneRecordTag, -std::int32_t(kImageEnd)); },
         {{kPaneRecordTag, std::string(kImageEnd, '\0')}}},
        {"truncated record: length larger than what lies before",
         [](Bytes& b) {
             // The broken trailer comes last in the file and so is met first. It ends the walk,
             // and the whole record in front of it is not reported.
             AppendRecord(b, kDescriptionRecordTag, "whole");
             AppendTrailer(b, kPaneRecordTag, -10000);
         },
         {}},
        {"a good record before a broken one stays",
         [](Bytes& b) {
             // From the end, "c=d" is found first; the trailer with the positive length 5 then
             // stops the walk before the two good records in front.
             AppendRecord(b, kDescriptionRecordTag, "kept");
             AppendRecord(b, kModeRecordTag, "\x01");
             AppendTrailer(b, kPaneRecordTag, 5);
             AppendRecord(b, kCookieRecordTag, "c=d");
         },
         {{kCookieRecordTag, "c=d"}}},
        {"a scan that only meets unknown tags ends at the image", [](Bytes& b) { b.insert(b.end(), 500, 0x41); }, {}},
    };
    TemporaryFolder folder;
    for (const Case& c : cases) {
        Bytes bytes = image();
        c.append(bytes);
        EXPECT_EQ(Walk(folder, bytes), c.expected) << c.what;
    }
}

TEST(AppendedRecordsTest, FilesTooSmallForATrailer) {
    TemporaryFolder folder;
    EXPECT_TRUE(Walk(folder, BytesOf(""), 0).empty());
    EXPECT_TRUE(Walk(folder, BytesOf("abc"), 0).empty());
    Bytes onlyTrailer;
    // Asks for one byte in front of a trailer that already sits at offset 0.
    AppendTrailer(onlyTrailer, kPaneRecordTag, -1);
    EXPECT_TRUE(Walk(folder, onlyTrailer, 0).empty());
}

TEST(AppendedRecordsTest, ScanCrossesBlockBoundaries) {
    TemporaryFolder folder;
    // One byte less than 64 KiB, exactly that, one byte more, and a length of just over three such
    // blocks, so that the trailer falls at different places relative to a block edge.
    for (std::size_t junk : {65535u, 65536u, 65537u, 200000u}) {
        Bytes bytes(kImageEnd, 0);
        AppendRecord(bytes, kDescriptionRecordTag, "far");
        bytes.insert(bytes.end(), junk, 0x33);
        EXPECT_EQ(Walk(folder, bytes), (std::vector<Found>{{kDescriptionRecordTag, "far"}})) << junk;
    }
}

}  // namespace
}  // namespace Quillmar::App
