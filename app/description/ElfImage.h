#pragma once

#include "app/description/ReadOnlyFile.h"

#include <cstdint>
#include <optional>

namespace Quillmar::App {

// The end of a little-endian ELF file's image (32- or 64-bit): the furthest of
// the ELF header, the program and section header tables, every segment's file
// bytes and every section that occupies file bytes. nullopt when the file is
// not such an ELF file or a table lies outside it.
std::optional<std::uint64_t> ElfImageEnd(const ReadOnlyFile& file);

// The end of the program file's image, for PE or ELF files; 0 when neither
// format is recognised.
std::uint64_t ProgramImageEnd(const ReadOnlyFile& file);

}  // namespace Quillmar::App
