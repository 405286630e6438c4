/*
 * Draws uniform integers from a Mersenne Twister that each thread seeds from std::random_device at
 * its first draw.
 */
#include "core/thread/Random.h"

#include <random>

namespace Quillmar::Random {

namespace {

std::mt19937& ThreadGenerator() {
    thread_local std::mt19937 generator{std::random_device{}()};
    return generator;
}

}  // namespace

std::int32_t Range(std::int32_t low, std::int32_t high) {
    if (high <= low) return low;
    // The distribution includes both ends, hence high - 1.
    std::uniform_int_distribution<std::int32_t> distribution(low, high - 1);
    return distribution(ThreadGenerator());
}

}  // namespace Quillmar::Random
