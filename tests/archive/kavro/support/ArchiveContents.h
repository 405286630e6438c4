#pragma once
// What an archive answers for a list of names, read through the library.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "archive/kavro/Kavro.h"

namespace Quillmar::Testing {

using Contents = std::map<std::string, std::vector<std::uint8_t>>;

// The content of every name that opens and reads whole; names that do not
// open are left out.
Contents ReadContents(Kavro::KvrArchiveHandle archive, const std::vector<std::string>& names);

// The whole file through KFileLoadFile; {0xDE, 0xAD} when the load fails.
std::vector<std::uint8_t> LoadOrMarker(Kavro::KvrArchiveHandle archive, const std::string& name,
                                       std::uint32_t flags = 0);

// Bytes that compress a little, from a seed.
std::vector<std::uint8_t> RandomBytes(std::size_t size, unsigned seed);

}  // namespace Quillmar::Testing
