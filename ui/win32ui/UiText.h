#pragma once
// The window texts the plain main window shows, by their keys in the
// localized string table. Until that table is part of the program this
// answers the English texts of the keys used here; any other key yields the
// key in braces, which is what the table answers for a key it lacks.

#include <string>
#include <string_view>

namespace Download {

std::string UiText(std::string_view key);

// The key of the line that describes a download condition; empty for codes
// outside 0..16.
std::string_view ConditionTextKey(int code);
// The line that describes a download condition; empty for unknown codes.
std::string ConditionText(int code);

}  // namespace Download
