#pragma once

#include <cstdint>

namespace Quillmar::Random {

// A value drawn uniformly from [low, high); low when the range is empty
// (high <= low). Each thread draws from its own generator.
std::int32_t Range(std::int32_t low, std::int32_t high);

}  // namespace Quillmar::Random
