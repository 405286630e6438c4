/*
 * Works out where a program's image ends in its file, so that data appended behind it can be told
 * apart. ElfImageEnd picks the field offsets for the file's class, loads both header tables and
 * keeps the furthest end it meets. A table, segment or section that reaches outside the file makes
 * the whole result nullopt, and ProgramImageEnd then tries the PE format.
 */
#include "app/description/ElfImage.h"

#include "app/description/PeImage.h"

#include <algorithm>
#include <array>

namespace Quillmar::App {
namespace {

constexpr std::uint32_t kNoBitsSection = 8;  // SHT_NOBITS: occupies no file bytes
// A segment count of this value is a marker: the real count is in the info field of section 0.
constexpr std::uint16_t kExtendedCount = 0xFFFF;

// Field offsets of the two ELF classes.
struct ElfForm {
    std::size_t headerSize;
    std::size_t phoff, shoff, phentsize, phnum, shentsize, shnum;
    // File offsets and lengths take 8 bytes when set, otherwise 4. The header's counts and entry
    // sizes are 2 bytes in both classes.
    bool wideOffsets;
    std::size_t segmentSize, segmentOffset, segmentFileSize;
    std::size_t sectionSize, sectionType, sectionOffset, sectionLength, sectionInfo;
};
// The values are positional and must follow the field order of ElfForm.
constexpr ElfForm kElf32{52, 28, 32, 42, 44, 46, 48, false, 32, 4, 16, 40, 4, 16, 20, 28};
constexpr ElfForm kElf64{64, 32, 40, 54, 56, 58, 60, true, 56, 8, 32, 64, 4, 24, 32, 44};

std::uint64_t Word(const ElfForm& form, std::span<const std::uint8_t> bytes, std::size_t at) {
    return form.wideOffsets ? Le64(bytes, at) : Le32(bytes, at);
}

struct Table {
    std::uint64_t offset;
    std::uint64_t count;
    std::uint64_t entrySize;

    // Cannot wrap once ReadTable has accepted the table, as the count is then bounded by the file
    // size.
    std::uint64_t Bytes() const { return count * entrySize; }
};

// Reads a whole header table, after checking that it lies inside the file and
// that its entries hold the fields read.
std::optional<std::vector<std::uint8_t>> ReadTable(const ReadOnlyFile& file, const Table& table,
                                                   std::size_t neededEntrySize) {
    if (table.count == 0) return std::vector<std::uint8_t>{};
    // The first test also rules out a division by zero. Dividing instead of multiplying keeps a
    // huge count from wrapping: a 1000-byte file admits at most 25 entries of 40 bytes.
    if (table.entrySize < neededEntrySize || table.count > file.Size() / table.entrySize) return std::nullopt;
    return file.ReadRange(table.offset, table.Bytes());
}

}  // namespace

std::optional<std::uint64_t> ElfImageEnd(const ReadOnlyFile& file) {
    std::array<std::uint8_t, 64> header{};
    // Only the identification bytes are read at first, because a 32-bit header has 52 bytes and
    // asking for 64 could fail on a tiny file.
    if (!file.ReadAt(0, std::span(header).first(16))) return std::nullopt;
    if (header[0] != 0x7F || header[1] != 'E' || header[2] != 'L' || header[3] != 'F' || header[5] != 1)
        return std::nullopt;
    const ElfForm* form = header[4] == 1 ? &kElf32 : header[4] == 2 ? &kElf64 : nullptr;
    if (form == nullptr || !file.ReadAt(0, std::span(header).first(form->headerSize))) return std::nullopt;

    Table segments{Word(*form, header, form->phoff), Le16(header, form->phnum), Le16(header, form->phentsize)};
    Table sections{Word(*form, header, form->shoff), Le16(header, form->shnum), Le16(header, form->shentsize)};
    // Offset 0 means that there is no section table, whatever the count says.
    if (sections.offset == 0) sections.count = 0;

    // With many sections or segments the real counts sit in section 0.
    if (sections.offset != 0 && (sections.count == 0 || segments.count == kExtendedCount)) {
        // Reads just one entry, as the real count is not known yet. With 70000 sections the header
        // says 0 and the length field of section 0 says 70000.
        const auto first = ReadTable(file, {sections.offset, 1, sections.entrySize}, form->sectionSize);
        if (!first) return std::nullopt;
        if (sections.count == 0) sections.count = Word(*form, *first, form->sectionLength);
        if (segments.count == kExtendedCount) segments.count = Le32(*first, form->sectionInfo);
    }

    const auto segmentTable = ReadTable(file, segments, form->segmentSize);
    const auto sectionTable = ReadTable(file, sections, form->sectionSize);
    if (!segmentTable || !sectionTable) return std::nullopt;

    std::uint64_t end = form->headerSize;
    if (segments.count > 0) end = std::max(end, segments.offset + segments.Bytes());
    if (sections.count > 0) end = std::max(end, sections.offset + sections.Bytes());
    for (std::uint64_t i = 0; i < segments.count; ++i) {
        const auto entry = std::span(*segmentTable).subspan(i * segments.entrySize);
        const std::uint64_t offset = Word(*form, entry, form->segmentOffset);
        const std::uint64_t length = Word(*form, entry, form->segmentFileSize);
        // Subtracting avoids a sum that could wrap. In a 1000-byte file, offset 900 with length
        // 200 fails because only 100 bytes remain.
        if (offset > file.Size() || length > file.Size() - offset) return std::nullopt;
        end = std::max(end, offset + length);
    }
    for (std::uint64_t i = 0; i < sections.count; ++i) {
        const auto entry = std::span(*sectionTable).subspan(i * sections.entrySize);
        // Such a section has a length but no file bytes; counting it could move the end past
        // appended records.
        if (Le32(entry, form->sectionType) == kNoBitsSection) continue;
        const std::uint64_t offset = Word(*form, entry, form->sectionOffset);
        const std::uint64_t length = Word(*form, entry, form->sectionLength);
        if (offset > file.Size() || length > file.Size() - offset) return std::nullopt;
        end = std::max(end, offset + length);
    }
    return end;
}

std::uint64_t ProgramImageEnd(const ReadOnlyFile& file) {
    if (const auto elfEnd = ElfImageEnd(file)) return *elfEnd;
    return PeImageEnd(file);
}

}  // namespace Quillmar::App
