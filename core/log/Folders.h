#pragma once
// Creation of the folders that log and error files go into.

#include <string_view>

namespace Quillmar::Log {

// Creates the folder and every missing parent with mode 0755 (then narrowed
// by the umask), never wider. True when the folder exists afterwards.
bool CreateFolders(std::string_view path);

}  // namespace Quillmar::Log
