#pragma once
// The order ResolveHost hands out addresses in.

#include <random>
#include <span>

#include "core/net/Net.h"

namespace Quillmar::Net {

// Sorts the records by address (network byte order), then shuffles them: each
// position from the first to the second-last is swapped with one drawn
// uniformly from itself to the end.
void ShuffleAddresses(std::span<SocketAddress> addresses, std::mt19937& generator);

}  // namespace Quillmar::Net
