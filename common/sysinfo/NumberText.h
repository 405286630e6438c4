#pragma once

#include <cstdint>
#include <string>

namespace Quillmar::App {

std::string FormatInt64(std::int64_t value);   // "%lld"
std::string FormatHex64(std::uint64_t value);  // "%llx"
std::string FormatFloat2(double value);        // "%0.2f"

}  // namespace Quillmar::App
