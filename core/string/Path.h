#pragma once
// Path texts: UTF-8 with '/' inside the program; '\' is accepted as a
// separator everywhere. Every function is null-safe and bounded like the
// functions of String.h ("size" includes the terminator).

#include <cstddef>

#include "core/string/String.h"

namespace Quillmar::Path {

constexpr bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Just after the last separator (the whole path when there is none); "" for null.
const char* FindFileName(const char* path);
// The last '.' of the last component plus offset (never beyond the end);
// the end of the path when the last component has no '.'; "" for null.
const char* FindExtensionAt(const char* path, std::size_t offset);
// The text after the last component's dot.
const char* FindExtension(const char* path);
// Last separator of either kind within the first n bytes; null when none.
const char* FindLastSlash(const char* path, std::size_t n = String::kNoLimit);

inline char* FindFileName(char* path) { return const_cast<char*>(FindFileName(static_cast<const char*>(path))); }
inline char* FindExtension(char* path) { return const_cast<char*>(FindExtension(static_cast<const char*>(path))); }
inline char* FindLastSlash(char* path, std::size_t n = String::kNoLimit) {
    return const_cast<char*>(FindLastSlash(static_cast<const char*>(path), n));
}

// The path's first separator character; '\' when it has none or is null.
char FirstSeparator(const char* path);

// Bounded copies (source and destination may be the same buffer); each
// returns the destination.
char* ToForwardSlashes(const char* source, char* destination, std::size_t size);  // '\' -> '/'
char* ToBackslashes(const char* source, char* destination, std::size_t size);     // '/' -> '\'
// The separator form the operating system takes; on Linux the same as
// ToForwardSlashes.
char* ToNative(const char* source, char* destination, std::size_t size);
// Every separator after the first takes the first one's kind.
char* Normalize(const char* source, char* destination, std::size_t size);

// The directory part including its last separator, and the file name, each a
// bounded copy; either buffer may be null; a null path empties both.
void Split(const char* path, char* directory, std::size_t directorySize, char* name, std::size_t nameSize);

// Makes the path end in exactly one separator of the given kind (0: the
// path's own first separator kind, '\' when it has none): nothing when it
// already ends in it, a trailing separator of the other kind is replaced,
// else one is appended. Returns false, leaving the path unchanged, when the
// separator does not fit (or size is below 2).
bool AppendSeparator(char* path, std::size_t size, char separator = 0);
// Removes one trailing separator of either kind.
void StripTrailingSeparator(char* path);

// Base, a separator when the base is not empty (AppendSeparator kind 0), the
// relative part without its leading separators, then Normalize over the
// whole. The destination may be the base's own buffer. Returns false, with
// an empty destination, when the result does not fit: a cut path is never
// left behind.
bool Join(char* destination, std::size_t size, const char* base, const char* relative);
// Join for relative parts that come from outside (torrent file names,
// manifest and archive names): refuses, with an empty destination, a part
// that is empty, absolute, starts with a drive ("C:"), or has an empty or
// ".." component, so the result never names anything outside the base.
bool JoinContained(char* destination, std::size_t size, const char* base, const char* relative);

// POSIX terms: a path starting with a separator is absolute, its root is
// that one separator.
bool IsAbsolute(const char* path);
std::size_t GetRootLength(const char* path);

}  // namespace Quillmar::Path
