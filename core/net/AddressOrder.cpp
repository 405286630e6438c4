/*
 * Sorting first removes the influence of the incoming order, so the resulting address order
 * depends only on the addresses and the generator's state.
 */
#include "core/net/AddressOrder.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace Quillmar::Net {

void ShuffleAddresses(std::span<SocketAddress> addresses, std::mt19937& generator) {
    // Network byte order compared as bytes is the numeric order.
    std::sort(addresses.begin(), addresses.end(), [](const SocketAddress& a, const SocketAddress& b) {
        return std::memcmp(&a.sin_addr, &b.sin_addr, sizeof a.sin_addr) < 0;
    });
    if (addresses.size() < 2) return;
    for (std::size_t q = 0; q + 1 < addresses.size(); ++q) {
        // The range includes q itself: of 3 entries, q = 0 draws from 0..2 and q = 1 from 1..2.
        std::uniform_int_distribution<std::size_t> pick(q, addresses.size() - 1);
        std::swap(addresses[q], addresses[pick(generator)]);
    }
}

}  // namespace Quillmar::Net
