#pragma once

#include <cstdio>
#include <string>

namespace Download::Testing {

// Everything written to the file so far; the position ends up at the end.
std::string Contents(std::FILE* file);

}  // namespace Download::Testing
