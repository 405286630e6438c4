/*
 * Changes archives through the Kavro calls, closes them so that the changes are written back, and
 * checks the result by opening them again. Each test builds an image with Kvr::Pack, writes it to
 * the fixture's path and edits it through a handle opened for writing. While that handle is open a
 * backup file stands next to the archive; the close must remove it. Expected contents are kept in
 * a map beside the edits and compared whole with what ReadContents finds, so missing, surplus and
 * altered files all show.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>

#include "archive/kavro/Kavro.h"
#include "archive/kvr/KvrSpecialFiles.h"
#include "archive/kvrpack/KvrPack.h"
#include "core/file/SystemCalls.h"
#include "core/hash/MD5.h"
#include "tests/archive/kavro/support/ArchiveContents.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WholeFile.h"

namespace Quillmar::Kavro {
namespace {

using Kvr::Pack::ArchiveSpec;
using Kvr::Pack::Bytes;
using Testing::Contents;
using Testing::RandomBytes;
using Testing::ReadContents;

constexpr std::uint32_t kExists = Kvr::kFlagExists;
constexpr std::uint32_t kCompressed = Kvr::kFlagCompressed;

// One file to write: its name in the archive, the flags given at creation and its length in bytes.
struct Form {
    const char* name;
    std::uint32_t flags;
    std::size_t size;
};

// Every form a written file can take; sizes across sector boundaries (sector shift 3: 4096 bytes).
const Form kForms[] = {
    {"whole.bin", kExists, 5000},
    {"sectors\\zlib.bin", kExists | kCompressed, 3 * 4096 + 17},
    {"one-sector.bin", kExists | kCompressed, 4096},
    {"single.bin", kExists | kCompressed | Kvr::kFlagSingleUnit, 9000},
    {"ciphered.bin", kExists | kCompressed | Kvr::kFlagEnciphered, 10000},
    {"adjusted.bin", kExists | kCompressed | Kvr::kFlagEnciphered | Kvr::kFlagAdjustedKey, 7000},
    {"single-ciphered.bin", kExists | kCompressed | Kvr::kFlagSingleUnit | Kvr::kFlagEnciphered, 3000},
    {"empty.bin", kExists | kCompressed, 0},
    {"empty-whole.bin", kExists, 0},
};

// One archive layout to run all the forms through; the label names the failing layout in the
// test's trace.
struct ArchiveCase {
    const char* label;
    std::uint16_t version;
    bool compressTables;
    bool extendedTable;
    std::uint32_t rawChunkSize;
};

const ArchiveCase kArchives[] = {
    {"v3", 3, false, false, 0},
    {"v3 chunk digests, compressed tables", 3, true, false, 4096},
    {"v3 extended table", 3, false, true, 1000},
    {"v1", 1, false, false, 0},
    {"v0 compressed tables", 0, true, false, 0},
};

// The three files have one fate each in the tests: one is left alone, one replaced and one purged.
// Their order matters, as tests take the kept content from files[0].
ArchiveSpec BaseSpec(const ArchiveCase& c) {
    ArchiveSpec spec;
    spec.version = c.version;
    spec.compressTables = c.compressTables;
    spec.extendedTable = c.extendedTable;
    spec.rawChunkSize = c.rawChunkSize;
    spec.attributeFlags = Kvr::kAttributeCrc32 | Kvr::kAttributeMD5;
    spec.files = {{"kept.txt", RandomBytes(6000, 1)},
                  {"replaced.txt", RandomBytes(4000, 2)},
                  {"dropped.txt", RandomBytes(3000, 3)}};
    return spec;
}

// A 17-byte content goes in as 8 and then 9 bytes, an empty one as two writes of nothing, which
// must succeed too. The second write passes no counter, so both ways of calling are used. The file
// is closed even if a write failed.
bool WriteFile(KvrArchiveHandle archive, const std::string& name, const Bytes& content, std::uint32_t flags) {
    KvrFileHandle file = 0;
    if (!KFileCreateFile(archive, name.c_str(), content.size(), flags, file)) return false;
    // In two pieces, so that writes continue where the last one ended.
    const auto half = static_cast<std::uint32_t>(content.size() / 2);
    std::uint32_t written = 0;
    const bool ok =
        KFileWriteFile(file, content.data(), half, &written) && written == half &&
        KFileWriteFile(file, content.data() + half, static_cast<std::uint32_t>(content.size() - half), nullptr);
    return KFileCloseFile(file) && ok;
}

// The members initialize in the order they are declared, each from the one before, so they must
// not be reordered. Every test gets a new fixture and with it a folder of its own.
class WriteBackTest : public ::testing::Test {
protected:
    Testing::TemporaryFolder folder{"quillmar-kavro-write"};
    std::string path = (folder / "archive.kvr").string();
    std::string backupPath = path + ".writeCacheBackup";
};

TEST_F(WriteBackTest, FilesOfEveryFormAreWrittenBackAndReadByTheReadPath) {
    for (const ArchiveCase& c : kArchives) {
        SCOPED_TRACE(c.label);
        const ArchiveSpec spec = BaseSpec(c);
        ASSERT_TRUE(Kvr::Pack::Build(spec).WriteFile(path));

        // Only the untouched file is expected at first; the others join once they are written, and
        // the dropped one never does.
        Contents expected{{"kept.txt", spec.files[0].content}};
        KvrArchiveHandle archive = 0;
        ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, kArchiveWrite, archive));
        // The nine forms use seeds 10 to 18, apart from 1 to 3 in the base files and 99 in the
        // replacement, so content stored under the wrong name cannot pass unnoticed.
        unsigned seed = 10;
        for (const Form& form : kForms) {
            const Bytes content = RandomBytes(form.size, seed++);
            EXPECT_TRUE(WriteFile(archive, form.name, content, form.flags)) << form.name;
            expected[form.name] = content;
        }
        const Bytes replacement = RandomBytes(4500, 99);
        // Without the replace flag an existing name is refused. The error is read straight away,
        // before another call can change it.
        EXPECT_FALSE(WriteFile(archive, "replaced.txt", replacement, kExists | kCompressed));
        EXPECT_EQ(KFileGetLastError(), kErrorExists);
        EXPECT_TRUE(WriteFile(archive, "replaced.txt", replacement, kExists | kCompressed | kCreateReplace));
        expected["replaced.txt"] = replacement;
        EXPECT_EQ(KFilePurgeFile(archive, "dropped.txt", 0), 1);
        // The new files read back before the write-back as well.
        EXPECT_EQ(ReadContents(archive, {"single.bin", "dropped.txt"}),
                  (Contents{{"single.bin", expected["single.bin"]}}));
        // The backup must exist as long as changes are pending, since it is what a later open
        // restores from if the writer dies.
        EXPECT_TRUE(std::filesystem::exists(backupPath));
        ASSERT_TRUE(KFileCloseArchive(archive));
        EXPECT_FALSE(std::filesystem::exists(backupPath));

        ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, kArchiveLoadTables, archive));
        // The purged name is asked for although it is not expected: if it still opened, the maps
        // would differ.
        std::vector<std::string> names{"dropped.txt"};
        for (const auto& [name, content] : expected) names.push_back(name);
        EXPECT_EQ(ReadContents(archive, names), expected);

        // The listfile names every file, sorted, each line ended by CR LF.
        void* buffer = nullptr;
        std::uint32_t size = 0;
        // The library allocates the buffer, so each successful load is paired with an unload
        // before the pointer is used again.
        ASSERT_TRUE(KFileLoadFile(archive, Kvr::kListfileName, buffer, &size, 0, 0));
        std::string listfile;
        // The expected text is sorted only because Contents is walked in key order; a container
        // without that order would break this comparison.
        for (const auto& [name, content] : expected) listfile += name + "\r\n";
        EXPECT_EQ(std::string(static_cast<const char*>(buffer), size), listfile);
        KFileUnloadFile(buffer);

        // The attributes carry the CRC32 and MD5 of the new files: an expected digest finds them.
        ASSERT_TRUE(KFileLoadFile(archive, Kvr::kAttributesName, buffer, &size, 0, 0));
        // The two words read next take up eight bytes, so a shorter file has to stop the test
        // here.
        ASSERT_GE(size, 8u);
        EXPECT_EQ(Kvr::Read32(static_cast<const std::uint8_t*>(buffer)), 100u);
        EXPECT_EQ(Kvr::Read32(static_cast<const std::uint8_t*>(buffer) + 4), Kvr::kAttributeCrc32 | Kvr::kAttributeMD5);
        KFileUnloadFile(buffer);
        Kvr::Digest digest;
        MD5::HashBuffer(digest, replacement.data(), replacement.size());
        KvrFileHandle file = 0;
        // The digest given is that of the replacement, so an entry still carrying the old file's
        // MD5 would not be found.
        EXPECT_EQ(KFileOpenFileEx(archive, "replaced.txt", &digest, 0, file), 1);
        KFileCloseFile(file);
        // One flipped bit must make the same lookup fail. This shows that the digest is really
        // compared and not ignored.
        digest[0] ^= 1;
        EXPECT_EQ(KFileOpenFileEx(archive, "replaced.txt", &digest, 0, file), 0);
        EXPECT_TRUE(KFileCloseArchive(archive));
    }
}

// Each round opens the archive that the previous close wrote and adds one file. The last read asks
// for all three, so a round that lost or overwrote earlier data is caught even if its own file is
// intact.
TEST_F(WriteBackTest, ASecondWriteBackKeepsTheFirstOnesFiles) {
    ASSERT_TRUE(Kvr::Pack::Build(BaseSpec(kArchives[1])).WriteFile(path));
    Contents expected;
    for (int round = 0; round < 3; ++round) {
        KvrArchiveHandle archive = 0;
        ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, kArchiveWrite, archive));
        const std::string name = "round" + std::to_string(round);
        // The round is also the seed, so the three files have equal sizes but different bytes.
        expected[name] = RandomBytes(20000, round);
        EXPECT_TRUE(WriteFile(archive, name, expected[name], kExists | kCompressed));
        ASSERT_TRUE(KFileCloseArchive(archive));
    }
    KvrArchiveHandle archive = 0;
    ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, 0, archive));
    EXPECT_EQ(ReadContents(archive, {"round0", "round1", "round2"}), expected);
    KFileCloseArchive(archive);
}

// Three files start in a table of four slots and six more are added. Nine names cannot fit there,
// so the table has to grow, and the old names must be found in the larger one as well as the new.
TEST_F(WriteBackTest, AFullHashTableGrowsAndEveryNameStillResolves) {
    ArchiveSpec spec;
    spec.hashCount = 4;
    spec.files = {{"a", RandomBytes(100, 1)}, {"b", RandomBytes(200, 2)}, {"c", RandomBytes(300, 3)}};
    ASSERT_TRUE(Kvr::Pack::Build(spec).WriteFile(path));
    Contents expected;
    for (const auto& file : spec.files) expected[file.name] = file.content;
    KvrArchiveHandle archive = 0;
    ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, kArchiveWrite, archive));
    for (int i = 0; i < 6; ++i) {
        const std::string name = "new" + std::to_string(i);
        // Sizes run from 50 to 55 and seeds from 20 to 25, so a name that resolves to a
        // neighbour's entry gives the wrong content.
        expected[name] = RandomBytes(50 + i, 20 + i);
        EXPECT_TRUE(WriteFile(archive, name, expected[name], kExists | kCompressed)) << name;
    }
    ASSERT_TRUE(KFileCloseArchive(archive));
    ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, 0, archive));
    std::vector<std::string> names;
    for (const auto& [name, content] : expected) names.push_back(name);
    EXPECT_EQ(ReadContents(archive, names), expected);
    KFileCloseArchive(archive);
}

// With no listfile in the image, the archive does not tell the writer what its entries are called.
// It has to carry them over as they are, and they must still be found by a caller who knows the
// name.
TEST_F(WriteBackTest, EntriesTheListfileDoesNotNameStayReadable) {
    ArchiveSpec spec;
    spec.listfile = false;
    spec.files = {{"unnamed-1", RandomBytes(700, 1)}, {"unnamed-2", RandomBytes(800, 2)}};
    ASSERT_TRUE(Kvr::Pack::Build(spec).WriteFile(path));
    KvrArchiveHandle archive = 0;
    ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, kArchiveWrite, archive));
    const Bytes added = RandomBytes(900, 3);
    EXPECT_TRUE(WriteFile(archive, "added", added, kExists));
    // The purge works from the name the caller passes, so it needs no listfile either.
    EXPECT_EQ(KFilePurgeFile(archive, "unnamed-2", 0), 1);
    ASSERT_TRUE(KFileCloseArchive(archive));
    ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, 0, archive));
    EXPECT_EQ(ReadContents(archive, {"unnamed-1", "unnamed-2", "added"}),
              (Contents{{"unnamed-1", spec.files[0].content}, {"added", added}}));
    KFileCloseArchive(archive);
}

// Seen from outside, a writer at work looks like one that died: the backup is there and the
// archive is unfinished. The second open must tell the two apart.
TEST_F(WriteBackTest, OpensLeaveALiveWritersBackupAlone) {
    ASSERT_TRUE(Kvr::Pack::Build(BaseSpec(kArchives[0])).WriteFile(path));
    KvrArchiveHandle writer = 0;
    ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, kArchiveWrite, writer));
    const Bytes added = RandomBytes(3000, 5);
    EXPECT_TRUE(WriteFile(writer, "added", added, kExists | kCompressed));
    // The archive is being written: another open meets no archive and must not restore it.
    KvrArchiveHandle other = 0;
    EXPECT_FALSE(KFileOpenArchive(path.c_str(), 0, 0, other));
    // Had the failed open restored or deleted the backup, the writer would have lost its
    // protection, or its changes.
    EXPECT_TRUE(std::filesystem::exists(backupPath));
    ASSERT_TRUE(KFileCloseArchive(writer));
    // Once the writer has closed, the same open succeeds and sees the added file.
    ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, 0, other));
    EXPECT_EQ(ReadContents(other, {"added"}), (Contents{{"added", added}}));
    KFileCloseArchive(other);
}

// The archive sits between 700 foreign bytes in front and 3000 behind. New data may go neither
// over the trailer nor shift it.
TEST_F(WriteBackTest, BytesAfterAnEmbeddedArchiveSurvive) {
    ArchiveSpec spec = BaseSpec(kArchives[0]);
    spec.prefix = Bytes(700, 0xEE);
    Bytes image = Kvr::Pack::Build(spec).Flatten();
    const Bytes trailer = RandomBytes(3000, 7);
    // Taken before the trailer is appended, so it marks both the end of the archive and the offset
    // where the trailer must still be found.
    const std::size_t archiveEnd = image.size();
    image.insert(image.end(), trailer.begin(), trailer.end());
    Testing::WriteWholeFile(path, image);

    KvrArchiveHandle archive = 0;
    ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, kArchiveWrite, archive));
    const Bytes added = RandomBytes(5000, 8);
    EXPECT_TRUE(WriteFile(archive, "added", added, kExists | kCompressed));
    ASSERT_TRUE(KFileCloseArchive(archive));

    const Bytes after = Testing::ReadWholeFileBytes(path);
    // The file may grow behind the trailer, so only a lower bound is asked for. It also keeps the
    // ranges below inside the buffer.
    ASSERT_GE(after.size(), archiveEnd + trailer.size());
    EXPECT_EQ(Bytes(after.begin(), after.begin() + 700), spec.prefix);
    EXPECT_EQ(Bytes(after.begin() + static_cast<long>(archiveEnd),
                    after.begin() + static_cast<long>(archiveEnd + trailer.size())),
              trailer);
    // Intact surroundings are not enough: the archive must still be found behind its prefix, with
    // an old and a new file readable.
    ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, 0, archive));
    EXPECT_EQ(ReadContents(archive, {"kept.txt", "added"}),
              (Contents{{"kept.txt", spec.files[0].content}, {"added", added}}));
    KFileCloseArchive(archive);
}

// Goes through the refusals in three openings of one archive: read-only, drop-only and for
// writing. The bytes taken at the start are compared after the first two, which must leave the
// file untouched.
TEST_F(WriteBackTest, WritingNeedsAWritableArchiveAndAFormTheWriterKnows) {
    ASSERT_TRUE(Kvr::Pack::Build(BaseSpec(kArchives[0])).WriteFile(path));
    const Bytes before = Testing::ReadWholeFileBytes(path);
    KvrArchiveHandle archive = 0;
    KvrFileHandle file = 0;
    ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, 0, archive));
    EXPECT_FALSE(KFileCreateFile(archive, "new", 10, kExists, file));
    // A purge returns how it went as a number, here 0 for nothing removed. The error tells a
    // read-only archive from the missing handle tried next.
    EXPECT_EQ(KFilePurgeFile(archive, "kept.txt", 0), 0);
    EXPECT_EQ(KFileGetLastError(), kErrorCannotRemove);
    EXPECT_EQ(KFilePurgeFile(0, "kept.txt", 0), 0);
    EXPECT_EQ(KFileGetLastError(), kErrorInvalidArgument);
    KFileCloseArchive(archive);
    EXPECT_EQ(Testing::ReadWholeFileBytes(path), before);
    EXPECT_FALSE(std::filesystem::exists(backupPath));

    // An archive opened drop-only loses entries in memory, never on disk.
    ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, kArchiveDropOnly, archive));
    // The purge counts as done and the name stops opening, yet the comparison after the close
    // finds the file on disk unchanged.
    EXPECT_EQ(KFilePurgeFile(archive, "kept.txt", 0), 1);
    EXPECT_EQ(KFileOpenFileEx(archive, "kept.txt", nullptr, 0, file), 0);
    EXPECT_TRUE(KFileCloseArchive(archive));
    EXPECT_EQ(Testing::ReadWholeFileBytes(path), before);

    ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, kArchiveWrite, archive));
    // The archive is writable here, so the refusal is due to the imploded form alone.
    EXPECT_FALSE(KFileCreateFile(archive, "imploded", 10, kExists | Kvr::kFlagImploded, file));
    EXPECT_EQ(KFileGetLastError(), kErrorUnusable);
    ASSERT_TRUE(KFileCreateFile(archive, "short", 4, kExists, file));
    // Five bytes do not fit the four declared, and the write fails as a whole.
    EXPECT_FALSE(KFileWriteFile(file, "12345", 5, nullptr)) << "past the size given at creation";
    EXPECT_EQ(KFilePurgeFile(archive, "missing", 0), 0);
    EXPECT_EQ(KFileGetLastError(), kErrorNotFound);
    // The file got none of its four bytes, yet its close and the archive's close after it must
    // both succeed.
    EXPECT_TRUE(KFileCloseFile(file));
    ASSERT_TRUE(KFileCloseArchive(archive));
}

// An archive handle of 0 together with the loose flag sends the calls to the disk. Neither folder
// in the path exists beforehand, so the creation has to make both.
TEST_F(WriteBackTest, LooseFilesAreCreatedWithTheirFolders) {
    const std::string name = (folder / "sub" / "dir" / "loose.txt").string();
    KvrFileHandle file = 0;
    ASSERT_TRUE(KFileCreateFile(0, name.c_str(), 5, kCreateLoose, file));
    EXPECT_TRUE(KFileWriteFile(file, "hello", 5, nullptr));
    EXPECT_TRUE(KFileCloseFile(file));
    EXPECT_EQ(Testing::ReadWholeFile(name), "hello");
    EXPECT_FALSE(KFileCreateFile(0, name.c_str(), 5, kCreateLoose, file)) << "exists";
    // Replacing empties the old file at once. Two bytes are declared but none written, and the
    // file ends up empty, so the declared size does not pad it.
    ASSERT_TRUE(KFileCreateFile(0, name.c_str(), 2, kCreateLoose | kCreateReplace, file));
    EXPECT_TRUE(KFileCloseFile(file));
    EXPECT_EQ(Testing::ReadWholeFile(name), "");
    // A loose file removed from disk is reported as 2, where an entry purged from an archive gives
    // 1.
    EXPECT_EQ(KFilePurgeFile(0, name.c_str(), kFileNoArchives | kFileLoose), 2);
    EXPECT_FALSE(std::filesystem::exists(name));
}

// A whole backup whose restore fails (every write refused) is kept for the
// next open, which puts the archive back as it was before the write-back.
TEST_F(WriteBackTest, ABackupThatCouldNotBePutBackIsKept) {
    ASSERT_TRUE(Kvr::Pack::Build(BaseSpec(kArchives[0])).WriteFile(path));
    const Bytes before = Testing::ReadWholeFileBytes(path);
    {
        KvrArchiveHandle archive = 0;
        ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, kArchiveWrite, archive));
        EXPECT_TRUE(WriteFile(archive, "added", RandomBytes(100, 1), kExists));
        ASSERT_TRUE(std::filesystem::exists(backupPath));
        // The backup has to be copied while the writer is still open, because the successful close
        // deletes it.
        const Bytes backup = Testing::ReadWholeFileBytes(backupPath);
        ASSERT_TRUE(KFileCloseArchive(archive));
        // As if the process died after the new header but before deleting the backup.
        Testing::WriteWholeFile(backupPath, backup);
    }
    using File::Posix::SystemCalls;
    // Starts from the real calls and refuses only pwrite, so opening, reading and deleting still
    // work and the restore fails at its first such write.
    SystemCalls failing = File::Posix::RealSystemCalls();
    failing.pwrite = [](int, const void*, size_t, off_t) -> ssize_t {
        errno = EIO;
        return -1;
    };
    // The table is handed over by address, so it must stay alive until the real calls are put
    // back.
    File::Posix::ReplaceSystemCalls(&failing);
    KvrArchiveHandle archive = 0;
    // Whether this open succeeds is left open; what counts is that the backup outlives it.
    if (KFileOpenArchive(path.c_str(), 0, 0, archive)) KFileCloseArchive(archive);
    File::Posix::ReplaceSystemCalls(nullptr);
    EXPECT_TRUE(std::filesystem::exists(backupPath));
    // With writes working again the restore goes through, and only then may the backup disappear.
    ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, 0, archive));
    EXPECT_FALSE(std::filesystem::exists(backupPath));
    // Comparing the whole file shows that the added file is gone and that the length is back too,
    // not just the header.
    EXPECT_EQ(Testing::ReadWholeFileBytes(path), before);
    KFileCloseArchive(archive);
}

}  // namespace
}  // namespace Quillmar::Kavro
