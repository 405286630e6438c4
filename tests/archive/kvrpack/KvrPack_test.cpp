/*
 * Builds archives with the pack writer and reads them back through the ReadBack helpers, so the
 * writer is judged by a separate reader and not by its own layout alone. Most tests fill an
 * ArchiveSpec, call Build, flatten the image into memory and compare the content with the spec.
 * Others damage chosen bytes to see which check notices, write a file larger than 4 GiB to disk,
 * or run the kvrpack program through the shell.
 */
#include "archive/kvrpack/KvrPack.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "archive/kvr/KvrCipher.h"
#include "archive/kvr/KvrLayout.h"
#include "archive/kvr/KvrSpecialFiles.h"
#include "core/hash/MD5.h"
#include "tests/archive/kvr/support/ReadBack.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WholeFile.h"

namespace Quillmar::Kvr::Pack {
namespace {

using Quillmar::Testing::TemporaryFolder;
namespace T = Testing;
namespace K = System_KComp;

// The same size and seed give the same bytes on every platform, since the standard fixes the
// output of mt19937. One byte in seven is a random letter and the rest repeat a four-byte pattern,
// so compression gains something but has real work to do.
Bytes Content(std::size_t size, unsigned seed) {
    // Compressible but not uniform: text with random words.
    std::mt19937 generator(seed);
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] =
            (i % 7 == 0) ? static_cast<std::uint8_t>('a' + generator() % 26) : static_cast<std::uint8_t>("kvr "[i % 4]);
    return bytes;
}

// Keeps the source next to the archive because reading a file needs both: the archive holds the
// tables and the source the data.
struct Opened {
    T::Source source;
    T::OpenArchive archive;
};

Opened OpenImage(const Image& image) {
    // FromBytes takes a copy of the flattened image, so the result stays valid after a temporary
    // image is gone.
    Opened opened{T::FromBytes(image.Flatten()), {}};
    // This has to be EXPECT, because the ASSERT macros return without a value and do not compile
    // in a function that returns one. After a failure the caller still gets a partly filled
    // archive.
    EXPECT_EQ(T::Open(opened.source, image.layout.archiveOffset, opened.archive), "");
    return opened;
}

std::string ReadBack(const Opened& opened, const std::string& name, Bytes& content) {
    return T::ReadNamed(opened.source, opened.archive, name, content);
}

TEST(Writer, EveryFileFormReadsBackOverTheSectorBoundaries) {
    constexpr std::uint32_t S = 4096;  // sector shift 3
    // The sizes sit on both sides of each boundary: nothing, one byte, just under, exactly and
    // just over one sector, then exactly three sectors and one byte more.
    const std::size_t sizes[] = {0, 1, S - 1, S, S + 1, 3 * S, 3 * S + 1};
    const struct {
        const char* name;
        Storage storage;
        bool encipher, adjust;
        Checksums checksums;
        std::vector<K::Method> methods;
    } forms[] = {
        {"whole", Storage::kWhole, false, false, Checksums::kNone, {}},
        {"sectored raw", Storage::kSectored, false, false, Checksums::kNone, {}},
        {"sectored zlib", Storage::kSectored, false, false, Checksums::kNone, {{K::kTypeZlib, 0}}},
        {"sectored, raw checksums", Storage::kSectored, false, false, Checksums::kRaw, {{K::kTypeZlib, 0}}},
        {"sectored, compressed checksums",
         Storage::kSectored,
         false,
         false,
         Checksums::kCompressed,
         {{K::kTypeBzip2, 0}}},
        {"enciphered", Storage::kSectored, true, false, Checksums::kRaw, {{K::kTypeLzma, 0}}},
        {"adjusted key", Storage::kSectored, true, true, Checksums::kNone, {{K::kTypeZlib, 2}}},
        {"single unit", Storage::kSingleUnit, false, false, Checksums::kNone, {{K::kTypeZlib, 0}}},
        {"single unit enciphered", Storage::kSingleUnit, true, true, Checksums::kNone, {{K::kTypeZlib, 0}}},
    };
    for (const auto& form : forms) {
        ArchiveSpec spec;
        spec.hashCount = 32;
        for (std::size_t size : sizes) {
            // The size serves as name and as seed, so each file has its own name and content, and
            // a mix-up between two files would show in the comparison.
            FileSpec file{"files\\" + std::to_string(size) + ".dat", Content(size, static_cast<unsigned>(size))};
            file.storage = form.storage;
            file.encipher = form.encipher;
            file.adjustKey = form.adjust;
            file.checksums = form.checksums;
            file.methods = form.methods;
            spec.files.push_back(file);
        }
        const Image image = Build(spec);
        const Opened opened = OpenImage(image);
        for (std::size_t i = 0; i < std::size(sizes); ++i) {
            SCOPED_TRACE(std::string(form.name) + ", size " + std::to_string(sizes[i]));
            Bytes content;
            // ASSERT ends the test at the first file that cannot be read, since comparing its
            // content would add only noise. SCOPED_TRACE names the form and the size.
            ASSERT_EQ(ReadBack(opened, spec.files[i].name, content), "");
            EXPECT_EQ(content, spec.files[i].content);
            const FileLayout& layout = image.layout.files[i];
            if (form.storage == Storage::kSectored && sizes[i] > 0) {
                // Rounds up without counting an extra sector at an exact multiple: 3 * 4096 gives
                // 3 and one byte more gives 4. Size 0 is left out above because size - 1 would
                // wrap.
                const std::uint64_t n = (sizes[i] - 1) / S + 1;
                EXPECT_EQ(layout.sectorOffsets.size(), n + 1);
                // The first offset equals the size of the offset table, as sector data follows it
                // directly. For 4097 bytes n is 2, giving 4 * 3 = 12 bytes, or 16 with checksums,
                // which need one more offset for the end of their table.
                EXPECT_EQ(layout.sectorOffsets[0], 4 * (n + 1 + (form.checksums != Checksums::kNone ? 1 : 0)));
            }
            // Smaller files are left out, because for a single byte compression cannot be expected
            // to save anything.
            if (!form.methods.empty() && sizes[i] >= S) {
                EXPECT_LT(layout.storedSize, sizes[i]);
            }
        }
    }
}

TEST(Writer, TablesRawAndCompressedOverEveryVersion) {
    for (std::uint16_t version : {0, 1, 3})
        for (bool compressed : {false, true})
            for (bool extended : {false, true}) {
                // Version 0 is not combined with the extended table, which leaves ten combinations
                // out of twelve.
                if (version == 0 && extended) continue;
                SCOPED_TRACE(std::to_string(version) + (compressed ? " compressed" : " raw") +
                             (extended ? " extended" : ""));
                ArchiveSpec spec;
                spec.version = version;
                spec.hashCount = 256;
                spec.compressTables = compressed;
                spec.extendedTable = extended;
                // Lengths from 300 to 319 with different seeds make every file distinct, so a
                // wrong block index cannot pass unnoticed.
                for (int i = 0; i < 20; ++i) spec.files.push_back({"f" + std::to_string(i), Content(300 + i, i)});
                const Opened opened = OpenImage(Build(spec));
                EXPECT_EQ(opened.archive.hashCompressed, compressed);
                EXPECT_EQ(opened.archive.blockCompressed, compressed);
                // The writer adds one block of its own to the twenty files.
                EXPECT_EQ(opened.archive.blocks.size(), 21u);
                for (int i = 0; i < 20; ++i) {
                    Bytes content;
                    // The files were added with a small f and are looked up with a capital one, so
                    // name lookup has to ignore case.
                    ASSERT_EQ(ReadBack(opened, "F" + std::to_string(i), content), "");
                    EXPECT_EQ(content, spec.files[i].content);
                }
            }
}

TEST(Writer, ChecksumsAndDigestsCatchCorruption) {
    ArchiveSpec spec;
    // Chunks of 1000 bytes do not line up with the sectors, so the two kinds of check cover
    // different spans of the same data.
    spec.rawChunkSize = 1000;
    spec.sectorShift = 0;
    FileSpec checked{"checked", Content(2000, 1)};
    checked.checksums = Checksums::kRaw;
    FileSpec noDigests{"no-digests", Content(1500, 2)};
    // This file's digests are written as zeros, which CheckChunks skips. It therefore passes even
    // when its data is damaged, as the last case below expects.
    noDigests.zeroDigests = true;
    spec.files = {checked, noDigests};

    {
        const Image image = Build(spec);
        const Opened opened = OpenImage(image);
        EXPECT_EQ(T::CheckChunks(opened.source, opened.archive, "checked"), "");
        EXPECT_EQ(T::CheckChunks(opened.source, opened.archive, "no-digests"), "");
        const FileLayout& layout = image.layout.files[0];
        // The count rounds up, so stored data of 1001 bytes would need two digests.
        EXPECT_EQ(layout.digestCount, (layout.storedSize + 999) / 1000);
        // The digests start right behind the stored data and are not counted in storedSize.
        EXPECT_EQ(layout.digestsOffset, layout.storedSize);
    }
    // Each case pairs one damaged spot with what the two readers should say. Reading ignores a bad
    // chunk digest, while a bad sector byte or checksum entry fails both, because chunks cover the
    // whole stored data including the checksum table. Without sector checksums the damage shows up
    // only as a decoding error.
    const struct {
        const char* name;
        Corruption corruption;
        std::string read, chunks;
    } cases[] = {
        {"a sector byte", {Corruption::Part::kSector, 0, 3, 1, 0x10}, "checksum of sector 1", "chunk 0"},
        {"a chunk digest", {Corruption::Part::kChunkDigests, 0, 1, 0, 0x01}, "", "chunk 0"},
        {"a checksum entry", {Corruption::Part::kChecksumTable, 0, 0, 0, 0x01}, "checksum of sector 0", "chunk 0"},
        {"a sector byte of a file without checksums", {Corruption::Part::kSector, 1, 0, 0, 0x01}, "sector 0", ""},
    };
    for (const auto& c : cases) {
        ArchiveSpec corrupted = spec;
        // The damage is part of the spec, so each case builds a fresh archive and the cases cannot
        // affect one another.
        corrupted.corruptions = {c.corruption};
        const Opened opened = OpenImage(Build(corrupted));
        const std::string name = spec.files[c.corruption.file].name;
        Bytes content;
        EXPECT_EQ(ReadBack(opened, name, content), c.read) << c.name;
        EXPECT_EQ(T::CheckChunks(opened.source, opened.archive, name), c.chunks) << c.name;
    }
}

TEST(Writer, TableDigestsAreCheckedWithChunks) {
    ArchiveSpec spec;
    // A nonzero chunk size is what makes Open compare the table digests at all.
    spec.rawChunkSize = 4096;
    spec.files = {{"a", Content(10, 1)}};
    for (auto part : {Corruption::Part::kHashTable, Corruption::Part::kBlockTable}) {
        spec.corruptions = {{part, 0, 5, 0, 0x01}};
        const Image image = Build(spec);
        T::OpenArchive archive;
        // Open is called directly because OpenImage expects success. Searching for the word digest
        // makes sure the damage was found by the digest comparison and not later, by a table that
        // failed to decode.
        const std::string why = T::Open(T::FromBytes(image.Flatten()), image.layout.archiveOffset, archive);
        EXPECT_NE(why.find("digest"), std::string::npos) << why;
    }
}

TEST(Writer, ListfileAttributesLocalesAndMarkers) {
    ArchiveSpec spec;
    spec.attributeFlags = kAttributeCrc32 | kAttributeFileTime | kAttributeMD5 | kAttributeDelta;
    spec.deletedNames = {"gone"};
    // Two files share a name and differ in locale, and the third exists only as a delete marker.
    // With the list file and the attributes file this makes five blocks, the count given to
    // ParseAttributes below.
    spec.files = {{"text", Content(100, 1)}, {"text", Content(80, 2), 0x407}, {"gone", {}}};
    spec.files[0].fileTime = 0x01D0000012345678;
    spec.files[2].deleteMarker = true;
    spec.files[2].storage = Storage::kWhole;
    const Opened opened = OpenImage(Build(spec));

    Bytes content;
    ASSERT_EQ(T::ReadNamed(opened.source, opened.archive, "text", content), "");
    EXPECT_EQ(content, spec.files[0].content);
    // The earlier read used the default locale 0 and got the first file; asking for 0x407 has to
    // reach the second one.
    ASSERT_EQ(T::ReadNamed(opened.source, opened.archive, "text", content, 0x407), "");
    EXPECT_EQ(content, spec.files[1].content);
    EXPECT_EQ(T::ReadNamed(opened.source, opened.archive, "gone", content), "deleted");

    ASSERT_EQ(T::ReadNamed(opened.source, opened.archive, kListfileName, content), "");
    EXPECT_EQ(ParseListfile(std::string(content.begin(), content.end())),
              (std::vector<std::string>{"text", "text", "gone", "(listfile)", "(attributes)"}));
    ASSERT_EQ(T::ReadNamed(opened.source, opened.archive, kAttributesName, content), "");
    Attributes attributes;
    ASSERT_TRUE(ParseAttributes(content, 5, attributes));
    EXPECT_EQ(attributes.fileTime[0], 0x01D0000012345678u);
    Digest md5;
    MD5::HashBuffer(md5, spec.files[1].content.data(), spec.files[1].content.size());
    // Attributes are indexed by block, so entry 1 belongs to the second file in the spec.
    EXPECT_EQ(attributes.md5[1], md5);
    // ApplyAttributes changes the blocks it is given, so it works on a copy of those in the const
    // archive.
    std::vector<KvrBlock> blocks = opened.archive.blocks;
    ApplyAttributes(attributes, blocks);
    EXPECT_EQ(blocks[1].md5, md5);
}

TEST(Writer, PositionsPastFourGibibytesInASparseFile) {
    TemporaryFolder folder("quillmar-kvr-large");
    ArchiveSpec spec;
    spec.extendedTable = true;
    // The gap of 5 GiB is 0x140000000, which does not fit in 32 bits. The extended table is
    // switched on to carry the upper part of the positions.
    spec.dataGap = (5ull << 30);
    spec.files = {{"far", Content(10000, 3)}};
    // The adjusted key depends on the block position, so the content decodes correctly only if
    // writer and reader use the same position beyond 4 GiB.
    spec.files[0].encipher = spec.files[0].adjustKey = true;
    const Image image = Build(spec);
    const std::string path = (folder / "large.kvr").string();
    ASSERT_TRUE(image.WriteFile(path));
    EXPECT_GT(std::filesystem::file_size(path), 5ull << 30);

    T::OpenArchive archive;
    // The file is read through its descriptor, since FromBytes would need more than 5 GiB of
    // memory for its copy.
    const T::Source source = T::FromFile(path);
    ASSERT_EQ(T::Open(source, 0, archive), "");
    EXPECT_GE(archive.header.hashPosition, 5ull << 30);
    EXPECT_GE(archive.blocks[0].position, 5ull << 30);
    Bytes content;
    ASSERT_EQ(T::ReadNamed(source, archive, "far", content), "");
    EXPECT_EQ(content, spec.files[0].content);
}

TEST(Writer, RefusesWhatCannotBeLaidOut) {
    ArchiveSpec tooFar;
    // The same gap as in the test before, but without asking for an extended table, so the
    // position has nowhere to go.
    tooFar.dataGap = 5ull << 30;
    tooFar.files = {{"far", Content(10, 1)}};
    EXPECT_THROW(Build(tooFar), std::invalid_argument);
    ArchiveSpec full;
    // Two hash slots face two files and the block that the writer adds on its own.
    full.hashCount = 2;
    full.files = {{"a", {}}, {"b", {}}};
    EXPECT_THROW(Build(full), std::invalid_argument);
}

TEST(CommandLine, WritesAnArchiveFromFiles) {
    TemporaryFolder folder("quillmar-kvrpack");
    const Bytes image = Content(9000, 4);
    Quillmar::Testing::WriteWholeFile(folder / "button.png", image);
    Quillmar::Testing::WriteWholeFile(folder / "program", Bytes(1000, 0x7F));
    const std::string output = (folder / "out.kvr").string();
    // The single quotes keep the shell from treating the backslash in the archive name as an
    // escape.
    const std::string command = std::string(QUILLMAR_BINARY_DIR) + "/kvrpack '" + output + "' --prefix '" +
                                (folder / "program").string() +
                                "' --chunk-size 4096 --file 'ui\\button.png=" + (folder / "button.png").string() +
                                ":sectored,zlib,lzma,checksums,encipher'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const T::Source source = T::FromFile(output);
    T::OpenArchive archive;
    // The prefix is 1000 bytes long and the archive begins at 1024, the next multiple of 512.
    ASSERT_EQ(T::Open(source, 1024, archive), "");
    Bytes content;
    // Upper case and a forward slash must find the name that was given in lower case with a
    // backslash.
    ASSERT_EQ(T::ReadNamed(source, archive, "UI/BUTTON.PNG", content), "");
    EXPECT_EQ(content, image);
    // This would answer "no chunks" if the chunk size option had not reached the header.
    EXPECT_EQ(T::CheckChunks(source, archive, "ui\\button.png"), "");

    // The error output is dropped because the failure is intended; only the nonzero exit status
    // matters.
    const std::string bad = std::string(QUILLMAR_BINARY_DIR) + "/kvrpack '" + output + "' --bogus 2>/dev/null";
    EXPECT_NE(std::system(bad.c_str()), 0);
}

}  // namespace
}  // namespace Quillmar::Kvr::Pack
