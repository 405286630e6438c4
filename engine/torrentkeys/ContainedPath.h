#pragma once

#include <string_view>

namespace Quillmar::Engine {

// Whether a relative path stays inside the folder it is joined to: it is not
// empty, does not start with a separator, and none of its parts (split at "/"
// and "\") is empty, "." or ".."; it holds no zero byte.
bool IsContainedRelativePath(std::string_view path);

}  // namespace Quillmar::Engine
