#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/TemporaryFolder.h"
#include "tests/support/WholeFile.h"

namespace Quillmar::App::Testing {

using Quillmar::Testing::ReadWholeFileBytes;
using Quillmar::Testing::TemporaryFolder;
using Quillmar::Testing::WriteWholeFile;

using Bytes = std::vector<std::uint8_t>;

Bytes BytesOf(std::string_view text);
void AppendLe16(Bytes& out, std::uint16_t value);
void AppendLe32(Bytes& out, std::uint32_t value);
void PutLe16(Bytes& out, std::size_t at, std::uint16_t value);
void PutLe32(Bytes& out, std::size_t at, std::uint32_t value);

// Appends a record: the payload, then the tag and minus the payload length.
void AppendRecord(Bytes& file, std::uint32_t tag, std::span<const std::uint8_t> payload);
void AppendRecord(Bytes& file, std::uint32_t tag, std::string_view payload);
// Appends a trailer alone, with any length field.
void AppendTrailer(Bytes& file, std::uint32_t tag, std::int32_t lengthField);

struct CertificateSpec {
    std::uint16_t type;
    Bytes data;
};

// A minimal PE32 or PE32+ file: headers of 0x200 bytes, the given sections
// (raw sizes), then `betweenImageAndTable` (for appended records), then the
// attribute certificate table holding the entries.
struct PeFixture {
    Bytes bytes;
    std::uint64_t imageEnd = 0;
};
PeFixture MakePe(bool pe32Plus, std::span<const std::uint32_t> sectionSizes,
                 std::span<const CertificateSpec> certificates,
                 std::span<const std::uint8_t> betweenImageAndTable = {});

// The bytes of a real ELF program of this system (/bin/true).
Bytes RealElfBytes();

}  // namespace Quillmar::App::Testing
