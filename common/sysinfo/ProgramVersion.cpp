/*
 * Holds the program's version as a constant and joins its parts with dots; a part still at -1 is
 * printed as "-1", since IsRead is not consulted.
 */
#include "common/sysinfo/ProgramVersion.h"

namespace Quillmar::App {

std::string FormatFileVersion(const FileVersionRecord& version) {
    std::string text;
    for (std::size_t i = 0; i < version.parts.size(); ++i) {
        if (i > 0) text += '.';
        text += std::to_string(version.parts[i]);
    }
    return text;
}

FileVersionRecord ProgramFileVersion() { return FileVersionRecord{{3, 0, 0, 1652}}; }

std::string GetProgramVersionText() { return FormatFileVersion(ProgramFileVersion()); }

}  // namespace Quillmar::App
