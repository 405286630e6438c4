// Our BSDIFF40 applier against the bsdiff and bspatch programs: bsdiff makes
// a patch with bzip2-compressed blocks and 64-bit numbers, which is rewritten
// into the uncompressed 32-bit layout this program reads; bspatch's result is
// the reference for ours.

#include <bzlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "archive/patch/Patch.h"
#include "tests/archive/patch/support/PatchBuilder.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WholeFile.h"

namespace Quillmar::Patch {
namespace {

using namespace Testing;
using Quillmar::Testing::ReadWholeFileBytes;
using Quillmar::Testing::TemporaryFolder;
using Quillmar::Testing::WriteWholeFile;

// bsdiff's number: 8 bytes little-endian, the sign in the top bit.
std::int64_t ReadNumber(const std::uint8_t* bytes) {
    std::uint64_t value = 0;
    // Running from byte 7 down to 0 leaves the first byte lowest, as little-endian order requires.
    for (int i = 7; i >= 0; --i) value = value << 8 | bytes[i];
    // The number is sign and magnitude, not two's complement, so the top bit is cleared before
    // negating. The bytes 05 00 00 00 00 00 00 80 give a magnitude of 5 and the result -5.
    const auto magnitude = static_cast<std::int64_t>(value & ~(std::uint64_t{1} << 63));
    return (value >> 63) ? -magnitude : magnitude;
}

// The block does not tell its unpacked size, so the buffer starts at 64 KiB and grows fourfold,
// unpacking from the beginning again each time, until the output fits. A result other than success
// or a full buffer gives empty bytes.
Bytes Unbzip(const std::uint8_t* data, std::size_t length) {
    for (std::size_t capacity = 1 << 16;; capacity *= 4) {
        Bytes output(capacity);
        unsigned int produced = static_cast<unsigned int>(capacity);
        const int result = BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(output.data()), &produced,
                                                      const_cast<char*>(reinterpret_cast<const char*>(data)),
                                                      static_cast<unsigned int>(length), 0, 0);
        if (result == BZ_OK) {
            // On success bzip2 has replaced the capacity with the number of bytes written, and the
            // buffer is cut to that.
            output.resize(produced);
            return output;
        }
        if (result != BZ_OUTBUFF_FULL) return {};
    }
}

// The bsdiff file rewritten as our BSDIFF40 body.
Bytes Rewrite(const Bytes& patch) {
    // The header takes 32 bytes: the magic and three numbers of 8 bytes each, for the control
    // length, the diff length and the size of the new file. Both lengths count compressed bytes.
    EXPECT_GE(patch.size(), 32u);
    EXPECT_EQ(std::memcmp(patch.data(), "BSDIFF40", 8), 0);
    const std::int64_t controlLength = ReadNumber(patch.data() + 8);
    const std::int64_t diffLength = ReadNumber(patch.data() + 16);
    const std::int64_t newSize = ReadNumber(patch.data() + 24);
    const std::uint8_t* blocks = patch.data() + 32;
    const Bytes control = Unbzip(blocks, controlLength);
    const Bytes diff = Unbzip(blocks + controlLength, diffLength);
    // The length of the extra block is not recorded; it is whatever follows the header and the
    // other two blocks.
    const Bytes extra = Unbzip(blocks + controlLength + diffLength, patch.size() - 32 - controlLength - diffLength);
    EXPECT_EQ(control.size() % 24, 0u);

    std::vector<Triple> triples;
    // Each triple is three 8-byte numbers: how many bytes to add to the base, how many to copy
    // from the extra block, and how far to seek in the base afterwards.
    for (std::size_t i = 0; i + 24 <= control.size(); i += 24)
        triples.push_back({ReadNumber(&control[i]), ReadNumber(&control[i + 8]), ReadNumber(&control[i + 16])});
    return Bsdiff40(triples, diff, extra, newSize);
}

// Equal seeds give equal lines from the start, so Lines(1, 3) is exactly the first line of
// Lines(200, 3). The pairs below rely on this for a base that is a prefix of its result.
Bytes Lines(int count, unsigned seed) {
    std::mt19937 generator(seed);
    Bytes bytes;
    for (int i = 0; i < count; ++i) {
        const std::string line = "entry " + std::to_string(i) + " value " + std::to_string(generator() % 1000) + "\n";
        bytes.insert(bytes.end(), line.begin(), line.end());
    }
    return bytes;
}

// Makes forty random edits on its own copy: a changed byte, sixteen inserted copies of one byte,
// or up to 24 bytes removed. Insertions and removals shift what follows, so the patch needs seeks
// and not just differences. The loop stops on empty input, where the remainder by the size would
// divide by zero.
Bytes Edited(Bytes bytes, unsigned seed) {
    std::mt19937 generator(seed);
    for (int i = 0; i < 40 && !bytes.empty(); ++i) {
        const std::size_t at = generator() % bytes.size();
        switch (generator() % 3) {
        case 0: bytes[at] ^= 0x5A; break;
        case 1: bytes.insert(bytes.begin() + static_cast<long>(at), 16, static_cast<std::uint8_t>(generator())); break;
        default:
            bytes.erase(bytes.begin() + static_cast<long>(at),
                        bytes.begin() + static_cast<long>(std::min(at + 24, bytes.size())));
        }
    }
    return bytes;
}

TEST(BsdiffReference, OurApplierGivesWhatBspatchGives) {
    const struct {
        const char* name;
        Bytes base, result;
    } pairs[] = {
        {"edited text", Lines(3000, 1), Edited(Lines(3000, 1), 2)},
        {"result from almost nothing", Lines(1, 3), Lines(200, 3)},
        {"almost everything removed", Lines(200, 4), Lines(1, 4)},
        {"moved halves", Lines(2000, 5),
         [] {
             Bytes b = Lines(2000, 5);
             // The result begins with the second half of the base, so matching text appears in
             // another order and the patch has to move backwards through the base.
             std::rotate(b.begin(), b.begin() + static_cast<long>(b.size() / 2), b.end());
             return b;
         }()},
    };
    TemporaryFolder folder("quillmar-bsdiff");
    for (const auto& p : pairs) {
        SCOPED_TRACE(p.name);
        const auto base = folder / "base", result = folder / "result", patchFile = folder / "patch",
                   patched = folder / "patched";
        WriteWholeFile(base, p.base);
        WriteWholeFile(result, p.result);
        const std::string diff =
            "bsdiff '" + base.string() + "' '" + result.string() + "' '" + patchFile.string() + "'";
        // Both programs are run through the shell and have to be on the path. A missing one gives
        // a nonzero status and stops the test here.
        ASSERT_EQ(std::system(diff.c_str()), 0) << "bsdiff is installed by scripts/setup";
        const std::string apply =
            "bspatch '" + base.string() + "' '" + patched.string() + "' '" + patchFile.string() + "'";
        ASSERT_EQ(std::system(apply.c_str()), 0);
        const Bytes reference = ReadWholeFileBytes(patched);
        // Checks the reference itself first, so that a later mismatch can only point at the
        // rewriting or at our applier.
        ASSERT_EQ(reference, p.result);

        const Bytes body = Rewrite(ReadWholeFileBytes(patchFile));
        // The output must have exactly the size recorded in the body, as the applier refuses
        // another one.
        Bytes output(p.result.size());
        ASSERT_TRUE(ApplyBsdiff40(body, output.data(), output.size(), p.base.data(), p.base.size()));
        EXPECT_EQ(output, reference);

        // The same body inside both patch formats, plain and packed.
        Bytes packed;
        // A packed patch starts with a word holding the unpacked size. In the new format it counts
        // the body alone, while the legacy one also counts its 24-byte header, so 100 bytes of
        // body are written as 100 and 124.
        PutWord(packed, static_cast<std::uint32_t>(body.size()));
        const Bytes runs = PackRuns(body);
        packed.insert(packed.end(), runs.begin(), runs.end());
        Bytes legacyPacked;
        PutWord(legacyPacked, static_cast<std::uint32_t>(body.size() + 24));
        legacyPacked.insert(legacyPacked.end(), runs.begin(), runs.end());
        const auto after = static_cast<std::uint32_t>(p.result.size());
        // The same difference travels as plain and as packed data in each format; legacy flag 2
        // marks the plain form and flag 4 the packed one.
        for (const Bytes& patch : {V2Patch("BSDP", body, p.base, p.result), V2Patch("BSD0", packed, p.base, p.result),
                                   LegacyPatch(2, p.base, after, body), LegacyPatch(4, p.base, after, legacyPacked)}) {
            // Overwriting the buffer keeps the correct bytes of the previous round from hiding a
            // patch that writes nothing.
            output.assign(p.result.size(), 0xEE);
            ASSERT_TRUE(
                ApplyPatch(patch.data(), patch.size(), output.data(), output.size(), p.base.data(), p.base.size()));
            EXPECT_EQ(output, reference);
        }
    }
}

}  // namespace
}  // namespace Quillmar::Patch
