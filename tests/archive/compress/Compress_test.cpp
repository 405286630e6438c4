/*
 * Exercises the compression codecs both directly and through the Compress and Decompress
 * dispatchers, which put a type byte in front of a codec's output. Small generators build
 * repeatable inputs, Stored and Restore run one trip through the dispatchers, and the tests
 * compare bytes, lengths, flags and pushed errors. Length arguments work in both directions: they
 * carry the capacity in and the used size out, so the tests set them again before reusing them for
 * another capacity. A block stored at full length carries no type byte, and many size assertions
 * below rest on that.
 */
#include "archive/compress/Compress.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/error/ThreadErrorState.h"

namespace System_KComp {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The output of mt19937 is fixed by the C++ standard, so a seed gives the same bytes on any
// platform. The cast keeps the low eight bits of each number.
Bytes RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    Bytes bytes(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(generator());
    return bytes;
}

// Repeats a 55-byte line and cuts it off at size, so byte 55 is again the first letter. The text
// holds no zero bytes, which leaves the sparse codec nothing to shorten.
Bytes Text(std::size_t size) {
    const std::string line = "the quick brown fox jumps over the lazy dog 0123456789\n";
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(line[i % line.size()]);
    return bytes;
}

// Zeros with a little noise: something for the sparse step and for the codec behind it.
Bytes MostlyZeros(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; i += 97) bytes[i] = static_cast<std::uint8_t>(i);
    return bytes;
}

// Compresses with a single method into a buffer exactly as large as the input. When the codec does
// not gain, the result is the raw input at the same length, so a caller that needs the codec's own
// output has to check the size or the first byte.
Bytes Stored(const Bytes& input, std::uint8_t type) {
    Bytes output(input.size());
    std::size_t length = output.size();
    int flag = -1;
    const Method method{type, 0};
    EXPECT_TRUE(Compress(output.data(), length, flag, input.data(), input.size(), {&method, 1}));
    output.resize(length);
    return output;
}

// Takes realLength as the capacity and shrinks output to the length Decompress reports. The 0xEE
// fill makes bytes the decoder never wrote show up in a comparison. On failure output keeps its
// full size.
bool Restore(const Bytes& stored, std::size_t realLength, Bytes& output) {
    output.assign(realLength, 0xEE);
    std::size_t length = realLength;
    const bool ok = Decompress(output.data(), length, stored.data(), stored.size());
    if (ok) output.resize(length);
    return ok;
}

// Reads the code at the head of this thread's error chain, or -1 when the chain is empty. It must
// run before another failing call pushes its own entry.
std::int32_t NewestErrorCode() {
    const auto* chain = Quillmar::Error::GetThreadState().chain;
    return chain != nullptr ? chain->code : -1;
}

std::string NewestErrorMessage() {
    const auto* chain = Quillmar::Error::GetThreadState().chain;
    return chain != nullptr ? chain->message : std::string();
}

// Calls the sparse codec without the dispatcher, so the result has no type byte. The 64 spare
// bytes leave room for the size header and for run markers when the data does not shrink.
Bytes SparseEncodeDirect(const Bytes& input) {
    Bytes output(input.size() + 64);
    std::size_t length = output.size();
    EXPECT_TRUE(SparseCompress(output.data(), length, input.data(), input.size(), 0));
    output.resize(length);
    return output;
}

// The first four encoded bytes are the original length with the highest byte first: 3 gives 00 00
// 00 03 and 5 gives 00 00 00 05. Checking the exact bytes as well as the way back catches an
// encoder and decoder that drift together.
TEST(SparseCodec, KnownVectorsEncodeAndDecodeBack) {
    const struct {
        Bytes input, encoded;
    } cases[] = {
        {{0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x03, 0x7F}},
        {{0x01, 0x00, 0x00, 0x00, 0x02}, {0x00, 0x00, 0x00, 0x05, 0x80, 0x01, 0x00, 0xFF, 0x02}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SparseEncodeDirect(c.input), c.encoded);
        Bytes decoded(c.input.size());
        std::size_t length = decoded.size();
        ASSERT_TRUE(SparseDecompress(decoded.data(), length, c.encoded.data(), c.encoded.size()));
        EXPECT_EQ(decoded, c.input);
    }
}

TEST(SparseCodec, LongRunsOfLiteralsAndZerosRoundTrip) {
    // Literal runs of 128, 129 and 130 bytes and zero runs around the 130 and 133 limits.
    Bytes input;
    for (std::size_t literals : {1u, 128u, 129u, 130u, 300u})
        for (std::size_t zeros : {3u, 130u, 131u, 133u, 134u, 400u}) {
            const Bytes noise = RandomBytes(literals, static_cast<unsigned>(literals));
            // Setting the lowest bit rules out zero bytes in the noise, so a literal run has
            // exactly the intended length and does not break early.
            for (auto b : noise) input.push_back(b | 1);
            input.insert(input.end(), zeros, 0);
        }
    // A final non-zero byte makes the last run of 400 zeros end inside the data rather than at its
    // end.
    input.push_back(7);
    const Bytes encoded = SparseEncodeDirect(input);
    Bytes decoded(input.size());
    std::size_t length = decoded.size();
    ASSERT_TRUE(SparseDecompress(decoded.data(), length, encoded.data(), encoded.size()));
    EXPECT_EQ(decoded, input);
}

// The header states 8 bytes but the only run delivers two, AA and BB. The decoder still succeeds
// and reports 8, and the other six positions keep the 0xEE they had, so a caller cannot count on a
// cleared tail.
TEST(SparseCodec, StatedSizeBeyondTheRunsLeavesTheTailUntouched) {
    const Bytes encoded = {0x00, 0x00, 0x00, 0x08, 0x81, 0xAA, 0xBB};
    Bytes output(8, 0xEE);
    std::size_t length = output.size();
    ASSERT_TRUE(SparseDecompress(output.data(), length, encoded.data(), encoded.size()));
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(output, (Bytes{0xAA, 0xBB, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
}

// In the second case the header reads 0x100, which is 256, one more than the capacity of 255. In
// the third the marker asks for more literals than the two bytes that follow.
TEST(SparseCodec, RefusesSizesAndRunsOutsideItsBuffers) {
    const struct {
        const char* name;
        Bytes encoded;
        std::size_t capacity;
    } cases[] = {
        {"shorter than a header and a run", {0x00, 0x00, 0x00, 0x01}, 16},
        {"stated size above the capacity", {0x00, 0x00, 0x01, 0x00, 0x7F}, 255},
        {"literal run past the input end", {0x00, 0x00, 0x00, 0x04, 0x83, 0x01, 0x02}, 16},
    };
    for (const auto& c : cases) {
        Bytes output(c.capacity);
        std::size_t length = c.capacity;
        EXPECT_FALSE(SparseDecompress(output.data(), length, c.encoded.data(), c.encoded.size())) << c.name;
        // A refusal leaves the length argument as it was passed in.
        EXPECT_EQ(length, c.capacity) << c.name;
    }
}

TEST(ImplodeCodec, DecodesThePublishedVector) {
    const Bytes input = {0x00, 0x04, 0x82, 0x24, 0x25, 0x8f, 0x80, 0x7f};
    Bytes output(64);
    std::size_t length = output.size();
    ASSERT_TRUE(ImplodeDecompress(output.data(), length, input.data(), input.size()));
    EXPECT_EQ(std::string(output.begin(), output.begin() + static_cast<long>(length)), "AIAIAIAIAIAIA");

    // Through the dispatcher with its type byte.
    Bytes stored = {kTypeImplode};
    stored.insert(stored.end(), input.begin(), input.end());
    Bytes restored;
    // The stored form is 9 bytes, the type byte and 8 of stream. That is below the capacity of 13,
    // so Decompress looks at the type byte instead of taking the input as raw.
    ASSERT_TRUE(Restore(stored, 13, restored));
    EXPECT_EQ(std::string(restored.begin(), restored.end()), "AIAIAIAIAIAIA");
}

TEST(ImplodeCodec, StopsAtItsCapacityAndAtBrokenStreams) {
    const Bytes vector = {0x00, 0x04, 0x82, 0x24, 0x25, 0x8f, 0x80, 0x7f};
    const struct {
        const char* name;
        Bytes input;
        std::size_t capacity;
    } cases[] = {
        {"output one byte short", vector, 12},
        {"stream cut before its end code", Bytes(vector.begin(), vector.end() - 2), 64},
        {"unknown literal mode", {0x02, 0x04, 0x82, 0x24}, 64},
        {"dictionary size out of range", {0x00, 0x07, 0x82, 0x24}, 64},
    };
    for (const auto& c : cases) {
        // The 16 bytes past the capacity serve as a guard zone. The codec is told only the smaller
        // capacity, so a changed guard byte means it wrote too far.
        Bytes output(c.capacity + 16, 0xEE);
        std::size_t length = c.capacity;
        EXPECT_FALSE(ImplodeDecompress(output.data(), length, c.input.data(), c.input.size())) << c.name;
        for (std::size_t i = c.capacity; i < output.size(); ++i) ASSERT_EQ(output[i], 0xEE) << c.name;
    }
}

// Runs six types over six inputs. Inputs marked as not compressible only have to come back intact,
// since Compress may store them raw; for the others the size and the type byte are checked too.
TEST(Dispatch, RoundTripsEveryCodecOverSizesAndContents) {
    const std::uint8_t types[] = {kTypeZlib, kTypeBzip2, kTypeLzma, kTypeSparse, kTypeSparseZlib, kTypeSparseBzip2};
    const struct {
        const char* name;
        Bytes input;
        bool compressible;
    } inputs[] = {
        {"one byte", {0x41}, false},
        {"4095 text", Text(4095), true},
        {"4096 zeros", Bytes(4096, 0), true},
        {"4097 mostly zeros", MostlyZeros(4097), true},
        {"4096 random", RandomBytes(4096, 1), false},
        {"64 KiB text", Text(65536), true},
    };
    for (std::uint8_t type : types)
        for (const auto& in : inputs) {
            SCOPED_TRACE(std::string(in.name) + " type " + std::to_string(type));
            const Bytes stored = Stored(in.input, type);
            // A chain only wins where both steps gain, and sparse finds nothing in text.
            const bool chain = type == kTypeSparseZlib || type == kTypeSparseBzip2;
            // The text inputs are recognised by their first byte, the t of "the".
            const bool sparseOnText = type == kTypeSparse && in.input[0] == 't';
            if (in.compressible && !chain && !sparseOnText) {
                ASSERT_LT(stored.size(), in.input.size());
                EXPECT_EQ(stored[0], type);
            }
            Bytes restored;
            ASSERT_TRUE(Restore(stored, in.input.size(), restored));
            EXPECT_EQ(restored, in.input);
        }
}

// Input and output overlap here: decoding writes from the front of area while the stored bytes
// still lie at its end. Without care for the overlap, output would run over input that has not
// been read yet.
TEST(Dispatch, DecodesInPlaceWhenTheStoredBytesSitAtTheEndOfTheOutput) {
    // A sector reader places the stored bytes at the end of the output area.
    for (std::uint8_t type : {kTypeZlib, kTypeLzma, kTypeSparse, kTypeSparseZlib, kTypeSparseBzip2}) {
        const Bytes input = MostlyZeros(20000);
        const Bytes stored = Stored(input, type);
        // If the block were stored raw it would fill the whole area, and the test would no longer
        // cover decoding.
        ASSERT_LT(stored.size(), input.size());
        Bytes area(input.size());
        std::memcpy(area.data() + area.size() - stored.size(), stored.data(), stored.size());
        std::size_t length = area.size();
        ASSERT_TRUE(Decompress(area.data(), length, area.data() + area.size() - stored.size(), stored.size()))
            << int(type);
        EXPECT_EQ(area, input) << int(type);
    }
}

// Builds the chained form by hand, sparse first, then zlib over that result, then the type byte.
// This pins the order of the two steps without relying on Compress, whose own mistake could
// otherwise cancel one in Decompress.
TEST(Dispatch, SparseThenZlibIsInflatedFirst) {
    const Bytes input = MostlyZeros(5000);
    const Bytes sparse = SparseEncodeDirect(input);
    Bytes deflated(sparse.size() + 64);
    std::size_t length = deflated.size();
    ASSERT_TRUE(ZlibCompress(deflated.data(), length, sparse.data(), sparse.size(), 0));
    Bytes stored = {kTypeSparseZlib};
    stored.insert(stored.end(), deflated.begin(), deflated.begin() + static_cast<long>(length));
    Bytes restored;
    ASSERT_TRUE(Restore(stored, input.size(), restored));
    EXPECT_EQ(restored, input);
}

TEST(Dispatch, SizeAndTypeErrorsArePushed) {
    const Bytes data = {0x40, 1, 2, 3};
    Bytes output(16);

    std::size_t length = 16;
    EXPECT_FALSE(Decompress(output.data(), length, data.data(), data.size()));
    // For an unknown type the pushed code is the type byte itself, here the first byte of data.
    EXPECT_EQ(NewestErrorCode(), 0x40);
    EXPECT_EQ(NewestErrorMessage(), "System_KComp::Decompress - Unrecognized Compression Type");

    // A capacity of 2 is below the 4 input bytes, so the size check fails before the type matters.
    // The message is compared only at its start, which carries both sizes, and the length stays 2.
    length = 2;
    EXPECT_FALSE(Decompress(output.data(), length, data.data(), data.size()));
    EXPECT_EQ(NewestErrorCode(), 87);
    EXPECT_EQ(NewestErrorMessage().rfind("System_KComp::Decompress - size error 2 4 ", 0), 0u);
    EXPECT_EQ(length, 2u);

    // Empty input is refused with the same code as a size error.
    length = 16;
    EXPECT_FALSE(Decompress(output.data(), length, data.data(), 0));
    EXPECT_EQ(NewestErrorCode(), 87);

    const Method unknown{0x41, 0};
    int flag = -1;
    const Bytes text = Text(100);
    length = output.size();
    EXPECT_FALSE(Compress(output.data(), length, flag, text.data(), text.size(), {&unknown, 1}));
    EXPECT_EQ(NewestErrorCode(), 0x41);
    EXPECT_EQ(NewestErrorMessage(), "System_KComp::Compress - Unrecognized Compression Type");
}

// Three bytes into a capacity of three are copied as they are, and the leading 0x02 is data rather
// than a type. A compressed block therefore has to be shorter than the original, or it could not
// be told apart.
TEST(Dispatch, InputAsLongAsTheCapacityIsRaw) {
    const Bytes data = {0x02, 0xAA, 0xBB};
    Bytes output(3);
    std::size_t length = 3;
    ASSERT_TRUE(Decompress(output.data(), length, data.data(), data.size()));
    EXPECT_EQ(output, data);
}

// Three zeros show why: the sparse form alone takes five bytes. Raw storage still counts as
// success, reports the full length and sets the flag to 1.
TEST(Dispatch, BlocksNoCodecShrinksByTwoBytesStayRaw) {
    const Method methods[] = {{kTypeZlib, 0}, {kTypeBzip2, 0}, {kTypeLzma, 0}, {kTypeSparse, 0}, {kTypeImplode, 0}};
    for (const Bytes& input : {RandomBytes(300, 7), Bytes{0x00, 0x00, 0x00}, Bytes{0x05}}) {
        Bytes output(input.size());
        std::size_t length = output.size();
        int flag = -1;
        ASSERT_TRUE(Compress(output.data(), length, flag, input.data(), input.size(), methods));
        EXPECT_EQ(length, input.size());
        EXPECT_EQ(output, input);
        EXPECT_EQ(flag, 1);
    }
}

TEST(Dispatch, TheSmallestMethodWinsAndSetsTheFlag) {
    // Random bytes between long zero runs: every codec gains, by different amounts.
    Bytes input;
    for (int i = 0; i < 40; ++i) {
        const Bytes noise = RandomBytes(100, static_cast<unsigned>(i));
        input.insert(input.end(), noise.begin(), noise.end());
        input.insert(input.end(), 200, 0);
    }
    const Method methods[] = {{kTypeZlib, 0}, {kTypeBzip2, 0}, {kTypeLzma, 0}, {kTypeSparse, 0}};
    std::size_t smallest = input.size();
    std::uint8_t winner = 0;
    // Measures each method alone first, so the expected winner comes from real sizes and not from
    // a guess. The strict comparison keeps the earlier method on a tie.
    for (const Method& method : methods) {
        const Bytes alone = Stored(input, method.type);
        if (alone.size() < smallest) smallest = alone.size(), winner = method.type;
    }
    // Zero would mean that no codec made the 12000 bytes smaller, and the comparison below would
    // prove nothing.
    ASSERT_NE(winner, 0);

    Bytes output(input.size());
    std::size_t length = output.size();
    int flag = -1;
    ASSERT_TRUE(Compress(output.data(), length, flag, input.data(), input.size(), methods));
    EXPECT_EQ(length, smallest);
    EXPECT_EQ(output[0], winner);
    // The flag is 1 when sparse wins and 0 for the three library codecs; the loop below confirms
    // this with one method at a time.
    EXPECT_EQ(flag, winner == kTypeSparse ? 1 : 0);

    const struct {
        std::uint8_t type;
        int flag;
    } flags[] = {{kTypeZlib, 0}, {kTypeBzip2, 0}, {kTypeLzma, 0}, {kTypeSparse, 1}};
    for (const auto& f : flags) {
        const Method method{f.type, 0};
        length = output.size();
        ASSERT_TRUE(Compress(output.data(), length, flag, input.data(), input.size(), {&method, 1}));
        EXPECT_EQ(output[0], f.type);
        EXPECT_EQ(flag, f.flag) << int(f.type);
    }
}

TEST(Dispatch, DamagedLibraryStreamsFailCleanly) {
    const Bytes input = MostlyZeros(10000);
    for (std::uint8_t type : {kTypeZlib, kTypeBzip2, kTypeLzma, kTypeSparseZlib, kTypeSparseBzip2}) {
        const Bytes stored = Stored(input, type);
        ASSERT_EQ(stored[0], type);
        // The cuts leave the type byte with one byte of body, half of the block, and all but the
        // last byte. Even the last cut has to be noticed as a failure.
        for (std::size_t cut : {std::size_t{2}, stored.size() / 2, stored.size() - 1}) {
            Bytes output;
            EXPECT_FALSE(Restore(Bytes(stored.begin(), stored.begin() + static_cast<long>(cut)), input.size(), output))
                << int(type) << " cut at " << cut;
        }
        // Garbage bodies must not read or write out of bounds, whatever they decode to.
        for (unsigned seed = 0; seed < 20; ++seed) {
            // The body is random but as long as a real one, and the first byte is overwritten so
            // that the dispatcher picks the codec under test.
            Bytes garbage = RandomBytes(stored.size(), seed);
            garbage[0] = type;
            if (type == kTypeLzma) garbage[1] = 0x5D, garbage[14] = 0;
            Bytes output;
            (void)Restore(garbage, input.size(), output);
        }
    }
}

TEST(LzmaCodec, RefusesShortFramesAndBadProperties) {
    const Bytes good = Stored(Text(5000), kTypeLzma);
    ASSERT_EQ(good[0], kTypeLzma);
    // LzmaDecompress takes the frame without the dispatcher's type byte, so that byte is stripped
    // first.
    const Bytes frame(good.begin() + 1, good.end());
    Bytes output(5000);
    std::size_t length = output.size();
    ASSERT_TRUE(LzmaDecompress(output.data(), length, frame.data(), frame.size()));
    EXPECT_EQ(output, Text(5000));

    Bytes badLead = frame;
    badLead[0] = 1;
    Bytes badProperties = frame;
    // An LZMA properties byte has to be below 9 * 5 * 5 = 225, so 0xFF is out of range.
    badProperties[1] = 0xFF;
    for (const Bytes& input : {Bytes(frame.begin(), frame.begin() + 13), badLead, badProperties}) {
        length = output.size();
        EXPECT_FALSE(LzmaDecompress(output.data(), length, input.data(), input.size()));
    }
}

}  // namespace
}  // namespace System_KComp
