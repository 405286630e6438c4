/*
 * Checks that opening an archive first deals with a backup file left beside it by an interrupted
 * write. The fixture builds a good archive, a matching backup and a damaged copy, and the tests
 * write chosen combinations to disk before opening through the library. A valid backup is applied
 * and then deleted, a bad one is deleted without being applied, and without one the archive stays
 * as it is.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "archive/kavro/Kavro.h"
#include "archive/kvrpack/KvrPack.h"
#include "core/hash/MD5.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WholeFile.h"

namespace Quillmar::Kavro {
namespace {

using Kvr::Pack::Bytes;
using Quillmar::Testing::ReadWholeFileBytes;
using Quillmar::Testing::WriteWholeFile;

// Appends the lowest byte first: 208 with width 4 becomes D0 00 00 00.
void Put(Bytes& bytes, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A backup of the archive's header and table region, as a write-back saves them first.
Bytes BackupOf(const Bytes& archive, const Kvr::Pack::Layout& layout) {
    const std::uint64_t regionStart = layout.archiveOffset + layout.header.hashPosition;
    // The region is taken to run from the hash table to the end of the file, so the archive passed
    // in must have nothing behind its tables.
    const std::uint64_t regionLength = archive.size() - regionStart;
    Bytes backup;
    // Two records of 16 bytes come first, each with an 8-byte position, a 4-byte length and four
    // zero bytes. The 208 header bytes start at offset 32, the table region at 240.
    Put(backup, layout.archiveOffset, 8);
    Put(backup, 208, 4);
    Put(backup, 0, 4);
    Put(backup, regionStart, 8);
    Put(backup, regionLength, 4);
    Put(backup, 0, 4);
    backup.insert(backup.end(), archive.begin() + static_cast<long>(layout.archiveOffset),
                  archive.begin() + static_cast<long>(layout.archiveOffset + 208));
    backup.insert(backup.end(), archive.begin() + static_cast<long>(regionStart), archive.end());
    std::uint8_t digest[16];
    // The digest covers everything before it, records included, so it has to be computed last.
    MD5::HashBuffer(digest, backup.data(), backup.size());
    backup.insert(backup.end(), digest, digest + 16);
    return backup;
}

class BackupTest : public ::testing::Test {
protected:
    void SetUp() override {
        Kvr::Pack::ArchiveSpec spec;
        spec.files = {{"kept", Bytes(5000, 'k')}};
        const auto image = Kvr::Pack::Build(spec);
        good = image.Flatten();
        backup = BackupOf(good, image.layout);
        // An interrupted write-back: magic zeroed, tables half rewritten, data appended.
        broken = good;
        broken[image.layout.archiveOffset] = 0;
        for (std::size_t i = image.layout.header.hashPosition; i < broken.size(); i += 7) broken[i] ^= 0x5A;
        // The extra 3000 bytes lie past the saved region, so only cutting the file can bring back
        // its old size.
        broken.resize(broken.size() + 3000, 0x77);
    }

    bool OpensAndReads() {
        KvrArchiveHandle archive = 0;
        if (!KFileOpenArchive(path.c_str(), 0, 0, archive)) return false;
        void* buffer = nullptr;
        std::uint32_t size = 0;
        const bool ok = KFileLoadFile(archive, "kept", buffer, &size, 0, 0) && size == 5000;
        KFileUnloadFile(buffer);
        KFileCloseArchive(archive);
        return ok;
    }

    Quillmar::Testing::TemporaryFolder folder{"quillmar-kavro-backup"};
    // Members are initialised in the order they are declared, so folder must stay above the paths
    // built from it.
    std::string path = (folder / "archive.kvr").string();
    std::string backupPath = path + ".writeCacheBackup";
    Bytes good, backup, broken;
};

TEST_F(BackupTest, AWholeBackupUndoesAnInterruptedWrite) {
    WriteWholeFile(path, broken);
    WriteWholeFile(backupPath, backup);
    EXPECT_TRUE(OpensAndReads());
    EXPECT_EQ(ReadWholeFileBytes(path), good) << "header and tables restored, the file cut to the region's end";
    EXPECT_FALSE(std::filesystem::exists(backupPath));
}

TEST_F(BackupTest, ADamagedBackupIsDeletedWithoutTouchingTheArchive) {
    Bytes badDigest = backup;
    // Byte 40 lies in the saved header, which starts at 32, so the contents no longer match the
    // digest.
    badDigest[40] ^= 1;
    Bytes longer = backup;
    longer.push_back(0);
    for (const Bytes& bad : {badDigest, longer, Bytes(20, 0)}) {
        // Both files are written again for each case because the open before it deleted the
        // backup.
        WriteWholeFile(path, broken);
        WriteWholeFile(backupPath, bad);
        EXPECT_FALSE(OpensAndReads());
        EXPECT_EQ(ReadWholeFileBytes(path), broken);
        EXPECT_FALSE(std::filesystem::exists(backupPath));
    }
}

TEST_F(BackupTest, NoBackupChangesNothing) {
    WriteWholeFile(path, good);
    EXPECT_TRUE(OpensAndReads());
    EXPECT_EQ(ReadWholeFileBytes(path), good);
}

}  // namespace
}  // namespace Quillmar::Kavro
