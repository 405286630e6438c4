#pragma once
// The reason phrases of the control server's status lines.

#include <string>
#include <string_view>

namespace Agent {

// The phrase of a status code; empty for a code the table does not hold.
std::string_view ReasonPhrase(int code);

// "HTTP/1.0 <code> <phrase>\r\n"; a code without a phrase is sent as
// "HTTP/1.0 500 Internal Server Error\r\n".
std::string StatusLine(int code);

}  // namespace Agent
