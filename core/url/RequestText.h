#pragma once
// Checks and texts of a request's head, and the reason phrase of a reply's
// status line.

#include <cstdint>
#include <string>
#include <string_view>

namespace Quillmar::URL {

// Text that may go into a header, a cookie or a request line: no CR, LF or
// NUL, any of which would end the header early or start another one.
bool IsSafeHeaderText(std::string_view text);

// A header name or method: one or more token characters.
bool IsToken(std::string_view text);

// The value of a Range header for the byte range ("bytes=S-E", "bytes=S-"
// with an open end, "bytes=0-E" with an open start); empty when both ends
// are -1.
std::string RangeValue(std::int64_t start, std::int64_t end);

// True for an absolute http or https URL with a host, safe to send. The
// scheme is compared without regard to case.
bool IsHttpUrl(std::string_view url);

// "Not Found" of "HTTP/1.1 404 Not Found\r\n": what follows the version and
// the code on the first line, without the blanks around it; empty when the
// line has nothing there.
std::string_view ReasonPhrase(std::string_view statusLine);

}  // namespace Quillmar::URL
