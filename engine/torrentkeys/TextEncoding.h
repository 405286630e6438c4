#pragma once

#include <string>
#include <string_view>

namespace Quillmar::Engine {

// Replaces every byte that does not begin a valid UTF-8 sequence (bad lead or
// continuation bytes, overlong forms, surrogates, code points above U+10FFFF,
// a sequence cut short) with "_"; returns whether the text was valid.
bool RepairUtf8(std::string& text);

// An address for a web seed: when the path part (from the first "/" after the
// host) holds characters that must be escaped, the path is percent-encoded,
// keeping "/" and the unreserved characters; otherwise, and for text that is
// not a "scheme://host" URL, the address is returned as written.
std::string MaybeUrlEncode(std::string_view url);

}  // namespace Quillmar::Engine
