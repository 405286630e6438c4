#pragma once
// A short text kept inside the object.

#include <cstddef>

#include "core/string/String.h"

namespace Quillmar {

template <std::size_t Capacity = 10>
class FixedString {
    static_assert(Capacity > 0);

public:
    FixedString() = default;
    explicit FixedString(const char* text) { Assign(text); }

    // Copies at most Capacity - 1 bytes of the text; returns the bytes copied.
    std::size_t Assign(const char* text) { return String::Copy(data_, text, Capacity); }

    const char* c_str() const { return data_; }
    static constexpr std::size_t capacity() { return Capacity; }

private:
    char data_[Capacity] = {};
};

}  // namespace Quillmar
