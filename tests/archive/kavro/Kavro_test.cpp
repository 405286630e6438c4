/*
 * Builds small archives from specs, writes them to a temporary folder and checks the reading
 * functions against the content that went in. The usual path is to fill an ArchiveSpec, pass it
 * through the fixture's Write and Open, then read by handle or with Load. Error texts gather on a
 * chain that belongs to the thread, so tests that count them clear it with SwapChain first. The
 * fixture shares the log folder, the open handles and the temporary folder, and TearDown closes
 * what was opened through it.
 */
#include "archive/kavro/Kavro.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <thread>
#include <string>

#include "archive/kvrpack/KvrPack.h"
#include "core/error/ThreadErrorState.h"
#include "core/log/Log.h"
#include "core/system/ProgramPaths.h"
#include "tests/archive/kavro/support/ArchiveContents.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WholeFile.h"

namespace Quillmar::Kavro {
namespace {

using Kvr::Pack::ArchiveSpec;
using Kvr::Pack::Bytes;
using Kvr::Pack::Checksums;
using Kvr::Pack::Corruption;
using Kvr::Pack::FileSpec;
using Kvr::Pack::Storage;
using Quillmar::Testing::TemporaryFolder;
namespace K = System_KComp;

// Every fifth byte is random and the others are fixed letters, so the data compresses well yet
// differs between seeds. The generator is seeded on each call, so the same size and seed give the
// same bytes again.
Bytes Content(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = (i % 5 == 0) ? static_cast<std::uint8_t>(generator()) : static_cast<std::uint8_t>("quill"[i % 5]);
    return bytes;
}

// Archives written into a fresh folder, each handle closed at the end.
class KavroTest : public ::testing::Test {
protected:
    // Failed reads log their repair attempt: into the test's folder.
    void SetUp() override { Log::SetChannelOption(0, Log::kOptionBaseDirectory, folder_.Text().c_str()); }
    // The log files are closed while they still belong to this test's folder, and the option is
    // then reset so that later tests do not log there. The folder itself goes after TearDown, when
    // the archives are closed.
    void TearDown() override {
        Log::CloseIdleFilesNow(0);
        Log::SetChannelOption(0, Log::kOptionBaseDirectory, nullptr);
        for (KvrArchiveHandle handle : open_) KFileCloseArchive(handle);
    }

    std::string Write(const std::string& name, const Bytes& bytes) {
        const auto path = folder_ / name;
        Quillmar::Testing::WriteWholeFile(path, bytes);
        return path.string();
    }
    // The image's layout is dropped here. Tests that need offsets or stored sizes call Build
    // themselves and pass the flattened bytes to the other overload.
    std::string Write(const std::string& name, const ArchiveSpec& spec) {
        return Write(name, Kvr::Pack::Build(spec).Flatten());
    }
    // A failed open is recorded but does not stop the test. Tests that expect a failure, or that
    // close the archive themselves, call KFileOpenArchive directly, which keeps those handles out
    // of TearDown.
    KvrArchiveHandle Open(const std::string& path, int priority = 0, std::uint32_t flags = 0) {
        KvrArchiveHandle handle = 0;
        EXPECT_TRUE(KFileOpenArchive(path.c_str(), priority, flags, handle)) << path;
        if (handle != 0) open_.push_back(handle);
        return handle;
    }
    // Gives the file's bytes, or the two bytes 0xDE 0xAD when loading fails, so one comparison
    // covers both outcomes. With archive 0 the open archives are searched in order.
    static Bytes Load(KvrArchiveHandle archive, const std::string& name, std::uint32_t flags = 0) {
        return Quillmar::Testing::LoadOrMarker(archive, name, flags);
    }
    // Counts the entries on this thread's chain that contain the fragment, older ones included. A
    // fragment that ends in a separator is exact about numbers: "transform error 2, " does not
    // match an error 21.
    static int CountErrors(const std::string& fragment) {
        int count = 0;
        for (const ErrorEntry* e = Error::GetThreadState().chain; e != nullptr; e = e->next)
            if (e->message.find(fragment) != std::string::npos) ++count;
        return count;
    }

    TemporaryFolder folder_{"quillmar-kavro"};
    std::vector<KvrArchiveHandle> open_;
};

TEST_F(KavroTest, EveryFileFormReadsBackByteIdentical) {
    ArchiveSpec spec;
    // Shift 0 gives sectors of 512 bytes, so a file of 3000 bytes has five full sectors and one of
    // 440. Chunks of 700 bytes do not line up with them, so chunk and sector borders fall in
    // different places.
    spec.sectorShift = 0;
    spec.rawChunkSize = 700;
    spec.hashCount = 32;
    // Each row becomes one file whose name labels a failed comparison. The zlib row must stay
    // third, because the check of folded names below takes files[2].
    const struct {
        const char* name;
        Storage storage;
        std::vector<K::Method> methods;
        bool encipher, adjust;
        Checksums checksums;
    } forms[] = {
        {"whole", Storage::kWhole, {}, false, false, Checksums::kNone},
        {"raw sectors", Storage::kSectored, {}, false, false, Checksums::kNone},
        {"zlib sectors", Storage::kSectored, {{K::kTypeZlib, 0}}, false, false, Checksums::kRaw},
        {"bzip2 and lzma sectors",
         Storage::kSectored,
         {{K::kTypeBzip2, 0}, {K::kTypeLzma, 0}},
         false,
         false,
         Checksums::kCompressed},
        {"sparse sectors", Storage::kSectored, {{K::kTypeSparse, 0}}, false, false, Checksums::kRaw},
        {"enciphered", Storage::kSectored, {{K::kTypeZlib, 0}}, true, false, Checksums::kRaw},
        {"adjusted key", Storage::kSectored, {{K::kTypeZlib, 0}}, true, true, Checksums::kNone},
        {"single unit", Storage::kSingleUnit, {{K::kTypeZlib, 0}}, false, false, Checksums::kNone},
        {"single unit enciphered", Storage::kSingleUnit, {{K::kTypeLzma, 0}}, true, true, Checksums::kNone},
    };
    for (const auto& form : forms) {
        // The seed is the number of files added so far, so each form gets different bytes and a
        // mix-up between entries would show.
        FileSpec file{std::string("dir\\") + form.name, Content(3000, static_cast<unsigned>(spec.files.size()))};
        file.storage = form.storage;
        file.methods = form.methods;
        file.encipher = form.encipher;
        file.adjustKey = form.adjust;
        file.checksums = form.checksums;
        spec.files.push_back(file);
    }
    // Stored bytes and flags are given by hand here instead of being made by the builder. The 8
    // stored bytes must expand to the 13 bytes of the content.
    FileSpec imploded{"imploded", Bytes{'A', 'I', 'A', 'I', 'A', 'I', 'A', 'I', 'A', 'I', 'A', 'I', 'A'}};
    imploded.stored = {0x00, 0x04, 0x82, 0x24, 0x25, 0x8f, 0x80, 0x7f};
    imploded.storedFlags = Kvr::kFlagExists | Kvr::kFlagSingleUnit | Kvr::kFlagImploded;
    spec.files.push_back(imploded);
    // Mixed raw and compressed sectors: noise then zeros.
    FileSpec mixed{"mixed", Content(600, 9)};
    // The first 600 bytes fill sector 0 and 88 bytes of sector 1; the rest of sector 1 and all of
    // sectors 2 and 3 are zeros.
    mixed.content.resize(2048, 0);
    spec.files.push_back(mixed);

    for (bool chunks : {false, true}) {
        // Each round changes only the chunk size, where 0 means no chunk digests. The same files
        // are thus read once with the chunk check and once without it.
        ArchiveSpec variant = spec;
        variant.rawChunkSize = chunks ? 700 : 0;
        const KvrArchiveHandle archive = Open(Write(chunks ? "chunks.kvr" : "plain.kvr", variant));
        for (const FileSpec& file : variant.files) EXPECT_EQ(Load(archive, file.name), file.content) << file.name;
        // The name was stored in lower case with a backslash, so the lookup works only if both
        // case and slash direction are folded.
        EXPECT_EQ(Load(archive, "DIR/ZLIB SECTORS"), variant.files[2].content) << "names fold";
    }
}

TEST_F(KavroTest, PartialReadsOverSectorBoundaries) {
    ArchiveSpec spec;
    spec.sectorShift = 0;
    // The 2660 bytes make five sectors of 512 and a last one of 100. With checksums and
    // enciphering on, even a read of one byte depends on its whole sector.
    FileSpec file{"f", Content(512 * 5 + 100, 4)};
    file.checksums = Checksums::kRaw;
    file.encipher = true;
    spec.files = {file};
    const KvrArchiveHandle archive = Open(Write("partial.kvr", spec));
    KvrFileHandle handle = 0;
    ASSERT_EQ(KFileOpenFileEx(archive, "f", nullptr, 0, handle), 1);
    EXPECT_EQ(KFileGetFileSize(handle), file.content.size());
    // The rows read the whole file; from offset 188 of sector 1 to offset 263 of sector 3; exactly
    // sectors 1 and 2; the last byte; a request cut to the 60 bytes that are left; and nothing at
    // the end. The last row must stay last, since the check after the loop relies on the position
    // it leaves.
    const struct {
        std::uint64_t position;
        std::uint32_t count, expected;
    } reads[] = {{0, 2660, 2660}, {700, 1100, 1100}, {512, 1024, 1024}, {2659, 1, 1}, {2600, 500, 60}, {2660, 10, 0}};
    for (const auto& r : reads) {
        ASSERT_TRUE(KFileSetPosition(handle, r.position));
        // A correct read replaces the filler 0xEE and the count 99, so a buffer or count left
        // untouched is noticed.
        Bytes buffer(r.count, 0xEE);
        std::uint32_t read = 99;
        ASSERT_TRUE(KFileReadFile(handle, buffer.data(), r.count, &read)) << r.position;
        ASSERT_EQ(read, r.expected) << r.position;
        EXPECT_TRUE(
            std::equal(buffer.begin(), buffer.begin() + read, file.content.begin() + static_cast<long>(r.position)))
            << r.position;
    }
    // At the end: true with 0 bytes when a count is asked for, false without one.
    std::uint8_t byte;
    EXPECT_FALSE(KFileReadFile(handle, &byte, 1, nullptr));
    EXPECT_TRUE(KFileCloseFile(handle));
    // Closing handle 0 succeeds, so a caller may close a handle that was never filled in.
    EXPECT_TRUE(KFileCloseFile(0));
}

TEST_F(KavroTest, CorruptionIsFoundByChecksumAndByChunkDigest) {
    ArchiveSpec spec;
    spec.sectorShift = 0;
    spec.rawChunkSize = 256;
    FileSpec checked{"checked", Content(2000, 1)};
    checked.checksums = Checksums::kRaw;
    FileSpec zero{"zero", Content(900, 2)};
    zero.zeroDigests = true;
    spec.files = {checked, zero};

    // A sector byte: with chunk digests the chunk check finds it first.
    ArchiveSpec sector = spec;
    sector.rawChunkSize = 0;
    // This picks byte 5 of sector 2 in the first file. The chunk size of 0 leaves the sector
    // checksum to find the damage, and the error text names the same sector.
    sector.corruptions = {{Corruption::Part::kSector, 0, 5, 2, 0x20}};
    Error::SwapChain(nullptr);
    EXPECT_EQ(Load(Open(Write("sector.kvr", sector)), "checked"), (Bytes{0xDE, 0xAD}));
    // The failed read is tried once more.
    EXPECT_EQ(CountErrors("transform error 2, "), 2);

    // A sector table entry past the stored data.
    ArchiveSpec table = sector;
    // Byte 7 is the top byte of the second four-byte entry, so 0x80 there puts that offset beyond
    // 2 GiB. The expected message names entry 1, counted from 0.
    table.corruptions = {{Corruption::Part::kSectorTable, 0, 7, 0, 0x80}};
    Error::SwapChain(nullptr);
    EXPECT_EQ(Load(Open(Write("table.kvr", table)), "checked"), (Bytes{0xDE, 0xAD}));
    EXPECT_EQ(CountErrors("ValidateSectorTable - fail to validate 1 "), 2);

    ArchiveSpec chunk = spec;
    // Offset 300 lies in the second chunk, which covers bytes 256 to 511. The other file is
    // untouched, so the same archive serves for the check of zero digests below.
    chunk.corruptions = {{Corruption::Part::kFileData, 0, 300, 0, 0x01}};
    Error::SwapChain(nullptr);
    const KvrArchiveHandle archive = Open(Write("chunk.kvr", chunk));
    EXPECT_EQ(Load(archive, "checked"), (Bytes{0xDE, 0xAD}));
    // Each read is tried twice, and each try runs three rounds on the bad chunk.
    EXPECT_EQ(CountErrors("ValidateBlock fail"), 6);
    // The two tries leave one entry from the read call itself, against six from the chunk check
    // beneath it.
    EXPECT_EQ(CountErrors("KFileReadFile - checked - "), 1);

    // A digest of zeros is the not-recorded marker: it passes only with flag 0x4.
    EXPECT_EQ(Load(archive, "zero"), (Bytes{0xDE, 0xAD}));
    EXPECT_EQ(Load(archive, "zero", kFileAllowNotRecorded), zero.content);
}

TEST_F(KavroTest, AFailedReadIsLoggedAsAFailedRepair) {
    ArchiveSpec spec;
    spec.sectorShift = 0;
    FileSpec checked{"checked", Content(2000, 1)};
    checked.checksums = Checksums::kRaw;
    spec.files = {checked};
    spec.corruptions = {{Corruption::Part::kSector, 0, 5, 1, 0x20}};
    // The image is kept because the expected log line contains the file's position and stored
    // size, which come from its layout.
    const Kvr::Pack::Image image = Kvr::Pack::Build(spec);
    EXPECT_EQ(Load(Open(Write("repair.kvr", image.Flatten())), "checked"), (Bytes{0xDE, 0xAD}));
    // The log file is closed first so that its text has reached the disk before it is read back.
    Log::CloseIdleFilesNow(0);
    const std::string log = Quillmar::Testing::ReadWholeFile(folder_ / "Logs/repair-on-demand.log");
    const Kvr::Pack::FileLayout& layout = image.layout.files[0];
    EXPECT_NE(log.find("Repair of checked: failed, " + std::to_string(layout.position) + ", " +
                       std::to_string(layout.storedSize) + "\n"),
              std::string::npos)
        << log;
}

TEST_F(KavroTest, FindsAnArchiveAppendedToTheProgram) {
    // The running test program serves as the prefix. The copy is never executed, so bytes in it
    // can be overwritten, and the length check keeps the writes at 2048 and 4096 inside the
    // buffer. Both places are multiples of 512, where the search looks for a header, so it has to
    // reject them and go on.
    Bytes program = Quillmar::Testing::ReadWholeFileBytes("/proc/self/exe");
    ASSERT_GT(program.size(), 8192u);
    // False starts earlier in the file: a bare magic and a user-data header pointing nowhere.
    std::memcpy(program.data() + 4096, "KVR\x1A", 4);
    std::memcpy(program.data() + 2048, "KVR\x1B\0\0\0\0\0\0\0\0", 12);
    ArchiveSpec spec;
    spec.prefix = program;
    spec.files = {{"skin\\button.png", Content(5000, 3)}};
    const Kvr::Pack::Image image = Kvr::Pack::Build(spec);
    // The program's size is arbitrary, so this confirms that the builder padded the prefix; a
    // header elsewhere would not be found.
    ASSERT_EQ(image.layout.archiveOffset % 512, 0u);
    const KvrArchiveHandle archive = Open(Write("program-copy", image.Flatten()));
    std::uint64_t offset = 0;
    ASSERT_TRUE(KFileGetHeaderOffset(archive, offset));
    EXPECT_EQ(offset, image.layout.archiveOffset);
    EXPECT_EQ(Load(archive, "skin/button.png"), spec.files[0].content);

    // Behind a user-data header.
    ArchiveSpec withUserData = spec;
    withUserData.userDataHeader = true;
    withUserData.userData = Bytes(100, 0x42);
    const Kvr::Pack::Image hop = Kvr::Pack::Build(withUserData);
    const KvrArchiveHandle second = Open(Write("user-data", hop.Flatten()));
    ASSERT_TRUE(KFileGetHeaderOffset(second, offset));
    // The offset is that of the archive header which the user-data header leads to.
    EXPECT_EQ(offset, hop.layout.archiveOffset);
}

TEST_F(KavroTest, PlacementRules) {
    ArchiveSpec first;
    first.files = {{"name", Bytes{1}}};
    ArchiveSpec second;
    second.files = {{"name", Bytes{2}}};
    // The whole first archive is the prefix of the second, so one file holds two valid headers.
    // The same name with contents 1 and 2 tells which header was used.
    second.prefix = Kvr::Pack::Build(first).Flatten();
    const std::string both = Write("two-headers", Kvr::Pack::Build(second).Flatten());
    EXPECT_EQ(Load(Open(both, 0, 0), "name"), Bytes{1}) << "flags 0 open the first header";
    EXPECT_EQ(Load(Open(both, 5, kArchiveKeepSearching), "name"), Bytes{2}) << "0x20 opens the last";

    // Not at a multiple of 512.
    Bytes shifted(100, 0);
    // The 100 zeros move the header to offset 100 and leave none at a multiple of 512.
    const Bytes archive = Kvr::Pack::Build(first).Flatten();
    shifted.insert(shifted.end(), archive.begin(), archive.end());
    KvrArchiveHandle handle = 0;
    EXPECT_FALSE(KFileOpenArchive(Write("shifted", shifted).c_str(), 0, 0, handle));
    EXPECT_EQ(KFileGetLastError(), kErrorNotArchive);
    EXPECT_EQ(handle, 0u);
    // 0x8: the header must be at the start.
    ArchiveSpec later = first;
    // The builder pads these 10 bytes to a multiple of 512, where an ordinary search could find
    // the header. The failure therefore comes from the flag.
    later.prefix = Bytes(10, 0);
    EXPECT_FALSE(KFileOpenArchive(Write("later", later).c_str(), 0, kArchiveHeaderAtStart, handle));
    EXPECT_EQ(KFileGetLastError(), kErrorNotArchive);

    Error::SwapChain(nullptr);
    const std::string missing = (folder_ / "missing.kvr").string();
    EXPECT_FALSE(KFileOpenArchive(missing.c_str(), 0, 0, handle));
    EXPECT_EQ(KFileGetLastError(), kErrorNotFound);
    EXPECT_EQ(CountErrors("KFileOpenArchive - KFILE_ERROR_FILE_NOT_FOUND - " + missing), 1);
    EXPECT_FALSE(KFileOpenArchive(Write("text", Bytes(3000, 'x')).c_str(), 0, 0, handle));
    EXPECT_EQ(KFileGetLastError(), kErrorNotArchive);
    // A version 3 header with a bad digest is reported.
    ArchiveSpec damaged = first;
    // One changed header byte is enough to break the digest. The chain is cleared before the open
    // so that the count covers this archive alone.
    damaged.corruptions = {{Corruption::Part::kHeader, 0, 20, 0, 1}};
    Error::SwapChain(nullptr);
    EXPECT_FALSE(KFileOpenArchive(Write("damaged", damaged).c_str(), 0, 0, handle));
    EXPECT_EQ(CountErrors("Failed to validate archive header hash"), 1);
    // 0x800 loads the tables while opening.
    ArchiveSpec badTable = first;
    // The header is intact and the damage sits in the hash table, so the open fails only because
    // the flag makes it read the tables.
    badTable.corruptions = {{Corruption::Part::kHashTable, 0, 3, 0, 0xFF}};
    badTable.rawChunkSize = 512;
    EXPECT_FALSE(KFileOpenArchive(Write("bad-table", badTable).c_str(), 0, kArchiveLoadTables, handle));
    EXPECT_EQ(KFileGetLastError(), kErrorTables);
}

TEST_F(KavroTest, LoadFileExtraBytesAndLooseFiles) {
    ArchiveSpec spec;
    spec.files = {{"ten", Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}};
    const KvrArchiveHandle archive = Open(Write("ten.kvr", spec));
    void* buffer = nullptr;
    std::uint32_t size = 0;
    // The one extra byte is set to 0, which ends loaded text like a C string. The reported size
    // leaves it out: 10, not 11.
    ASSERT_TRUE(KFileLoadFile(archive, "ten", buffer, &size, 1, 0));
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(static_cast<std::uint8_t*>(buffer)[9], 9);
    EXPECT_EQ(static_cast<std::uint8_t*>(buffer)[10], 0);
    KFileUnloadFile(buffer);
    // The size and the extra bytes must fit 32 bits, and a caller's buffer must hold them.
    EXPECT_FALSE(KFileLoadFile(archive, "ten", buffer, &size, UINT32_MAX - 5, 0));
    // In the call above, UINT32_MAX - 5 plus the 10 content bytes would wrap to 4 in 32 bits, so
    // it must be refused before a buffer is sized from it. Here the 10 bytes fit exactly, while 10
    // plus 1 extra do not.
    std::uint8_t small[10];
    EXPECT_FALSE(KFileLoadFileInto(archive, "ten", small, sizeof small, &size, 1, 0));
    EXPECT_TRUE(KFileLoadFileInto(archive, "ten", small, sizeof small, &size, 0, 0));

    // Flags 9: a loose file, relative names against the program's folder, no archive.
    char directory[4096];
    ASSERT_TRUE(Process::GetExecutableDirectory(directory));
    // The program's folder can be shared by several test processes, so the process id keeps the
    // name unique. The file lies outside the temporary folder and has to be removed by hand.
    const std::string name = "kavro-loose-" + std::to_string(::getpid()) + ".txt";
    const std::string path = std::string(directory) + "/" + name;
    Quillmar::Testing::WriteWholeFile(path, std::string_view("loose bytes"));
    EXPECT_EQ(Load(0, name, kFileLoose | kFileNoArchives),
              (Bytes{'l', 'o', 'o', 's', 'e', ' ', 'b', 'y', 't', 'e', 's'}));
    EXPECT_EQ(Load(0, path, kFileLoose | kFileNoArchives).size(), 11u) << "absolute";
    std::remove(path.c_str());
    // The open archive does hold this name, so finding nothing proves that the flags kept the
    // search away from it.
    EXPECT_EQ(Load(0, "ten", kFileLoose | kFileNoArchives), (Bytes{0xDE, 0xAD})) << "no archive consulted";
    EXPECT_EQ(KFileGetLastError(), kErrorNotFound);
}

TEST_F(KavroTest, SearchOrderAcrossArchives) {
    const auto archiveWith = [this](const std::string& file, std::uint8_t value) {
        ArchiveSpec spec;
        spec.files = {{"shared", Bytes{value}}};
        return Write(file, spec);
    };
    // All three hold the same name with a different byte, so the loaded byte tells which archive
    // was chosen. Once all are open the order is b, a, c.
    const std::string a = archiveWith("a.kvr", 1), b = archiveWith("b.kvr", 2), c = archiveWith("c.kvr", 3);
    const KvrArchiveHandle first = Open(a, 10);
    EXPECT_EQ(Load(0, "shared"), Bytes{1});
    const KvrArchiveHandle second = Open(b, 10);
    EXPECT_EQ(Load(0, "shared"), Bytes{2}) << "the later of equal priorities";
    Open(c, 5);
    EXPECT_EQ(Load(0, "shared"), Bytes{2}) << "a lower priority comes after";
    // 0x1000: only the archives after the given one.
    KvrFileHandle handle = 0;
    KvrArchiveHandle found = 0;
    // The search starts behind b, the archive of the given handle, so the next hit is a.
    EXPECT_EQ(GetFileBlockEntry(second, "shared", nullptr, kFileAfterArchive, &found, nullptr), Lookup::kArchived);
    EXPECT_EQ(found, first);
    // With a handle and flags 0 the lookup stays in that archive, although b comes before it in
    // the order.
    EXPECT_EQ(GetFileBlockEntry(first, "shared", nullptr, 0, &found, nullptr), Lookup::kArchived);
    EXPECT_EQ(found, first);
    EXPECT_EQ(KFileOpenFileEx(0, "absent", nullptr, 0, handle), 0);
    EXPECT_EQ(KFileGetLastError(), kErrorNotFound);
}

TEST_F(KavroTest, ClosingAnArchiveWithAFileOpen) {
    ArchiveSpec spec;
    spec.files = {{"kept", Content(3000, 6)}};
    KvrArchiveHandle archive = 0;
    // The handle is kept out of open_, since the test closes the archive itself and checks what a
    // second close returns.
    ASSERT_TRUE(KFileOpenArchive(Write("kept.kvr", spec).c_str(), 0, 0, archive));
    KvrFileHandle file = 0;
    ASSERT_EQ(KFileOpenFileEx(archive, "kept", nullptr, 0, file), 1);
    // The close succeeds at once, but the open file keeps the archive's data alive until
    // KFileCloseFile.
    ASSERT_TRUE(KFileCloseArchive(archive));
    // Lookups skip it (unless 0x10), the open file still reads.
    KvrFileHandle other = 0;
    EXPECT_EQ(KFileOpenFileEx(0, "kept", nullptr, 0, other), 0);
    EXPECT_EQ(GetFileBlockEntry(0, "kept", nullptr, kFileClosedArchives, nullptr, nullptr), Lookup::kArchived);
    Bytes buffer(3000);
    std::uint32_t read = 0;
    ASSERT_TRUE(KFileReadFile(file, buffer.data(), 3000, &read));
    EXPECT_EQ(buffer, spec.files[0].content);
    EXPECT_TRUE(KFileCloseFile(file));
    // Freed with its last file: the handle is gone for good.
    EXPECT_FALSE(GetArchivePtr(archive));
    EXPECT_EQ(KFileGetLastError(), kErrorInvalidHandle);
    EXPECT_EQ(GetFileBlockEntry(0, "kept", nullptr, kFileClosedArchives, nullptr, nullptr), Lookup::kNotFound);
    EXPECT_FALSE(KFileCloseArchive(archive));
    EXPECT_FALSE(KFileReadFile(file, buffer.data(), 1, &read)) << "a closed file handle";
}

TEST_F(KavroTest, AHandleOpenedWithFlag0x20IsSharedBetweenThreads) {
    ArchiveSpec spec;
    spec.files = {{"shared", Content(64 * 4096, 7)}};
    const KvrArchiveHandle archive = Open(Write("shared.kvr", spec));
    KvrFileHandle file = 0;
    ASSERT_EQ(KFileOpenFileEx(archive, "shared", nullptr, kFileShared, file), 1);
    // Each read takes the next piece whole: together the threads read every
    // piece of the file exactly once.
    std::vector<Bytes> pieces[4];
    // Each thread appends to its own vector and has its own copy of the handle value, so the file
    // behind the handle is what they compete for. The vectors need no lock because they are read
    // only after the joins.
    std::vector<std::thread> readers;
    for (auto& mine : pieces)
        readers.emplace_back([&mine, file] {
            // A thread stops at a failed read or at the end of the file, where the read returns
            // true with 0 bytes.
            for (;;) {
                Bytes piece(4096);
                std::uint32_t read = 0;
                if (!KFileReadFile(file, piece.data(), 4096, &read) || read == 0) return;
                piece.resize(read);
                mine.push_back(std::move(piece));
            }
        });
    for (std::thread& reader : readers) reader.join();
    // Which thread gets which piece is left to chance, so order is ignored. A multiset keeps
    // repeats, so a piece delivered twice would show, just as a missing one would.
    std::multiset<Bytes> got, expected;
    for (const auto& mine : pieces) got.insert(mine.begin(), mine.end());
    const Bytes& content = spec.files[0].content;
    // The content is exactly 64 pieces of 4096 bytes, so the last piece ends at the end of the
    // content.
    for (std::size_t at = 0; at < content.size(); at += 4096)
        expected.emplace(content.begin() + at, content.begin() + at + 4096);
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(KFileCloseFile(file));
}

TEST_F(KavroTest, UnusableEntriesAndDeleteMarkers) {
    ArchiveSpec spec;
    FileSpec unusable{"unusable", Bytes(10, 1)};
    unusable.stored = Bytes(5, 1);
    unusable.storedFlags = Kvr::kFlagExists;  // unsectored but stored shorter than its size
    FileSpec marker{"marker", {}};
    marker.storage = Storage::kWhole;
    marker.deleteMarker = true;
    spec.files = {unusable, marker};
    const KvrArchiveHandle archive = Open(Write("entries.kvr", spec));
    KvrFileHandle file = 0;
    Error::SwapChain(nullptr);
    EXPECT_EQ(KFileOpenFileEx(archive, "unusable", nullptr, 0, file), 0);
    EXPECT_EQ(KFileGetLastError(), kErrorUnusable);
    EXPECT_EQ(CountErrors("KFileOpenFileEx - unusable"), 1);
    EXPECT_EQ(KFileOpenFileEx(archive, "marker", nullptr, 0, file), 0);
    EXPECT_EQ(KFileGetLastError(), kErrorNotFound);
    // Opening reports the same error for a deleted name as for an absent one; this lookup tells
    // the two apart.
    EXPECT_EQ(GetFileBlockEntry(archive, "marker", nullptr, 0, nullptr, nullptr), Lookup::kDeleted);

    char name[512];
    ASSERT_TRUE(KFileGetArchiveName(archive, name, sizeof name));
    EXPECT_EQ(std::string(name), (folder_ / "entries.kvr").string());
    ASSERT_TRUE(FormatDisplayName(archive, name, sizeof name));
    EXPECT_EQ(std::string(name), (folder_ / "entries.kvr").string());
}

}  // namespace
}  // namespace Quillmar::Kavro
