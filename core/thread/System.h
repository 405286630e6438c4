#pragma once
// Process and processor facts.

#include <cstdint>

namespace Quillmar::System {

// Number of processor cores (hyper-threads of one core counted once); at least 1.
std::int32_t GetProcessorCount();
// Number of logical processors, the bound for processor numbers in affinity
// settings; at least 1.
std::int32_t GetLogicalProcessorCount();

}  // namespace Quillmar::System

namespace Quillmar::Process {

std::int32_t GetId();

}  // namespace Quillmar::Process
