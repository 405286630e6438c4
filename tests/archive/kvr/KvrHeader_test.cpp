/*
 * Turns archive specs into images with the pack builder and checks what the header parser makes of
 * their bytes. TwoFiles supplies the starting spec, a test changes a setting, a field or a raw
 * byte, and Parse flattens the image and parses from the archive's own offset. Accepted headers
 * are compared with sizes worked out from the spec and, in the version test, opened and read back
 * through the ReadBack helpers. Refused headers must give one particular error, so the order of
 * the parser's checks matters as well as the checks themselves.
 */
#include <gtest/gtest.h>

#include <string>

#include "archive/kvr/KvrFormat.h"
#include "archive/kvrpack/KvrPack.h"
#include "tests/archive/kvr/support/ReadBack.h"

namespace Quillmar::Kvr {
namespace {

using Pack::ArchiveSpec;
using Pack::Bytes;
using Pack::FieldOverride;
namespace F = HeaderField;

// The first file is 5000 bytes so that it needs two sectors of 4096 bytes (4096 + 904), while the
// second is stored whole under a name with a folder. A headerSize of 0 is passed on to the builder
// unchanged, and the cases that use it still expect a header of the size valid for their version.
ArchiveSpec TwoFiles(std::uint16_t version, std::uint32_t headerSize = 0) {
    ArchiveSpec spec;
    spec.version = version;
    spec.headerSize = headerSize;
    spec.files.push_back({"a.txt", Bytes(5000, 'a')});
    spec.files.push_back({"dir\\b.bin", Bytes(100, 'b'), 0, 0, Pack::Storage::kWhole});
    return spec;
}

// The bytes and the file size handed over both begin at the archive header, so positions and
// bounds are judged relative to it. This matters once a prefix or user data moves archiveOffset
// away from 0.
HeaderError Parse(const Pack::Image& image, ArchiveHeader& header) {
    const Bytes bytes = image.Flatten();
    const std::uint64_t at = image.layout.archiveOffset;
    return ParseArchiveHeader({bytes.data() + at, bytes.size() - at}, bytes.size() - at, header);
}

TEST(ArchiveHeader, EachVersionOpensAndNormalises) {
    const struct {
        const char* name;
        std::uint16_t version;
        std::uint32_t headerSize;
        bool extended;
        // The same as the version built in every row, including the 68-byte version 2: only its
        // fields are handled as version 1, the reported number stays 2.
        std::uint16_t normalisedVersion;
    } cases[] = {
        {"version 0, 32 bytes", 0, 0, false, 0},
        {"version 1, 44 bytes", 1, 0, false, 1},
        {"version 1 with an extended table", 1, 0, true, 1},
        {"version 2, 44 bytes", 2, 44, false, 2},
        {"version 2, 68 bytes, handled as version 1", 2, 68, false, 2},
        {"version 3, 208 bytes", 3, 0, false, 3},
        {"version 3 with an extended table", 3, 0, true, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ArchiveSpec spec = TwoFiles(c.version, c.headerSize);
        spec.extendedTable = c.extended;
        const Pack::Image image = Build(spec);
        ArchiveHeader header;
        ASSERT_EQ(Parse(image, header), HeaderError::kNone);
        EXPECT_EQ(header.version, c.normalisedVersion);
        // The archive runs from its header to the end of the image, so whatever precedes the
        // header is not counted.
        EXPECT_EQ(header.archiveSize, image.size - image.layout.archiveOffset);
        // Hash and block entries take 16 bytes and an extended entry 2, so with two blocks stated
        // and an extended table the last size would be 4.
        EXPECT_EQ(header.hashStoredSize, 16u * spec.hashCount);
        EXPECT_EQ(header.blockStoredSize, 16u * header.blockCount);
        EXPECT_EQ(header.extendedStoredSize, c.extended ? 2u * header.blockCount : 0u);
        EXPECT_EQ(header.SectorSize(), 4096u);
        if (c.version < 3) {
            EXPECT_EQ(header.rawChunkSize, 0u);
        }

        // A header can parse and still point at the wrong tables, so the same image is also opened
        // and both files are read. The second is asked for in upper case with a forward slash,
        // which must find dir\b.bin.
        Testing::OpenArchive archive;
        const auto source = Testing::FromBytes(image.Flatten());
        ASSERT_EQ(Testing::Open(source, image.layout.archiveOffset, archive), "");
        Bytes content;
        ASSERT_EQ(Testing::ReadNamed(source, archive, "a.txt", content), "");
        EXPECT_EQ(content, Bytes(5000, 'a'));
        ASSERT_EQ(Testing::ReadNamed(source, archive, "DIR/B.BIN", content), "");
        EXPECT_EQ(content, Bytes(100, 'b'));
    }
}

TEST(ArchiveHeader, VersionTwoIgnoresItsFieldsPastByte44) {
    // A 68-byte version 2 header is read as version 1: a wrong 64-bit size changes nothing.
    ArchiveSpec spec = TwoFiles(2, 68);
    // The same field does count in version 3, where an oversized value is refused with
    // kArchiveSize in the next test.
    spec.overrides.push_back({F::kArchiveSize64, 8, 0xFFFFFFFFFFFF});
    ArchiveHeader header;
    ASSERT_EQ(Parse(Build(spec), header), HeaderError::kNone);
}

// An override sets a field while the image is built, and its version 3 rows expect the error of
// that field, not kDigest. A corruption alters a byte so that the digest no longer fits, and
// expects kDigest.
TEST(ArchiveHeader, RefusesBrokenHeaders) {
    // A FieldOverride holds the field, the width in bytes and the value, so {F::kMagic, 1, 'X'}
    // replaces one byte of the magic and leaves the other three.
    const auto withOverride = [](std::uint16_t version, FieldOverride o, bool extended = false) {
        ArchiveSpec spec = TwoFiles(version);
        spec.extendedTable = extended;
        spec.overrides.push_back(o);
        return spec;
    };
    ArchiveSpec alteredDigest = TwoFiles(3);
    alteredDigest.corruptions.push_back({Pack::Corruption::Part::kHeader, 0, 100, 0x01});
    // The digest covers the first 192 bytes, so byte 191 is the last one it must protect. A digest
    // taken over one byte less would miss this change.
    ArchiveSpec alteredByte191 = TwoFiles(3);
    alteredByte191.corruptions.push_back({Pack::Corruption::Part::kHeader, 0, 191, 0x80});
    // 2^40 fits the 8-byte fields and lies far beyond the end of these small images.
    const std::uint64_t huge = 1ull << 40;

    // The numbered rules follow the tables through the file: hash table, block table, extended
    // table, archive end. With a hash count of 1 the hash table should take 16 bytes, so the
    // unchanged block table position leaves too wide a gap and is the field blamed.
    const struct {
        const char* name;
        ArchiveSpec spec;
        HeaderError error;
    } cases[] = {
        {"version 3 with an altered byte", alteredDigest, HeaderError::kDigest},
        {"version 3 with byte 191 altered", alteredByte191, HeaderError::kDigest},
        {"version 3 of 207 bytes", TwoFiles(3, 207), HeaderError::kSizeForVersion},
        {"version 0 of 44 bytes", withOverride(0, {F::kHeaderSize, 4, 44}), HeaderError::kSizeForVersion},
        {"version 1 of 32 bytes", withOverride(1, {F::kHeaderSize, 4, 32}), HeaderError::kSizeForVersion},
        {"version 2 of 52 bytes", withOverride(2, {F::kHeaderSize, 4, 52}), HeaderError::kSizeForVersion},
        {"magic", withOverride(3, {F::kMagic, 1, 'X'}), HeaderError::kBadMagic},
        {"sector shift 23", withOverride(3, {F::kSectorShift, 2, 23}), HeaderError::kSectorShift},
        {"hash count 0", withOverride(3, {F::kHashCount, 4, 0}), HeaderError::kHashCount},
        {"hash count not a power of two", withOverride(3, {F::kHashCount, 4, 12}), HeaderError::kHashCount},
        {"block count past the bound", withOverride(3, {F::kBlockCount, 4, 1u << 25}), HeaderError::kBlockCount},
        {"raw chunk size past the bound", withOverride(3, {F::kRawChunkSize, 4, 1u << 27}), HeaderError::kRawChunkSize},
        {"rule 1: hash table at 0", withOverride(1, {F::kHashPositionLow, 4, 0}), HeaderError::kHashPosition},
        {"rule 1: hash table past the file", withOverride(1, {F::kHashPositionHigh, 2, 1}), HeaderError::kHashPosition},
        {"rule 2: block table before the hash table", withOverride(1, {F::kBlockPositionLow, 4, 40}),
         HeaderError::kBlockPosition},
        {"rule 2: block table past the hash entries", withOverride(1, {F::kHashCount, 4, 1}),
         HeaderError::kBlockPosition},
        {"rule 3: extended table before the block table", withOverride(1, {F::kExtendedPosition, 8, 50}, true),
         HeaderError::kExtendedPosition},
        {"rule 3: extended table past the file", withOverride(3, {F::kExtendedPosition, 8, huge}, true),
         HeaderError::kExtendedPosition},
        {"rule 4: archive larger than the file", withOverride(3, {F::kArchiveSize64, 8, huge}),
         HeaderError::kArchiveSize},
        {"stated hash table size", withOverride(3, {F::kHashStoredSize, 8, 32}), HeaderError::kTableSizes},
        {"version 0 archive size below the block table", withOverride(0, {F::kArchiveSize32, 4, 60}),
         HeaderError::kTableSizes},
    };
    for (const auto& c : cases) {
        ArchiveHeader header;
        EXPECT_EQ(Parse(Build(c.spec), header), c.error) << c.name;
    }

    const Bytes bytes = Build(TwoFiles(3)).Flatten();
    ArchiveHeader header;
    // The span is cut while the stated file size stays whole. 31 bytes are one short of the
    // smallest header, and 100 would hold a version 1 header but not the 208 bytes of version 3.
    EXPECT_EQ(ParseArchiveHeader({bytes.data(), 31}, bytes.size(), header), HeaderError::kTooShort);
    EXPECT_EQ(ParseArchiveHeader({bytes.data(), 100}, bytes.size(), header), HeaderError::kTooShort);
}

TEST(ArchiveHeader, UserDataHeaderPointsAtTheArchive) {
    ArchiveSpec spec = TwoFiles(3);
    spec.prefix = Bytes(700, 0x90);
    spec.userDataHeader = true;
    spec.userData = Bytes(600, 0x55);
    const Pack::Image image = Build(spec);
    const Bytes bytes = image.Flatten();
    // The 700-byte prefix ends between two multiples of 512, so the user data header goes to the
    // next one, 1024.
    EXPECT_EQ(image.layout.userDataOffset, 1024u);
    UserDataHeader user;
    ASSERT_TRUE(ParseUserDataHeader({bytes.data() + 1024, bytes.size() - 1024}, user));
    EXPECT_EQ(user.userDataSize, 600u);
    EXPECT_EQ(user.archiveOffset % 512, 0u);
    // The stored offset counts from the user data header, not from the start of the file, so 1024
    // has to be added to reach the archive.
    EXPECT_EQ(1024 + user.archiveOffset, image.layout.archiveOffset);
    ArchiveHeader header;
    EXPECT_EQ(Parse(image, header), HeaderError::kNone);
    // An archive header must not pass for a user data header, or a search for the archive would
    // follow a meaningless offset.
    EXPECT_FALSE(ParseUserDataHeader({bytes.data() + image.layout.archiveOffset, 12}, user));
}

}  // namespace
}  // namespace Quillmar::Kvr
