/*
 * Exercises patch reading, applying and verifying on patches put together by hand with the
 * PatchBuilder helpers. Two formats are covered: the new style, made of PTCH, MD5_ and XFRM
 * chunks, and the legacy one with a fixed 24-byte header. Many tests start from a valid patch and
 * change single bytes, so that one rule at a time is broken. The BSDIFF40 body is also applied
 * directly, without a patch around it, to pin down its arithmetic and its limits.
 */
#include "archive/patch/Patch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/error/ThreadErrorState.h"
#include "tests/archive/patch/support/PatchBuilder.h"

namespace Quillmar::Patch {
namespace {

using namespace Testing;

// Eight distinct letters, so a byte taken from the wrong place shows, and the sizes of 8 in the
// expectations below come from here.
const Bytes kBase = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};

// Tests that go on using the returned patch keep its bytes in a local variable, so the memory
// under the buffer lives at least as long as the patch.
std::unique_ptr<Patch> Read(const Bytes& bytes, std::string& message) {
    return ReadPatch(PatchBuffer::OverMemory(bytes.data(), static_cast<std::uint32_t>(bytes.size())), message);
}

// The size of the output vector is itself an input: it tells the applier how many bytes are
// wanted, so callers must set it beforehand.
bool Apply(const Bytes& patch, const Bytes& base, Bytes& output) {
    return ApplyPatch(patch.data(), patch.size(), output.data(), output.size(), base.data(), base.size());
}

const ErrorEntry* NewestError() { return Error::GetThreadState().chain; }

TEST(ReadPatch, ReportsWhyAPatchDoesNotRead) {
    Bytes transformSizeEight = TransformChunk("COPY", {});
    // A chunk starts with a 4-byte tag and a 4-byte little-endian size that counts the header too,
    // so byte 4 is the low byte of the size. XFRM needs 12 bytes for tag, size and type, which
    // makes 8 too small.
    transformSizeEight[4] = 8;
    Bytes transformPastTheEnd = TransformChunk("COPY", {1, 2, 3});
    // The chunk really has 12 + 3 = 15 bytes and now claims 200.
    transformPastTheEnd[4] = 200;
    Bytes legacyBadSize = LegacyPatch(1, kBase, 8, {});
    // The legacy header begins with its own size, which has to be 24.
    legacyBadSize[0] = 23;
    Bytes legacyBadVersion = LegacyPatch(1, kBase, 8, {});
    legacyBadVersion[2] = 3;

    // Each case expects an exact message, which shows how far reading got. Input that does not
    // begin with PTCH is tried as legacy, so ten stray bytes fail on the short header. A chunk of
    // size 0 has to end the search, as stepping over it would never move forward; the valid MD5_
    // chunk behind it is therefore not found.
    const struct {
        const char* name;
        Bytes bytes;
        std::string message;
    } cases[] = {
        {"PTCH then XFRM without MD5_", Concat({PatchChunk(8, 8), TransformChunk("COPY", {})}),
         "New style patch - couldn't find MD5 chunk"},
        {"PTCH and MD5_ without XFRM", Concat({PatchChunk(8, 8), MD5Chunk(kBase, kBase)}),
         "New style patch - couldn't find transform chunk"},
        {"a chunk of size 0 ends the search",
         Concat({PatchChunk(8, 8), Bytes{'J', 'U', 'N', 'K', 0, 0, 0, 0}, MD5Chunk(kBase, kBase),
                 TransformChunk("COPY", {})}),
         "New style patch - couldn't find MD5 chunk"},
        {"XFRM smaller than its own header", Concat({PatchChunk(8, 8), MD5Chunk(kBase, kBase), transformSizeEight}),
         "New style patch - couldn't find transform chunk"},
        {"XFRM running past the patch", Concat({PatchChunk(8, 8), MD5Chunk(kBase, kBase), transformPastTheEnd}),
         "New style patch - couldn't find transform chunk"},
        {"ten bytes", Bytes(10, 0x11), "Failed to read old-style header - too short?"},
        {"legacy header size", legacyBadSize, "Old style patch - header size mismatch"},
        {"legacy version", legacyBadVersion, "Old style patch - version mismatch"},
        {"legacy flag", LegacyPatch(8, kBase, 8, {}), "Old style patch - Invalid flag for transform type"},
    };
    for (const auto& c : cases) {
        std::string message;
        EXPECT_EQ(Read(c.bytes, message), nullptr) << c.name;
        EXPECT_EQ(message, c.message) << c.name;
    }
}

TEST(ReadPatch, ReadsBothFormats) {
    std::string message;
    const Bytes result = {'x', 'y'};
    const Bytes v2Bytes = V2Patch("BSDP", {9, 9, 9}, kBase, result);
    auto v2 = Read(v2Bytes, message);
    ASSERT_NE(v2, nullptr) << message;
    EXPECT_STREQ(v2->GetTypeName(), "v2patch");
    EXPECT_EQ(v2->GetSizeBefore(), 8u);
    EXPECT_EQ(v2->GetSizeAfter(), 2u);
    EXPECT_EQ(v2->GetTransformType(), kTagBsdiff);
    // The data starts behind a PTCH chunk of 16 bytes (tag, size and two file sizes), an MD5_
    // chunk of 40 (tag, size and two digests of 16) and the 12-byte XFRM header.
    EXPECT_EQ(v2->GetDataOffset(), 16u + 40u + 12u);
    std::uint32_t length = 0;
    const std::uint8_t* data = v2->GetTransformData(length);
    ASSERT_EQ(length, 3u);
    EXPECT_EQ(data[0], 9);

    // In the legacy format one bit selects the transform, and each is mapped to a tag. Flag 32 can
    // be read like the others, although applying such a patch is refused, as a later test shows.
    const struct {
        std::uint8_t flag;
        std::uint32_t tag;
    } flags[] = {{1, kTagCopy}, {2, kTagBsdiff}, {4, kTagBsdiffPacked}, {16, kTagCopyLegacy}, {32, kTagNotApplicable}};
    for (const auto& f : flags) {
        const Bytes legacyBytes = LegacyPatch(f.flag, kBase, 5, {1, 2, 3, 4, 5});
        auto legacy = Read(legacyBytes, message);
        ASSERT_NE(legacy, nullptr) << message;
        EXPECT_STREQ(legacy->GetTypeName(), "legacy");
        EXPECT_EQ(legacy->GetTransformType(), f.tag);
        EXPECT_EQ(legacy->GetDataOffset(), 24u);
        EXPECT_EQ(legacy->GetSizeBefore(), 8u);
        EXPECT_EQ(legacy->GetSizeAfter(), 5u);
    }
}

TEST(Transforms, CopyTakesTheBaseInNewStyleAndTheDataInLegacy) {
    Bytes output(8);
    // The patch carries no data at all, so the output can only have come from the base.
    ASSERT_TRUE(Apply(V2Patch("COPY", {}, kBase, kBase), kBase, output));
    EXPECT_EQ(output, kBase);

    const Bytes data = {'n', 'e', 'w'};
    for (std::uint8_t flag : {1, 16}) {
        Bytes legacyOutput(3);
        ASSERT_TRUE(Apply(LegacyPatch(flag, kBase, 3, data), kBase, legacyOutput)) << int(flag);
        EXPECT_EQ(legacyOutput, data);
        // Three bytes of data do not fit a recorded size of two, and the copy is refused instead
        // of being cut short.
        Bytes tooSmall(2);
        EXPECT_FALSE(Apply(LegacyPatch(flag, kBase, 2, data), kBase, tooSmall)) << int(flag);
    }
}

TEST(Transforms, NewStyleRefusalsPushTheApplyErrorExceptForCoup) {
    const struct {
        const char* name;
        const char* type;
        std::size_t outputLength;
        bool pushes;
    } cases[] = {
        {"COPY into another length", "COPY", 7, true},   {"CPOG", "CPOG", 8, true},  {"unknown type", "ABCD", 8, true},
        {"BSD0 without its size word", "BSD0", 8, true}, {"COUP", "COUP", 8, false},
    };
    for (const auto& c : cases) {
        // Clears this thread's error chain, so that an entry left by an earlier case is not taken
        // for one from this case.
        Error::SwapChain(nullptr);
        Bytes output(c.outputLength);
        // Two bytes are fewer than the 4-byte size word that BSD0 data has to start with.
        const Bytes data = std::string(c.type) == "BSD0" ? Bytes{1, 2} : Bytes{};
        EXPECT_FALSE(Apply(V2Patch(c.type, data, kBase, kBase), kBase, output)) << c.name;
        const ErrorEntry* error = NewestError();
        // The error has to exist before it is used below, hence ASSERT. COUP fails as well but
        // leaves no entry.
        ASSERT_EQ(error != nullptr, c.pushes) << c.name;
        if (!c.pushes) continue;
        EXPECT_EQ(error->code, 1006) << c.name;
        std::uint32_t tag = 0;
        // The tag is printed as a little-endian number, with its first letter in the lowest byte:
        // COPY is 0x59504F43, or 1498435395.
        for (int i = 3; i >= 0; --i) tag = tag << 8 | static_cast<std::uint8_t>(c.type[i]);
        // After the tag come the data size, the output size and the base size. The first case
        // therefore ends in "1498435395 0 7 8".
        EXPECT_EQ(error->message, "Quillmar::Patch::ApplyTransform - apply patch error " + std::to_string(tag) + " " +
                                      std::to_string(data.size()) + " " + std::to_string(c.outputLength) + " 8")
            << c.name;
    }
}

TEST(Transforms, LegacyChecksTheBaseAndTheOutputFirst) {
    // The triple takes nothing from the base and three bytes from the extra block. The base cannot
    // influence the result, so the refusals below come from the checks made before the transform
    // runs.
    const Bytes body = Bsdiff40({{0, 3, 0}}, {}, {'x', 'y', 'z'}, 3);
    Bytes output(3);
    ASSERT_TRUE(Apply(LegacyPatch(2, kBase, 3, body), kBase, output));
    EXPECT_EQ(output, (Bytes{'x', 'y', 'z'}));

    Bytes otherBase = kBase;
    // The length stays the same, so only the CRC can tell this base from the right one.
    otherBase[0] = 'A';
    Bytes shortBase(kBase.begin(), kBase.end() - 1);
    Bytes small(2);
    EXPECT_FALSE(Apply(LegacyPatch(2, kBase, 3, body), otherBase, output)) << "CRC of another base";
    EXPECT_FALSE(Apply(LegacyPatch(2, kBase, 3, body), shortBase, output)) << "base of another size";
    EXPECT_FALSE(Apply(LegacyPatch(2, kBase, 3, body), kBase, small)) << "output below the size after";
    EXPECT_FALSE(Apply(LegacyPatch(32, kBase, 3, body), kBase, output)) << "COUP";
}

TEST(Transforms, PackedRunsUnpackBeforeTheDifference) {
    // 0x85 copies six literals, 0x05 writes six zeros.
    const Bytes sixLiterals = {0x85, 1, 2, 3, 4, 5, 6};
    // The low seven bits hold the count less one, and the top bit selects literals: 0x85 is 0x80
    // plus 5, for six bytes.
    const Bytes sixZeros = {0x05};
    // Six zero differences leave the first six base letters unchanged, and the six extra bytes
    // follow them, which makes the twelve bytes expected below.
    const Bytes body = Bsdiff40({{6, 6, 0}}, Bytes(6, 0), {1, 2, 3, 4, 5, 6}, 12);
    // The body as runs: check the packer against the hand-made runs first.
    EXPECT_EQ(PackRuns({1, 2, 3, 4, 5, 6}), sixLiterals);
    EXPECT_EQ(PackRuns(Bytes(6, 0)), sixZeros);

    Bytes data;
    PutWord(data, static_cast<std::uint32_t>(body.size()));
    const Bytes runs = PackRuns(body);
    data.insert(data.end(), runs.begin(), runs.end());
    Bytes output(12);
    // The recorded result is empty although twelve bytes come out, so the output length passed by
    // the caller is what counts here.
    ASSERT_TRUE(Apply(V2Patch("BSD0", data, kBase, {}), kBase, output));
    EXPECT_EQ(output, (Bytes{'a', 'b', 'c', 'd', 'e', 'f', 1, 2, 3, 4, 5, 6}));

    Bytes legacyData;
    // The legacy size word includes the 24 bytes of the header, so the same body needs a larger
    // number.
    PutWord(legacyData, static_cast<std::uint32_t>(body.size() + 24));
    legacyData.insert(legacyData.end(), runs.begin(), runs.end());
    output.assign(12, 0);
    ASSERT_TRUE(Apply(LegacyPatch(4, kBase, 12, legacyData), kBase, output));
    EXPECT_EQ(output, (Bytes{'a', 'b', 'c', 'd', 'e', 'f', 1, 2, 3, 4, 5, 6}));

    // A legacy size word below the header size would wrap into a huge size.
    Bytes wrapped = {10, 0, 0, 0};
    wrapped.insert(wrapped.end(), runs.begin(), runs.end());
    wrapped.resize(40, 0);
    EXPECT_FALSE(Apply(LegacyPatch(4, kBase, 12, wrapped), kBase, output));
    // A literal run past the packed data, and a size no runs could fill.
    Bytes cut = data;
    cut.pop_back();
    EXPECT_FALSE(Apply(V2Patch("BSD0", cut, kBase, {}), kBase, output));
    Bytes huge = data;
    // Byte 3 is the top byte of the little-endian size word, so the patch now claims at least
    // 0x7F000000 bytes, close to 2 GiB.
    huge[3] = 0x7F;
    EXPECT_FALSE(Apply(V2Patch("BSD0", huge, kBase, {}), kBase, output));
}

TEST(Bsdiff40, AppliesTriplesAndRefusesWhatDoesNotFit) {
    const Bytes base = {10, 20, 30, 40, 50};
    // A triple {x, y, z} adds x diff bytes to the base, copies y extra bytes and then moves the
    // base position by z. In the case with a seek of -2, the nine bytes that follow cover base
    // positions -2 to 6. Positions 0 to 4 give 3 + 10 = 13 up to 7 + 50 = 57, and the others keep
    // their diff byte. Control, diff and extra blocks must all be used up, so leftovers are
    // refused too.
    const struct {
        const char* name;
        Bytes body;
        std::size_t outputLength;
        bool ok;
        Bytes expected;
    } cases[] = {
        {"diff added to the base, extra appended",
         Bsdiff40({{3, 2, 0}}, {1, 1, 1}, {7, 8}, 5),
         5,
         true,
         {11, 21, 31, 7, 8}},
        {"a seek of -5 (0x80000005) moves back",
         Bsdiff40({{5, 0, -5}, {2, 0, 0}}, {0, 0, 0, 0, 0, 1, 1}, {}, 7),
         7,
         true,
         {10, 20, 30, 40, 50, 11, 21}},
        {"positions before and after the base keep the diff byte",
         Bsdiff40({{0, 0, -2}, {9, 0, 0}}, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {}, 9),
         9,
         true,
         {1, 2, 13, 24, 35, 46, 57, 8, 9}},
        {"leftover control", Bsdiff40({{5, 0, 0}, {0, 0, 0}}, Bytes(5, 0), {}, 5), 5, false, {}},
        {"leftover diff", Bsdiff40({{4, 1, 0}}, Bytes(5, 0), {9}, 5), 5, false, {}},
        {"leftover extra", Bsdiff40({{5, 0, 0}}, Bytes(5, 0), {9}, 5), 5, false, {}},
        {"result size other than the output", Bsdiff40({{5, 0, 0}}, Bytes(5, 0), {}, 5), 6, false, {}},
        {"x negative", Bsdiff40({{-1, 6, 0}}, {}, Bytes(6, 0), 5), 5, false, {}},
        {"y negative", Bsdiff40({{5, -1, 0}}, Bytes(5, 0), {}, 5), 5, false, {}},
        {"newpos + x past the result", Bsdiff40({{6, 0, 0}}, Bytes(6, 0), {}, 5), 5, false, {}},
        {"newpos + x + y past the result", Bsdiff40({{3, 3, 0}}, Bytes(3, 0), Bytes(3, 0), 5), 5, false, {}},
        {"x beyond the diff block", Bsdiff40({{5, 0, 0}}, Bytes(4, 0), {}, 5), 5, false, {}},
        {"control block ends inside a triple", Bsdiff40({{2, 0, 0}, {3, 0, 0}}, Bytes(5, 0), {}, 5), 5, false, {}},
    };
    for (const auto& c : cases) {
        Bytes body = c.body;
        // Two triples of three 32-bit numbers take 24 bytes. Claiming 20 ends the control block 8
        // bytes into the second one.
        if (std::string(c.name) == "control block ends inside a triple") body[8] = 20;  // 20 bytes of control
        Bytes output(c.outputLength, 0xEE);
        EXPECT_EQ(ApplyBsdiff40(body, output.data(), output.size(), base.data(), base.size()), c.ok) << c.name;
        // After a refusal the content of the output is left unspecified, so it is compared only on
        // success.
        if (c.ok) {
            EXPECT_EQ(output, c.expected) << c.name;
        }
    }

    Bytes negativeControl = Bsdiff40({}, {}, {}, 0);
    // The lengths in this layout are 32 bits wide with the sign in the top bit. Bytes 8 to 11 now
    // hold 0x8000000C, which is -12.
    negativeControl[8] = 12;
    negativeControl[11] = 0x80;
    Bytes badMagic = Bsdiff40({}, {}, {}, 0);
    badMagic[7] = '1';
    Bytes blocksPastTheEnd = Bsdiff40({}, {}, {}, 0);
    // A block length of 1 where no byte follows the header.
    blocksPastTheEnd[16] = 1;
    for (const Bytes& header : {negativeControl, badMagic, blocksPastTheEnd, Bytes(31, 0)}) {
        Bytes output;
        EXPECT_FALSE(ApplyBsdiff40(header, output.data(), 0, base.data(), base.size()));
    }
    Bytes empty;
    // A body without triples that yields an empty file is valid, so the refusals above are not
    // caused by the zero length.
    EXPECT_TRUE(ApplyBsdiff40(Bsdiff40({}, {}, {}, 0), empty.data(), 0, base.data(), base.size()));
}

TEST(Verify, ComparesTheBaseWithTheRecordedCheck) {
    std::string message;
    Bytes other = kBase;
    // Only the last letter changes and the length stays at 8, so the digest or CRC has to find the
    // difference, not the size.
    other[7] = 'H';

    const Bytes v2Bytes = V2Patch("COPY", {}, kBase, kBase);
    auto v2 = Read(v2Bytes, message);
    ASSERT_NE(v2, nullptr);
    EXPECT_TRUE(v2->Verify(kBase.data(), kBase.size(), message));
    EXPECT_FALSE(v2->Verify(other.data(), other.size(), message));
    // MD5("abcdefgh") and MD5("abcdefgH").
    EXPECT_EQ(message.substr(0, 29), "(MD5 mismatch: expected 0xE8D");
    // The text is the fixed wording plus two digests of 32 hex digits each, hence 64 more
    // characters.
    EXPECT_EQ(message.size(), std::string("(MD5 mismatch: expected 0x, actual 0x.)").size() + 64);

    const Bytes legacyBytes = LegacyPatch(1, kBase, 0, {});
    auto legacy = Read(legacyBytes, message);
    ASSERT_NE(legacy, nullptr);
    EXPECT_TRUE(legacy->Verify(kBase.data(), kBase.size(), message));
    EXPECT_FALSE(legacy->Verify(other.data(), other.size(), message));
    // Searching with rfind from position 0 can match only at the start, so this tests for a prefix
    // and leaves the actual CRC open.
    EXPECT_EQ(message.rfind("(CRC mismatch: expected 0xaeef2a50, actual 0x", 0), 0u) << message;
}

}  // namespace
}  // namespace Quillmar::Patch
