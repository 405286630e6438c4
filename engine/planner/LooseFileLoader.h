#pragma once
// Reads a whole loose file through the core file layer. This stands in for
// loading a file through the archive library with no archive searched.

#include <string>
#include <vector>

namespace Quillmar::Engine {

// False when the file cannot be opened or read; bytes is then empty.
bool LoadLooseFile(const std::string& path, std::vector<char>& bytes);

}  // namespace Quillmar::Engine
