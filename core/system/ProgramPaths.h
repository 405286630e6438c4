#pragma once
// Paths of the running program, the temporary folder and the computer name.
// Every function writes a terminated UTF-8 text into the caller's buffer; a
// text that does not fit is an error (false), never cut.

#include <span>
#include <string_view>

namespace Quillmar::Process {

// The full path of the program file. False for an empty output.
bool GetExecutablePath(std::span<char> output);
// The folder of the program file including its final separator.
bool GetExecutableDirectory(std::span<char> output);

}  // namespace Quillmar::Process

namespace Quillmar::File {

// The temporary folder with a final separator: TMPDIR when it names an
// existing folder, otherwise "/tmp/".
bool GetTempDirectory(std::span<char> output);
// Creates a new empty file (mode 0600) in directory, named prefix, a unique
// part chosen by the system and ".tmp", and writes its path. True when a file
// was made and its name fits; a name that does not fit removes the file again.
bool GetTempFileName(std::string_view directory, std::string_view prefix, std::span<char> output);

}  // namespace Quillmar::File

namespace Quillmar::System {

// The host name, or "<unknown>" when it cannot be read. An empty output is
// left alone (false); a name that does not fit gives false.
bool GetComputerName(std::span<char> output);

}  // namespace Quillmar::System
