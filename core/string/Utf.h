#pragma once
// UTF-8 <-> UTF-16 conversion for window texts and wide paths.

#include <cstddef>

namespace Quillmar::String {

// Replacement for every malformed sequence.
inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// UTF-8 to UTF-16 into size 16-bit units. inputLength -1 reads up to the
// terminator; otherwise at most inputLength bytes (a NUL byte still ends the
// text). Malformed input never stops the conversion: a stray or invalid
// byte, an overlong form, a surrogate, anything above U+10FFFF and 5- and
// 6-byte forms each become U+FFFD; a sequence cut short by a byte that is
// not 10xxxxxx (the terminator included) becomes U+FFFD and decoding goes on
// at that byte. Nothing past the terminator or the input limit is read.
//
// The destination is always terminated when size is at least 1. Results:
//   0   the whole text and its terminator were written;
//   1   the output is full (or a null destination, or size 0);
//  -1   the input limit was reached;
//  -n   a sequence of n bytes would run past the input limit (bytesRead
//       then points at its lead byte, so the caller can continue later).
// unitsWritten counts the units before the terminator; bytesRead the bytes
// consumed, the terminator not included.
int Utf8ToWide(char16_t* destination, std::size_t size, const char* text, std::ptrdiff_t inputLength = -1,
               std::size_t* unitsWritten = nullptr, std::size_t* bytesRead = nullptr);

// UTF-16 to UTF-8 into size bytes. A high surrogate followed by a low one is
// joined; an unpaired surrogate becomes U+FFFD, so the output is always valid
// UTF-8. inputLength -1 reads up to the terminator. The destination is always
// terminated when size is at least 1. Results: 0 the whole text was written;
// n (1 to 4) a character of n bytes did not fit beside the terminator and
// none of it was written (1 also for a null destination or size 0); -1 the
// input limit was reached.
int WideToUtf8(char* destination, std::size_t size, const char16_t* text, std::ptrdiff_t inputLength = -1);

// Encodes one code point (at most U+10FFFF) into 1 to 4 bytes; returns the count.
std::size_t EncodeUtf8(char32_t codePoint, char* out);

// Reads one code point from at most available units of text (at least 1):
// a surrogate pair is joined, an unpaired surrogate gives U+FFFD. Sets
// consumed to the units used.
char32_t DecodeUtf16(const char16_t* text, std::size_t available, std::size_t& consumed);

}  // namespace Quillmar::String
