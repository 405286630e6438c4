#pragma once
// Bounded, null-safe operations on UTF-8 texts held in caller buffers.
//
// "size" is always the destination's total size in bytes, terminator
// included. A null text counts as empty (or absent) and is never read; no
// function writes past size, and every function that writes leaves a
// terminator whenever size is at least 1. Case rules are ASCII only: bytes
// of 0x80 and above are never changed or folded, whatever the locale.

#include <cstddef>

namespace Quillmar::String {

// Marks "no bound" for the functions that scan at most n bytes.
inline constexpr std::size_t kNoLimit = static_cast<std::size_t>(-1);

// Copies at most size - 1 bytes and terminates; returns the bytes copied.
// Size 0 or a null destination writes nothing and returns 0; a null source
// writes an empty text.
std::size_t Copy(char* destination, const char* source, std::size_t size);
// Copy that refuses to cut: false (and an empty destination) when the source
// does not fit whole.
bool TryCopy(char* destination, const char* source, std::size_t size);

// Appends within size and returns the resulting length. The end of the
// existing text is looked for within size only; a text without a
// terminator there is cut to size - 1 bytes. A null source leaves the text.
std::size_t Append(char* destination, const char* source, std::size_t size);
// Append that refuses to cut: false (text unchanged) when the source does
// not fit whole.
bool TryAppend(char* destination, const char* source, std::size_t size);

// Length in bytes (16-bit units for WideLength); 0 for null.
std::size_t Length(const char* text);
std::size_t WideLength(const char16_t* text);

// Equality (of at most the first n bytes); false when either text is null.
bool Equal(const char* a, const char* b);
bool EqualN(const char* a, const char* b, std::size_t n);
bool EqualI(const char* a, const char* b);
bool EqualNI(const char* a, const char* b, std::size_t n);

// Orderings giving -1, 0 or 1: the same pointer (both null included) is 0,
// null sorts before any text, else bytes compare as unsigned values.
int Compare(const char* a, const char* b);
int CompareI(const char* a, const char* b);
int CompareNI(const char* a, const char* b, std::size_t n);

// ASCII case conversion of one character and of a whole text in place.
constexpr char ToLowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }
constexpr char ToUpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c; }
void ToLower(char* text);
void ToUpper(char* text);

// First (last) position of c within the first n bytes of the text; null when
// absent, when c is 0 or when the text is null.
const char* FindChar(const char* text, char c, std::size_t n = kNoLimit);
const char* FindLastChar(const char* text, char c, std::size_t n = kNoLimit);
// First position where pattern starts, ignoring ASCII case, among those that
// leave room for the whole pattern within n; an empty pattern gives the text
// itself; null when either is null.
const char* FindSubstring(const char* text, const char* pattern, std::size_t n = kNoLimit);
// First position within the first n bytes holding any character of set; null
// when none, or when either is null or empty.
const char* FindAnyOf(const char* text, const char* set, std::size_t n = kNoLimit);

inline char* FindChar(char* text, char c, std::size_t n = kNoLimit) {
    return const_cast<char*>(FindChar(static_cast<const char*>(text), c, n));
}
inline char* FindLastChar(char* text, char c, std::size_t n = kNoLimit) {
    return const_cast<char*>(FindLastChar(static_cast<const char*>(text), c, n));
}
inline char* FindSubstring(char* text, const char* pattern, std::size_t n = kNoLimit) {
    return const_cast<char*>(FindSubstring(static_cast<const char*>(text), pattern, n));
}
inline char* FindAnyOf(char* text, const char* set, std::size_t n = kNoLimit) {
    return const_cast<char*>(FindAnyOf(static_cast<const char*>(text), set, n));
}

// Heap copy through the allocator stack, tagged "String::Duplicate"; null
// for null (or when the allocation fails). Release with Quillmar::Memory::Free.
char* Duplicate(const char* text, const char* file, int line);
// Duplicate tagged with this module's own source location.
char* DuplicateHere(const char* text);

}  // namespace Quillmar::String
