#pragma once
// Small helpers shared by the system services of this folder.

#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace Quillmar::System::Detail {

// Writes text and a terminator into output. A text that does not fit is an
// error, never cut: false, and output (when it has room) holds "".
inline bool WriteText(std::string_view text, std::span<char> output) {
    if (output.empty()) return false;
    if (text.size() >= output.size()) {
        output[0] = '\0';
        return false;
    }
    std::memcpy(output.data(), text.data(), text.size());
    output[text.size()] = '\0';
    return true;
}

// Writes a text that was found; without one, output (when it has room)
// holds "" and the result is false.
inline bool WriteFound(const std::optional<std::string>& text, std::span<char> output) {
    if (text) return WriteText(std::string_view(*text), output);
    if (!output.empty()) output[0] = '\0';
    return false;
}

// The value of an environment variable when it is set to an absolute path.
std::optional<std::string> AbsolutePathFromEnvironment(const char* name);

// The temporary folder with a final '/': TMPDIR when it names an existing
// folder, otherwise "/tmp/".
std::string TemporaryDirectory();

}  // namespace Quillmar::System::Detail
