/*
 * Helpers shared by the POSIX slots: conversion of a path into a fixed buffer, and two ways to
 * fail, one that only sets the code and one that adds formatted text.
 */
#include <cstdarg>

#include "core/error/ErrorCodes.h"
#include "core/error/ErrorText.h"
#include "core/error/ThreadErrorState.h"
#include "core/file/PosixLayer.h"
#include "core/string/Format.h"
#include "core/string/Path.h"

namespace Quillmar::File::Posix {

NativePath::NativePath(const char* path) {
    text_[0] = '\0';
    // Equality is refused too, since the terminator needs a byte. The text is then empty and
    // valid_ is not set.
    if (path == nullptr || String::Length(path) >= sizeof text_) return;
    Path::ToNative(path, text_, sizeof text_);
    valid_ = true;
}

bool Fail(std::int32_t code) {
    Error::SetLastError(code);
    return false;
}

bool Report(std::int32_t code, const char* format, ...) {
    char text[Error::kMaxTextBytes];
    va_list arguments;
    va_start(arguments, format);
    String::VFormat(text, sizeof text, format, arguments);
    va_end(arguments);
    return Error::Report(code, text, Error::kSourceFileLayer);
}

}  // namespace Quillmar::File::Posix
