#pragma once
// Numbers for paths, process-wide: a path and the same path made absolute
// and normalised map to one positive number, new paths taking the next one
// of a counter that starts at 1.

#include <cstdint>
#include <string>
#include <string_view>

namespace Quillmar::Streaming {

// The path's number, given a new one when neither form is known yet.
std::int32_t GetPathId(std::string_view path);
// 0 when neither form of the path has a number.
std::int32_t FindPathId(std::string_view path);
// The absolute, normalised form ('/' separators, no "." or ".." parts, no
// repeated or trailing '/'); the path as given when it cannot be made absolute.
std::string NormalisePath(std::string_view path);

}  // namespace Quillmar::Streaming
