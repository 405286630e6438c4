#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace Quillmar::App {

// The four parts of a file version; a part is -1 until known.
struct FileVersionRecord {
    std::array<std::int32_t, 4> parts = {-1, -1, -1, -1};

    bool IsRead() const { return parts[0] >= 0 && parts[1] >= 0 && parts[2] >= 0 && parts[3] >= 0; }
};

// "3.0.0.1652": each part in decimal, joined with ".".
std::string FormatFileVersion(const FileVersionRecord& version);

// The version of this program. An ELF program file carries no version
// resource, so the version is fixed when the program is built.
FileVersionRecord ProgramFileVersion();

// FormatFileVersion(ProgramFileVersion()).
std::string GetProgramVersionText();

}  // namespace Quillmar::App
