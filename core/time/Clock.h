#pragma once
// Monotonic clocks. They count from an arbitrary start and keep counting while
// the machine sleeps; compare their values by difference only.

#include <cstdint>

namespace Quillmar::Time {

std::uint64_t GetMicroseconds();
// Many callers keep only the low 32 bits and compare them with Elapsed.
std::uint64_t GetMilliseconds();
double GetSeconds();
// The millisecond tick count, never wrapping.
std::uint64_t GetTickCount64();

// Milliseconds from `then` to `now` on a 32-bit tick count, across its wrap.
constexpr std::uint32_t Elapsed(std::uint32_t then, std::uint32_t now) { return now - then; }

}  // namespace Quillmar::Time
