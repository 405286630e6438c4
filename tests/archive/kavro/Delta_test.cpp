/*
 * Checks that files stored as patches against an older copy read back as the patched content, and
 * that broken deltas fail at the right step. PatchFor makes a patch from two byte strings,
 * DeltaData puts the metadata in front, and DeltaArchive describes an archive holding the result,
 * which the fixture writes to disk and opens. Priority links the pieces: a delta finds its base in
 * an archive searched after its own, so the base gets the lower number. Malformed metadata or a
 * missing base is refused at open, while bytes that do not fit their digest fail only at the read.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/kavro/Kavro.h"
#include "archive/kvr/KvrSpecialFiles.h"
#include "archive/kvrpack/KvrPack.h"
#include "core/hash/MD5.h"
#include "tests/archive/kavro/support/ArchiveContents.h"
#include "tests/archive/patch/support/PatchBuilder.h"
#include "tests/support/TemporaryFolder.h"

namespace Quillmar::Kavro {
namespace {

using Kvr::Pack::ArchiveSpec;
using Kvr::Pack::Bytes;
using Testing::RandomBytes;
namespace PB = Patch::Testing;

constexpr const char* kName = "data\\file.bin";

Kvr::Digest DigestOf(const Bytes& bytes) {
    Kvr::Digest digest;
    MD5::HashBuffer(digest, bytes.data(), bytes.size());
    return digest;
}

// A BSDIFF40 patch from base to result: the common length as differences, the rest as extra bytes.
Bytes PatchFor(const Bytes& base, const Bytes& result) {
    // One control entry covers the whole patch. From 5000 to 6200 bytes it holds 5000 differences
    // and 1200 extra bytes; from 6200 to 4100 it holds 4100 differences and no extra bytes.
    const std::size_t common = std::min(base.size(), result.size());
    Bytes diff(common);
    // Differences wrap modulo 256: base 0xF0 and result 0x10 give 0x20, and adding 0x20 to 0xF0
    // wraps back to 0x10.
    for (std::size_t i = 0; i < common; ++i) diff[i] = static_cast<std::uint8_t>(result[i] - base[i]);
    const Bytes extra(result.begin() + static_cast<long>(common), result.end());
    const Bytes body = PB::Bsdiff40({{static_cast<std::int64_t>(common), static_cast<std::int64_t>(extra.size()), 0}},
                                    diff, extra, static_cast<std::int64_t>(result.size()));
    return PB::V2Patch("BSDP", body, base, result);
}

// Three words that open the stored data, in this order. They take 12 bytes and the digest added by
// DeltaData takes 16, which gives the default length of 28. The default patchedSize of 0 is
// refused at open, so a usable delta must set it.
struct Metadata {
    std::uint32_t length = 28;
    std::uint32_t flags = 0x80000000;
    std::uint32_t patchedSize = 0;
};

// The stored data of a delta file: its 28 metadata bytes, then the patch.
Bytes DeltaData(const Bytes& patch, const Metadata& metadata) {
    Bytes data;
    PB::PutWord(data, metadata.length);
    PB::PutWord(data, metadata.flags);
    PB::PutWord(data, metadata.patchedSize);
    // The digest covers the patch alone and lands at offset 12. It is taken from whatever patch is
    // passed in, so a patch edited beforehand still matches it.
    const Kvr::Digest digest = DigestOf(patch);
    data.insert(data.end(), digest.begin(), digest.end());
    data.insert(data.end(), patch.begin(), patch.end());
    return data;
}

ArchiveSpec WithFile(Kvr::Pack::FileSpec file) {
    ArchiveSpec spec;
    spec.attributeFlags = Kvr::kAttributeCrc32 | Kvr::kAttributeMD5;
    spec.files = {std::move(file)};
    return spec;
}

// An archive holding a delta of `result` against `base`.
ArchiveSpec DeltaArchive(const Bytes& stored, const Bytes& result) {
    Kvr::Pack::FileSpec file{kName, stored};
    file.storage = Kvr::Pack::Storage::kWhole;
    file.patchFile = true;
    // The recorded digest describes the content after patching, not the delta bytes that are
    // stored.
    file.recordedMD5 = DigestOf(result);
    return WithFile(file);
}

class DeltaTest : public ::testing::Test {
protected:
    void TearDown() override {
        // This runs before folder_ is destroyed, so the archives are closed before their folder
        // goes.
        for (KvrArchiveHandle handle : open_) KFileCloseArchive(handle);
    }
    KvrArchiveHandle Open(const ArchiveSpec& spec, int priority, std::uint32_t flags = 0) {
        // The counter gives each archive its own path, archive0.kvr, archive1.kvr and so on, so a
        // test can hold several open without overwriting one.
        const std::string path = (folder_ / ("archive" + std::to_string(count_++) + ".kvr")).string();
        EXPECT_TRUE(Kvr::Pack::Build(spec).WriteFile(path));
        KvrArchiveHandle handle = 0;
        EXPECT_TRUE(KFileOpenArchive(path.c_str(), priority, flags, handle));
        open_.push_back(handle);
        return handle;
    }
    KvrArchiveHandle OpenBase(const Bytes& content, int priority) {
        Kvr::Pack::FileSpec file{kName, content};
        return Open(WithFile(file), priority);
    }

    // Members are initialized in the order written, so the two patches must stay below the
    // contents they are made from. The sizes 5000, 6200 and 4100 make one delta grow the file and
    // the next shrink it.
    const Bytes base_ = RandomBytes(5000, 1);
    const Bytes middle_ = [] {
        Bytes bytes = RandomBytes(6200, 1);
        for (std::size_t i = 0; i < bytes.size(); i += 97) bytes[i] ^= 0x5A;
        return bytes;
    }();
    const Bytes top_ = [] {
        Bytes bytes = RandomBytes(4100, 2);
        bytes[4099] = 7;
        return bytes;
    }();
    const Bytes middlePatch_ = PatchFor(base_, middle_);
    const Bytes topPatch_ = PatchFor(middle_, top_);

private:
    Quillmar::Testing::TemporaryFolder folder_{"quillmar-kavro-delta"};
    std::vector<KvrArchiveHandle> open_;
    int count_ = 0;
};

TEST_F(DeltaTest, AChainOfDeltasReadsAsThePatchedContent) {
    // Handle 0 searches the highest priority first and meets the delta for top_, whose base is
    // itself a delta. Reading it means patching base_ into middle_ and middle_ into top_.
    OpenBase(base_, 0);
    Open(DeltaArchive(DeltaData(middlePatch_, {28, 0x80000000, 6200}), middle_), 1);
    Open(DeltaArchive(DeltaData(topPatch_, {28, 0x80000000, 4100}), top_), 2);

    // A whole read patches straight into the caller's buffer.
    void* buffer = nullptr;
    std::uint32_t size = 0;
    ASSERT_TRUE(KFileLoadFile(0, kName, buffer, &size, 0, 0));
    EXPECT_EQ(Bytes(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + size), top_);
    KFileUnloadFile(buffer);

    // Partial reads go through the applied content.
    KvrFileHandle file = 0;
    ASSERT_EQ(KFileOpenFileEx(0, kName, nullptr, 0, file), 1);
    EXPECT_EQ(KFileGetFileSize(file), top_.size());
    // A request for 1000 bytes at 3500 runs past the 4100 bytes, so it succeeds with 600. The
    // later jump back to 10 shows that patched content can be read out of order.
    Bytes part(1000);
    std::uint32_t read = 0;
    ASSERT_TRUE(KFileSetPosition(file, 3500));
    ASSERT_TRUE(KFileReadFile(file, part.data(), 1000, &read));
    ASSERT_EQ(read, 600u);
    EXPECT_EQ(Bytes(part.begin(), part.begin() + 600), Bytes(top_.begin() + 3500, top_.end()));
    ASSERT_TRUE(KFileSetPosition(file, 10));
    ASSERT_TRUE(KFileReadFile(file, part.data(), 20, &read));
    EXPECT_EQ(Bytes(part.begin(), part.begin() + 20), Bytes(top_.begin() + 10, top_.begin() + 30));
    KFileCloseFile(file);
}

TEST_F(DeltaTest, WithRawDeltasTheStoredBytesAreRead) {
    const Bytes stored = DeltaData(middlePatch_, {28, 0x80000000, 6200});
    OpenBase(base_, 0);
    // Flag 0x2000 keeps the patch from being applied although its base is open, so the 28 metadata
    // bytes come back too.
    const KvrArchiveHandle archive = Open(DeltaArchive(stored, middle_), 1, 0x2000);
    EXPECT_EQ(Testing::ReadContents(archive, {kName}), (Testing::Contents{{kName, stored}}));
}

TEST_F(DeltaTest, DeltasThatCannotBeOpened) {
    // The base's digest sits at offsets 24 to 39 and the result's at 40 to 55; the copy makes them
    // equal. DeltaData hashes the edited patch afresh, so the equal pair is the only thing wrong
    // with it.
    Bytes sameDigests = middlePatch_;
    // The "MD5_" chunk (after the 16-byte "PTCH" chunk) gets the result's digest for the base's.
    std::copy(sameDigests.begin() + 16 + 24, sameDigests.begin() + 16 + 40, sameDigests.begin() + 16 + 8);
    struct Case {
        const char* what;
        Bytes stored;
        int basePriority;
        std::int32_t error;
    };
    // Each row departs from a good delta in one point. The value 0x00010000 | 28 still has 28 in
    // its low half, so a check of that half alone would let it pass. In the last row the base has
    // priority 5 against the delta's 1, so it is searched before the delta and does not count as
    // its base.
    const Case cases[] = {
        {"patched size 0", DeltaData(middlePatch_, {28, 0x80000000, 0}), 0, kErrorInvalidArgument},
        {"equal digests in MD5_", DeltaData(sameDigests, {28, 0x80000000, 6200}), 0, 131},
        {"metadata flags", DeltaData(middlePatch_, {28, 0x40000000, 6200}), 0, 131},
        {"third byte of the metadata length", DeltaData(middlePatch_, {0x00010000 | 28, 0x80000000, 6200}), 0, 131},
        {"shorter than the metadata", Bytes(20, 0), 0, 104},
        {"the base only in an earlier archive", DeltaData(middlePatch_, {28, 0x80000000, 6200}), 5, kErrorUnusable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const KvrArchiveHandle baseArchive = OpenBase(base_, c.basePriority);
        const KvrArchiveHandle deltaArchive = Open(DeltaArchive(c.stored, middle_), 1);
        KvrFileHandle file = 0;
        EXPECT_EQ(KFileOpenFileEx(deltaArchive, kName, nullptr, 0, file), 0);
        EXPECT_EQ(KFileGetLastError(), c.error);
        // Closing both archives keeps the rounds apart: a base left open at priority 0 would be
        // found in the last row, which needs none after the delta.
        KFileCloseArchive(deltaArchive);
        KFileCloseArchive(baseArchive);
    }
}

TEST_F(DeltaTest, ABaseOrPatchThatDoesNotMatchItsDigestFailsTheRead) {
    // A base whose recorded digest matches but whose bytes differ, and patch bytes
    // that differ from the metadata's digest.
    Bytes wrongBase = base_;
    wrongBase[100] ^= 1;
    Kvr::Pack::FileSpec base{kName, wrongBase};
    base.recordedMD5 = DigestOf(base_);
    Bytes damagedPatch = DeltaData(middlePatch_, {28, 0x80000000, 6200});
    // Offset 12 is the first byte of the metadata digest, so the patch stays intact and only the
    // two disagree.
    damagedPatch[12] ^= 1;
    struct Case {
        const char* what;
        Kvr::Pack::FileSpec base;
        Bytes stored;
    };
    const Case cases[] = {
        {"base bytes", base, DeltaData(middlePatch_, {28, 0x80000000, 6200})},
        {"patch digest", {kName, base_}, damagedPatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const KvrArchiveHandle baseArchive = Open(WithFile(c.base), 0);
        const KvrArchiveHandle deltaArchive = Open(DeltaArchive(c.stored, middle_), 1);
        KvrFileHandle file = 0;
        ASSERT_EQ(KFileOpenFileEx(deltaArchive, kName, nullptr, 0, file), 1);
        // The request is exactly the patched size, so the expected false cannot come from reaching
        // the end without a count pointer.
        Bytes bytes(middle_.size());
        EXPECT_FALSE(KFileReadFile(file, bytes.data(), static_cast<std::uint32_t>(bytes.size()), nullptr));
        KFileCloseFile(file);
        KFileCloseArchive(deltaArchive);
        KFileCloseArchive(baseArchive);
    }
}

}  // namespace
}  // namespace Quillmar::Kavro
