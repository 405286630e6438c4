#pragma once
// The localized texts of error numbers and of download conditions.

#include <cstdint>
#include <string>

namespace Download {

// The text of an error number; detail is the missing byte count for 2 and
// the system error for 5. Unknown numbers give the unknown-error text
// followed by the number.
std::string GetErrorText(int error, std::int64_t detail = 0);

// The line that describes a download condition, and the address of its help
// page; empty for codes outside 0..16 and for a condition without a page.
std::string GetConditionText(int code);
std::string GetConditionHelpUrl(int code);

}  // namespace Download
