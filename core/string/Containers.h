#pragma once
// Orderings and hash functors for standard containers keyed by strings, and
// the big-endian comparison of 32-bit record keys.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/hash/Hash.h"
#include "core/string/String.h"

namespace Quillmar {

// Map orderings by String::Compare and String::CompareI.
struct StringLess {
    bool operator()(const std::string& a, const std::string& b) const {
        return String::Compare(a.c_str(), b.c_str()) < 0;
    }
};
struct StringLessNoCase {
    bool operator()(const std::string& a, const std::string& b) const {
        return String::CompareI(a.c_str(), b.c_str()) < 0;
    }
};

// Hash functors by FNV-1a; the no-case one hashes names that differ only in
// ASCII case alike.
struct StringHash {
    std::size_t operator()(const std::string& text) const { return Hash::FNV1a32(text.data(), text.size()); }
};
struct StringHashNoCase {
    std::size_t operator()(const std::string& text) const { return Hash::FNV1a32Upper(text.data(), text.size()); }
};

constexpr std::uint32_t ByteSwap32(std::uint32_t value) { return __builtin_bswap32(value); }

// Orders records by a 32-bit key read as a big-endian word, so that keys made
// of four letters sort alphabetically: BigEndianKeyLess<&Record::key>.
template <auto Key>
struct BigEndianKeyLess {
    template <typename Record>
    bool operator()(const Record& a, const Record& b) const {
        return ByteSwap32(a.*Key) < ByteSwap32(b.*Key);
    }
};

}  // namespace Quillmar
