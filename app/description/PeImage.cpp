/*
 * Reads the headers of a PE file to find its sections and its certificate table. ReadPeLayout
 * checks the signatures and collects the positions; PeImageEnd and EnumerateCertificates each
 * start from that layout. Enumerated entries hold only positions and header fields, and
 * ReadCertificateData fetches the bytes of one entry under a limit set by the caller.
 */
#include "app/description/PeImage.h"

#include <array>

namespace Quillmar::App {
namespace {

constexpr std::size_t kDosHeaderSize = 64;
constexpr std::size_t kPeOffsetField = 60;
constexpr std::size_t kFileHeaderSize = 20;
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::size_t kCertificateHeaderSize = 8;
constexpr std::uint32_t kSecurityDirectory = 4;

constexpr std::uint16_t kPe32Magic = 0x10B;
constexpr std::uint16_t kPe32PlusMagic = 0x20B;

// Offsets inside the optional header.
constexpr std::size_t kSizeOfHeadersField = 60;
struct OptionalHeaderForm {
    std::size_t directoryCountField;
    std::size_t directoriesStart;
};
constexpr OptionalHeaderForm kPe32Form{92, 96};
// The PE32+ fields lie 16 bytes further on than those of PE32, because some fields before them are
// wider.
constexpr OptionalHeaderForm kPe32PlusForm{108, 112};

}  // namespace

std::optional<PeLayout> ReadPeLayout(const ReadOnlyFile& file) {
    std::array<std::uint8_t, kDosHeaderSize> dos{};
    if (!file.ReadAt(0, dos) || dos[0] != 'M' || dos[1] != 'Z') return std::nullopt;
    // Held in 64 bits, so that the offsets added to it below cannot wrap.
    const std::uint64_t peOffset = Le32(dos, kPeOffsetField);

    std::array<std::uint8_t, 4 + kFileHeaderSize> signatureAndFileHeader{};
    if (!file.ReadAt(peOffset, signatureAndFileHeader)) return std::nullopt;
    if (signatureAndFileHeader[0] != 'P' || signatureAndFileHeader[1] != 'E' || signatureAndFileHeader[2] != 0 ||
        signatureAndFileHeader[3] != 0)
        return std::nullopt;
    const std::span<const std::uint8_t> fileHeader = std::span(signatureAndFileHeader).subspan(4);
    PeLayout layout;
    layout.sectionCount = Le16(fileHeader, 2);
    const std::uint16_t optionalSize = Le16(fileHeader, 16);

    // The optional header is read with the size the file header records, so
    // that PE32+ (240 bytes) and PE32 (224 bytes) both find their sections.
    const std::uint64_t optionalOffset = peOffset + 4 + kFileHeaderSize;
    const auto optional = file.ReadRange(optionalOffset, optionalSize);
    // At least 64 bytes are needed, since the header size field read below takes bytes 60 to 63.
    if (!optional || optionalSize < kSizeOfHeadersField + 4) return std::nullopt;
    const std::uint16_t magic = Le16(*optional, 0);
    if (magic != kPe32Magic && magic != kPe32PlusMagic) return std::nullopt;
    layout.pe32Plus = magic == kPe32PlusMagic;
    layout.sizeOfHeaders = Le32(*optional, kSizeOfHeadersField);
    layout.sectionTableOffset = optionalOffset + optionalSize;

    const OptionalHeaderForm form = layout.pe32Plus ? kPe32PlusForm : kPe32Form;
    // Each directory takes 8 bytes, so this is 96 + 32 = 128 for PE32 and 112 + 32 = 144 for
    // PE32+.
    const std::size_t securityField = form.directoriesStart + 8 * kSecurityDirectory;
    // The directory must fit in the optional header and also be counted: index 4 exists only when
    // the count is at least 5.
    if (optionalSize >= securityField + 8 && Le32(*optional, form.directoryCountField) > kSecurityDirectory) {
        // Unlike the other directories, this one holds a file offset rather than a memory address,
        // so it needs no translation through the sections.
        layout.certificateTableOffset = Le32(*optional, securityField);
        layout.certificateTableSize = Le32(*optional, securityField + 4);
    }
    return layout;
}

std::uint64_t PeImageEnd(const ReadOnlyFile& file) {
    const auto layout = ReadPeLayout(file);
    if (!layout) return 0;
    // The end is a sum of sizes, not the furthest offset: headers of 1024 bytes with sections of
    // 512 and 2048 give 3584.
    std::uint64_t end = layout->sizeOfHeaders;
    for (std::uint32_t i = 0; i < layout->sectionCount; ++i) {
        std::array<std::uint8_t, kSectionHeaderSize> section{};
        // Offset 16 holds the section's size in the file, not in memory. A section header that
        // cannot be read adds nothing.
        if (file.ReadAt(layout->sectionTableOffset + std::uint64_t(i) * kSectionHeaderSize, section))
            end += Le32(section, 16);
    }
    return end;
}

std::vector<CertificateEntry> EnumerateCertificates(const ReadOnlyFile& file) {
    std::vector<CertificateEntry> entries;
    const auto layout = ReadPeLayout(file);
    if (!layout || layout->certificateTableSize == 0) return entries;
    const std::uint64_t tableEnd = std::uint64_t(layout->certificateTableOffset) + layout->certificateTableSize;
    std::uint64_t position = layout->certificateTableOffset;
    // A remainder too short for an entry header ends the walk.
    while (position + kCertificateHeaderSize <= tableEnd) {
        std::array<std::uint8_t, kCertificateHeaderSize> header{};
        if (!file.ReadAt(position, header)) break;
        CertificateEntry entry{position, Le32(header, 0), Le16(header, 4), Le16(header, 6)};
        // A bad length ends the walk, as the next position depends on it, but entries already
        // found are kept. Without the lower bound, a length of 0 at an aligned position would loop
        // for ever.
        if (entry.length < kCertificateHeaderSize || position + entry.length > tableEnd ||
            !file.Contains(position, entry.length))
            break;
        entries.push_back(entry);
        // Entries start at multiples of 8: position 4096 with length 21 ends at 4117, so the next
        // one is at 4120.
        position = (position + entry.length + 7) & ~std::uint64_t(7);
    }
    return entries;
}

std::optional<std::vector<std::uint8_t>> ReadCertificateData(const ReadOnlyFile& file, const CertificateEntry& entry,
                                                             std::size_t maxData) {
    // The limit applies to the data without its header. Larger data is refused whole, not cut
    // short.
    if (entry.length < kCertificateHeaderSize || entry.DataLength() > maxData) return std::nullopt;
    return file.ReadRange(entry.offset + kCertificateHeaderSize, entry.DataLength());
}

}  // namespace Quillmar::App
