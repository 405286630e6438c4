#pragma once
// Masking of secret values (cookies, keys, passwords, tokens) for log texts.

#include <cstddef>
#include <string>
#include <string_view>

namespace Quillmar::Log {

// "****" in place of the secret; "" for an empty one, so that a log can
// still tell a missing value. With visibleEachEnd > 0, a secret at least four
// times as long keeps that many characters at each end around the "****".
std::string Masked(std::string_view secret, std::size_t visibleEachEnd = 0);

}  // namespace Quillmar::Log
