#pragma once
// A small reader for the tests, built only from the format primitives: it
// opens an archive at a given offset of a byte source and reads a named file
// back, checking sector checksums and, on request, the MD5 chunk digests.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/kvr/KvrFormat.h"

namespace Quillmar::Kvr::Testing {

using Bytes = std::vector<std::uint8_t>;

struct Source {
    std::uint64_t size = 0;
    std::function<bool(std::uint64_t offset, std::uint8_t* destination, std::size_t length)> read;
};
Source FromBytes(const Bytes& bytes);
// Reads the file with pread; the descriptor is closed with the last copy.
Source FromFile(const std::string& path);

struct OpenArchive {
    std::uint64_t offset = 0;
    ArchiveHeader header;
    std::vector<HashEntry> hashTable;
    std::vector<KvrBlock> blocks;
    bool hashCompressed = false;
    bool blockCompressed = false;
};

// Empty on success, else what failed.
std::string Open(const Source& source, std::uint64_t offset, OpenArchive& archive);
std::string ReadNamed(const Source& source, const OpenArchive& archive, std::string_view name, Bytes& content,
                      std::uint16_t locale = 0, std::uint8_t platform = 0);
// Checks every MD5 chunk digest of the named file; a zero digest passes.
std::string CheckChunks(const Source& source, const OpenArchive& archive, std::string_view name);

}  // namespace Quillmar::Kvr::Testing
