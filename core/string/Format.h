#pragma once
// The core printf engine: C printf syntax plus positional arguments
// ("%2$s"), formatting into a bounded buffer.
//
// Accepted per specifier: flags ' ', '#', '+', '-', '0', width and precision
// digits, an optional leading "n$" position (1 to 64), the 64-bit length
// prefixes "ll" and "I64" on d i o u x X (and D O U, formatted as d o u), and
// the conversions c d i o u x X e E f F g G p P s S C %. P is formatted as p.
// Everything else is refused and yields an empty string: a single 'l', 'h',
// 'z', 'j', 't', 'L', '*', "%n", a length prefix on a conversion that is not
// an integer, more than 64 specifiers taking an argument, a specifier of 64
// characters or more, a position named twice with different types, and a
// position below the highest one used that no specifier names. So "%ld" and
// "%zu" give "": write "%lld" / "%llu" with a cast.
//
// %S takes a const char16_t* and %C a UTF-16 unit (passed as int); both are
// converted to UTF-8 here. Their width and precision count UTF-8 bytes, and a
// precision never cuts a character in two; unpaired surrogates become U+FFFD.
//
// Arguments are read in position order with their own types: int, long long,
// double, or a pointer. The compiler's format check on Format and
// format_text knows "ll" but not "I64" or UTF-16 %S/%C: in checked calls
// write "%lld", and pass wide texts through VFormat or convert them first.

#include <cstdarg>
#include <cstddef>

namespace Quillmar::String {

// A width or precision larger than the destination's size counts as that
// size, so that no specifier costs more than the destination can hold.
//
// Formats into size bytes, always terminated; returns the characters written.
// A null destination or size 0 returns 0; a null or malformed format gives an
// empty string. Output that does not fit is cut at the end of the buffer.
// The last byte of the destination is always set to 0.
std::size_t VFormat(char* destination, std::size_t size, const char* format, va_list arguments);
std::size_t Format(char* destination, std::size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

}  // namespace Quillmar::String

// VFormat into a buffer of exactly 1024 bytes; returns the buffer.
char* format_text(char (&destination)[1024], const char* format, ...) __attribute__((format(printf, 2, 3)));
