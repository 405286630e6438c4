#pragma once
// The UTF-16 form of a UTF-8 path, made for one call that takes wide text.

#include <cstddef>

#include "core/string/InlineBuffer.h"

namespace Quillmar {

class WidePath {
public:
    static constexpr std::size_t kInlineUnits = 300;

    // Converts the whole path; the buffer holds byte length + 1 units (UTF-16
    // never needs more units than UTF-8 has bytes). A null path is empty.
    explicit WidePath(const char* path);

    // False when the buffer could not be allocated; Data() is then "".
    bool Ok() const { return ok_; }
    const char16_t* Data() const { return ok_ ? buffer_.Data() : u""; }
    // Units of the buffer, terminator and any unused tail included.
    std::size_t Count() const { return buffer_.Count(); }
    // Units of the converted text, without the terminator.
    std::size_t Length() const { return length_; }
    bool IsInline() const { return buffer_.IsInline(); }

private:
    InlineBuffer<char16_t, kInlineUnits> buffer_;
    std::size_t length_ = 0;
    bool ok_ = false;
};

}  // namespace Quillmar
