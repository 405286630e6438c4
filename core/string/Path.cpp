/*
 * Finds, splits, rewrites and joins paths as plain text, without asking the file system anything.
 * Lookups return pointers into the caller's own path, while the writing functions lean on the
 * bounded copies of String. Join is where most pieces meet: it copies the base, adds a separator,
 * appends the relative part and then unifies the separators. JoinContained puts a purely textual
 * check in front of Join, so symbolic links play no part in its answer.
 */
#include "core/string/Path.h"

#include <algorithm>
#include <cstring>

namespace Quillmar::Path {

namespace {

// Bounded copy of source with every `from` byte replaced by `to`.
char* CopyReplacing(const char* source, char* destination, std::size_t size, char from, char to) {
    // Copy moves bytes with memmove and returns the count written, so source may be destination
    // itself, and a null destination or size 0 gives a count of 0 that skips the loop.
    const std::size_t count = String::Copy(destination, source, size);
    for (std::size_t i = 0; i < count; ++i) {
        if (destination[i] == from) destination[i] = to;
    }
    return destination;
}

constexpr char OtherSeparator(char separator) { return separator == '/' ? '\\' : '/'; }

// The letter test comes first, so for an empty text the byte after the terminator is not read.
bool IsDriveStart(const char* text) {
    const char c = String::ToLowerAscii(text[0]);
    return c >= 'a' && c <= 'z' && text[1] == ':';
}

// True when no component of the relative part is empty or "..".
bool HasOnlyPlainComponents(const char* relative) {
    // Each separator or the terminator closes a component. "a//b" and "a/" fail on a component of
    // length 0, as does an empty text, while "." and "..." pass.
    const char* start = relative;
    for (const char* p = relative;; ++p) {
        if (*p != '\0' && !IsSeparator(*p)) continue;
        const std::size_t length = static_cast<std::size_t>(p - start);
        if (length == 0) return false;
        if (length == 2 && start[0] == '.' && start[1] == '.') return false;
        if (*p == '\0') return true;
        start = p + 1;
    }
}

}  // namespace

const char* FindFileName(const char* path) {
    if (path == nullptr) return "";
    const char* slash = FindLastSlash(path);
    return slash == nullptr ? path : slash + 1;
}

// The dot is searched in the last component only, so "dir.d/file" gives the end of the path. With
// "b.txt", offset 0 gives ".txt" and offset 1 gives "txt".
const char* FindExtensionAt(const char* path, std::size_t offset) {
    if (path == nullptr) return "";
    const char* name = FindFileName(path);
    const char* end = name + std::strlen(name);
    const char* dot = String::FindLastChar(name, '.');
    if (dot == nullptr) return end;
    // Comparing the distance first keeps the result inside the text: for "b." with offset 2 the
    // distance is 1, so the end is returned.
    return static_cast<std::size_t>(end - dot) < offset ? end : dot + offset;
}

const char* FindExtension(const char* path) { return FindExtensionAt(path, 1); }

const char* FindLastSlash(const char* path, std::size_t n) {
    if (path == nullptr) return nullptr;
    const char* last = nullptr;
    for (std::size_t i = 0; i < n && path[i] != '\0'; ++i) {
        if (IsSeparator(path[i])) last = path + i;
    }
    return last;
}

char FirstSeparator(const char* path) {
    const char* first = String::FindAnyOf(path, "/\\");
    return first == nullptr ? '\\' : *first;
}

char* ToForwardSlashes(const char* source, char* destination, std::size_t size) {
    return CopyReplacing(source, destination, size, '\\', '/');
}

char* ToBackslashes(const char* source, char* destination, std::size_t size) {
    return CopyReplacing(source, destination, size, '/', '\\');
}

char* ToNative(const char* source, char* destination, std::size_t size) {
    return ToForwardSlashes(source, destination, size);
}

// The first separator decides the kind, so "a\b/c" becomes "a\b\c" and "a/b\c" becomes "a/b/c".
// The second pass works in place on the copy just made.
char* Normalize(const char* source, char* destination, std::size_t size) {
    const std::size_t count = String::Copy(destination, source, size);
    const char* first = String::FindAnyOf(destination, "/\\", count);
    if (first == nullptr) return destination;
    return CopyReplacing(destination, destination, size, OtherSeparator(*first), *first);
}

void Split(const char* path, char* directory, std::size_t directorySize, char* name, std::size_t nameSize) {
    const char* fileName = FindFileName(path);
    if (directory != nullptr) {
        // For "a/b.txt" the length is 2, and the extra byte for the terminator lets Copy take
        // "a/". A null path must not reach the subtraction, since fileName then points to an
        // unrelated empty text. The name is read from path after this write, so directory must not
        // overlap path when both are wanted.
        const std::size_t length = path == nullptr ? 0 : static_cast<std::size_t>(fileName - path);
        String::Copy(directory, path, std::min(directorySize, length + 1));
    }
    if (name != nullptr) String::Copy(name, fileName, nameSize);
}

bool AppendSeparator(char* path, std::size_t size, char separator) {
    if (path == nullptr || size < 2) return false;
    if (separator == 0) separator = FirstSeparator(path);
    const std::size_t length = strnlen(path, size);
    if (length == size) return false;  // not terminated within size
    // Replacing a trailing separator needs no extra room, so this comes before the size test.
    if (length > 0 && IsSeparator(path[length - 1])) {
        path[length - 1] = separator;
        return true;
    }
    // One byte for the separator and one for the terminator: "abc" needs a size of at least 5.
    if (length + 2 > size) return false;
    path[length] = separator;
    path[length + 1] = '\0';
    return true;
}

void StripTrailingSeparator(char* path) {
    const std::size_t length = String::Length(path);
    if (length > 0 && IsSeparator(path[length - 1])) path[length - 1] = '\0';
}

// With base "data" and relative "x/y", the base has no separator, so the default gives "data\",
// then "data\x/y", and Normalize turns that into "data\x\y"; ToNative converts such a result to
// '/'. An empty or null base adds no separator, so "/x" then gives "x". The relative text must not
// lie in the destination, which is overwritten before it is read.
bool Join(char* destination, std::size_t size, const char* base, const char* relative) {
    if (destination == nullptr || size == 0) return false;
    auto fail = [&] {
        destination[0] = '\0';
        return false;
    };
    if (base != destination && !String::TryCopy(destination, base, size)) return fail();
    if (destination[0] != '\0' && !AppendSeparator(destination, size, 0)) return fail();
    if (relative != nullptr) {
        while (IsSeparator(*relative)) ++relative;
    }
    if (!String::TryAppend(destination, relative, size)) return fail();
    Normalize(destination, destination, size);
    return true;
}

bool JoinContained(char* destination, std::size_t size, const char* base, const char* relative) {
    // This has to run before Join, which would strip leading separators and so accept an absolute
    // part. The null test must stay first, because the other tests read the text.
    const bool contained =
        relative != nullptr && !IsSeparator(relative[0]) && !IsDriveStart(relative) && HasOnlyPlainComponents(relative);
    if (!contained) {
        if (destination != nullptr && size > 0) destination[0] = '\0';
        return false;
    }
    return Join(destination, size, base, relative);
}

bool IsAbsolute(const char* path) { return path != nullptr && IsSeparator(path[0]); }

std::size_t GetRootLength(const char* path) { return IsAbsolute(path) ? 1 : 0; }

}  // namespace Quillmar::Path
