#pragma once
// The window texts the plain main window shows, by their keys in the
// localized string table. Until that table is part of the program this
// answers the English texts of the keys used here; any other key yields the
// key in braces, which is what the table answers for a key it lacks.

#include <string>
#include <string_view>

namespace Download {

std::string UiText(std::string_view key);

}  // namespace Download
