/*
 * Converts a path in one pass into a buffer sized beforehand from the path's byte count.
 */
#include "core/string/WidePath.h"

#include "core/string/String.h"
#include "core/string/Utf.h"

namespace Quillmar {

WidePath::WidePath(const char* path) {
    const std::size_t units = String::Length(path) + 1;
    if (!buffer_.Resize(units)) return;
    ok_ = String::Utf8ToWide(buffer_.Data(), units, path, -1, &length_) == 0;
}

}  // namespace Quillmar
