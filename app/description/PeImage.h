#pragma once

#include "app/description/ReadOnlyFile.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace Quillmar::App {

// What the program needs of a PE file's headers (PE32 and PE32+).
struct PeLayout {
    bool pe32Plus = false;
    std::uint32_t sizeOfHeaders = 0;
    std::uint64_t sectionTableOffset = 0;
    std::uint16_t sectionCount = 0;
    // The attribute certificate table (data directory 4): a file offset and a size.
    std::uint32_t certificateTableOffset = 0;
    std::uint32_t certificateTableSize = 0;
};

// nullopt unless the file has a DOS header with "MZ", a "PE\0\0" signature at
// the offset it names, a file header and an optional header whose recorded
// size holds the fields read here, all inside the file.
std::optional<PeLayout> ReadPeLayout(const ReadOnlyFile& file);

// The end of the image: the size of the headers plus the raw sizes of the
// sections (a section header that cannot be read adds nothing); 0 when the
// file is not a PE file.
std::uint64_t PeImageEnd(const ReadOnlyFile& file);

// One entry of the attribute certificate table: 8-byte header
// {length of the whole entry, revision, certificate type} and its data.
struct CertificateEntry {
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
    std::uint16_t revision = 0;
    std::uint16_t type = 0;

    std::uint32_t DataLength() const { return length - 8; }
};

// The entries in file order. The walk stops at an entry shorter than its
// header or one reaching past the table or the file; entries start on
// 8-byte boundaries.
std::vector<CertificateEntry> EnumerateCertificates(const ReadOnlyFile& file);

// The data of an entry; nullopt when it is longer than `maxData` bytes or
// cannot be read. The signature is not checked: the table is read as data.
std::optional<std::vector<std::uint8_t>> ReadCertificateData(const ReadOnlyFile& file, const CertificateEntry& entry,
                                                             std::size_t maxData);

}  // namespace Quillmar::App
