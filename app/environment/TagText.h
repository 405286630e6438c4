#pragma once
// The launcher's tag list as its configuration file writes it.

#include <string>
#include <string_view>
#include <vector>

namespace Quillmar::App {

// The pieces between separators, in order, empty pieces included: an empty
// text gives one empty piece, a separator at the end a final empty piece.
std::vector<std::string> SplitText(std::string_view text, char separator);

}  // namespace Quillmar::App
