#pragma once
// Text built in a fixed buffer without the C library's formatting, so that a
// signal handler may use it: no allocation, no locale, no locks. Text that
// does not fit is cut; the buffer always stays terminated.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace Quillmar::Debug {

class SafeText {
public:
    explicit SafeText(std::span<char> buffer) : buffer_(buffer) { Clear(); }

    void Clear() {
        length_ = 0;
        if (!buffer_.empty()) buffer_[0] = '\0';
    }
    const char* c_str() const { return buffer_.empty() ? "" : buffer_.data(); }
    std::size_t size() const { return length_; }
    std::string_view view() const { return {c_str(), length_}; }

    SafeText& Put(char c) {
        if (length_ + 1 < buffer_.size()) {
            buffer_[length_++] = c;
            buffer_[length_] = '\0';
        }
        return *this;
    }
    SafeText& Put(std::string_view text) {
        for (char c : text) Put(c);
        return *this;
    }
    SafeText& Repeat(char c, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) Put(c);
        return *this;
    }
    // The text right-aligned in `width` characters.
    SafeText& Right(std::string_view text, std::size_t width) {
        if (text.size() < width) Repeat(' ', width - text.size());
        return Put(text);
    }
    // The text left-aligned in `width` characters.
    SafeText& Left(std::string_view text, std::size_t width) {
        Put(text);
        if (text.size() < width) Repeat(' ', width - text.size());
        return *this;
    }
    // Upper-case hexadecimal with at least `digits` digits.
    SafeText& Hex(std::uint64_t value, int digits = 1, bool upper = true) {
        const char* symbols = upper ? "0123456789ABCDEF" : "0123456789abcdef";
        char reversed[16];
        int count = 0;
        do {
            reversed[count++] = symbols[value & 0xF];
            value >>= 4;
        } while (value != 0 && count < 16);
        for (int i = count; i < digits; ++i) Put('0');
        while (count > 0) Put(reversed[--count]);
        return *this;
    }
    // Decimal, right-aligned in `width` (zero-filled when `zeros`).
    SafeText& Decimal(std::int64_t value, int width = 0, bool zeros = false) {
        char reversed[24];
        int count = 0;
        const bool negative = value < 0;
        std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
        do {
            reversed[count++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        const int used = count + (negative ? 1 : 0);
        if (!zeros)
            for (int i = used; i < width; ++i) Put(' ');
        if (negative) Put('-');
        if (zeros)
            for (int i = used; i < width; ++i) Put('0');
        while (count > 0) Put(reversed[--count]);
        return *this;
    }

private:
    std::span<char> buffer_;
    std::size_t length_ = 0;
};

}  // namespace Quillmar::Debug
