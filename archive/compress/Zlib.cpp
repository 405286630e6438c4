/*
 * Runs zlib's deflate and inflate as buffer-to-buffer codecs. Each call opens an ArenaScope,
 * points the stream's allocation hooks at that arena and hands over the whole input and output at
 * once. It succeeds when a single Z_FINISH call reaches the end of the stream, so an output that
 * fills up first is a failure and leaves the length unchanged.
 */
#include <zlib.h>

#include <climits>

#include "archive/compress/ArenaScope.h"
#include "archive/compress/Compress.h"

namespace System_KComp {

namespace {

// Smaller inputs get a smaller window, and so a smaller deflate state in the arena.
int WindowBitsFor(std::size_t inputLength) {
    // For 1000 bytes the limits 256 and 512 are passed and 1024 stops the loop, giving 10 bits;
    // above 16384 bytes the result is 15.
    int bits = 8;
    for (std::size_t limit = 256; bits < 15 && inputLength > limit; limit <<= 1) ++bits;
    return bits;
}

int ZlibLevel(int level) {
    if (level == 1) return 9;
    if (level == 2) return 1;
    return Z_DEFAULT_COMPRESSION;
}

void UseArena(z_stream& stream, Quillmar::CodecArena* arena) {
    stream.zalloc = Quillmar::AllocatorStacks::ZlibAlloc;
    stream.zfree = Quillmar::AllocatorStacks::ZlibFree;
    stream.opaque = arena;
}

}  // namespace

bool ZlibCompress(std::uint8_t* output, std::size_t& length, const std::uint8_t* input, std::size_t inputLength,
                  int level) {
    // zlib counts available bytes in uInt, so a longer buffer would be cut by the casts below.
    if (inputLength > UINT_MAX || length > UINT_MAX) return false;
    Detail::ArenaScope scope;
    z_stream stream{};
    UseArena(stream, scope.arena());
    if (deflateInit2(&stream, ZlibLevel(level), Z_DEFLATED, WindowBitsFor(inputLength), 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    stream.next_in = const_cast<Bytef*>(input);
    stream.avail_in = static_cast<uInt>(inputLength);
    stream.next_out = output;
    stream.avail_out = static_cast<uInt>(length);
    const int result = deflate(&stream, Z_FINISH);
    const std::size_t produced = stream.total_out;
    deflateEnd(&stream);
    if (result != Z_STREAM_END) return false;
    length = produced;
    return true;
}

bool ZlibDecompress(std::uint8_t* output, std::size_t& length, const std::uint8_t* input, std::size_t inputLength) {
    if (inputLength > UINT_MAX || length > UINT_MAX) return false;
    Detail::ArenaScope scope;
    z_stream stream{};
    UseArena(stream, scope.arena());
    if (inflateInit(&stream) != Z_OK) return false;
    stream.next_in = const_cast<Bytef*>(input);
    stream.avail_in = static_cast<uInt>(inputLength);
    stream.next_out = output;
    stream.avail_out = static_cast<uInt>(length);
    const int result = inflate(&stream, Z_FINISH);
    const std::size_t produced = stream.total_out;
    // Ends the stream before the result is judged, so a failed decode releases its state too.
    inflateEnd(&stream);
    if (result != Z_STREAM_END) return false;
    length = produced;
    return true;
}

}  // namespace System_KComp
