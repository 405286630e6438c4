/*
 * Copies, compares, searches and duplicates zero-terminated byte texts. The writing functions
 * measure with a bounded scan first and then go through Copy, which places the terminator; the Try
 * forms decide from that measurement whether to write at all. Equalities and orderings share one
 * loop, CompareFolded, and differ in the fold, the bound and how they treat null. Searches return
 * pointers into the caller's text, whereas Duplicate returns a new heap block that the caller must
 * free.
 */
#include "core/string/String.h"

#include "core/memory/Memory.h"

#include <cstring>

namespace Quillmar::String {

namespace {

// Length of text, scanning at most limit bytes.
std::size_t BoundedLength(const char* text, std::size_t limit) { return strnlen(text, limit); }

int Sign(int value) { return (value > 0) - (value < 0); }

// Compares at most n bytes, after passing each through fold.
template <typename Fold>
int CompareFolded(const char* a, const char* b, std::size_t n, Fold fold) {
    // The pointer test comes first so that two nulls compare as equal; after it, at most one side
    // can be null.
    if (a == b) return 0;
    if (a == nullptr) return -1;
    if (b == nullptr) return 1;
    for (std::size_t i = 0; i < n; ++i) {
        // Going through unsigned char makes a byte such as 0xC3 sort after 'z' even where char is
        // signed. The difference stays within -255 to 255, so it cannot overflow.
        const auto ca = static_cast<unsigned char>(fold(a[i]));
        const auto cb = static_cast<unsigned char>(fold(b[i]));
        if (ca != cb) return Sign(ca - cb);
        // Both bytes are equal here, so a zero means both texts have ended; reading on would pass
        // their terminators.
        if (ca == 0) break;
    }
    return 0;
}

constexpr char Same(char c) { return c; }

}  // namespace

std::size_t Copy(char* destination, const char* source, std::size_t size) {
    if (destination == nullptr || size == 0) return 0;
    if (source == nullptr) source = "";
    // One byte is held back for the terminator: with size 4, "hello" gives a count of 3 and the
    // result "hel".
    const std::size_t count = BoundedLength(source, size - 1);
    // memmove, because callers may pass overlapping texts, as Path::Normalize does when it
    // rewrites a buffer in place.
    std::memmove(destination, source, count);
    destination[count] = '\0';
    return count;
}

bool TryCopy(char* destination, const char* source, std::size_t size) {
    if (destination == nullptr || size == 0) return false;
    if (source == nullptr) source = "";
    // A result equal to size means no terminator was found in that range. With size 5, "hell"
    // fits, but "hello" is refused.
    if (BoundedLength(source, size) == size) {
        destination[0] = '\0';
        return false;
    }
    Copy(destination, source, size);
    return true;
}

std::size_t Append(char* destination, const char* source, std::size_t size) {
    if (destination == nullptr || size == 0) return 0;
    std::size_t length = BoundedLength(destination, size);
    // Keeps size - length at 1 or more for the Copy below. A full buffer "abcd" of size 4 is cut
    // to "abc", and Copy then adds nothing but a terminator.
    if (length == size) {
        length = size - 1;
        destination[length] = '\0';
    }
    return length + Copy(destination + length, source, size - length);
}

bool TryAppend(char* destination, const char* source, std::size_t size) {
    if (destination == nullptr || size == 0) return false;
    const std::size_t length = BoundedLength(destination, size);
    if (length == size) return false;
    if (source == nullptr) return true;
    // The room includes the byte now holding the old terminator. With size 8 and the text "abc" it
    // is 5, so a source of up to 4 bytes fits.
    const std::size_t room = size - length;
    if (BoundedLength(source, room) == room) return false;
    Copy(destination + length, source, room);
    return true;
}

std::size_t Length(const char* text) { return text == nullptr ? 0 : std::strlen(text); }

std::size_t WideLength(const char16_t* text) {
    std::size_t length = 0;
    if (text != nullptr) {
        while (text[length] != u'\0') ++length;
    }
    return length;
}

bool Equal(const char* a, const char* b) { return EqualN(a, b, kNoLimit); }

bool EqualN(const char* a, const char* b, std::size_t n) {
    // The null tests are needed because CompareFolded treats two nulls as the same: Compare gives
    // 0 for them, but Equal gives false.
    return a != nullptr && b != nullptr && CompareFolded(a, b, n, Same) == 0;
}

bool EqualI(const char* a, const char* b) { return EqualNI(a, b, kNoLimit); }

bool EqualNI(const char* a, const char* b, std::size_t n) {
    return a != nullptr && b != nullptr && CompareFolded(a, b, n, ToLowerAscii) == 0;
}

int Compare(const char* a, const char* b) { return CompareFolded(a, b, kNoLimit, Same); }

int CompareI(const char* a, const char* b) { return CompareFolded(a, b, kNoLimit, ToLowerAscii); }

int CompareNI(const char* a, const char* b, std::size_t n) { return CompareFolded(a, b, n, ToLowerAscii); }

void ToLower(char* text) {
    for (; text != nullptr && *text != '\0'; ++text) *text = ToLowerAscii(*text);
}

void ToUpper(char* text) {
    for (; text != nullptr && *text != '\0'; ++text) *text = ToUpperAscii(*text);
}

const char* FindChar(const char* text, char c, std::size_t n) {
    if (text == nullptr || c == '\0') return nullptr;
    for (std::size_t i = 0; i < n && text[i] != '\0'; ++i) {
        if (text[i] == c) return text + i;
    }
    return nullptr;
}

// Scans forwards and remembers the latest match, so one pass respects both the bound and the
// terminator without measuring the text first.
const char* FindLastChar(const char* text, char c, std::size_t n) {
    if (text == nullptr || c == '\0') return nullptr;
    const char* last = nullptr;
    for (std::size_t i = 0; i < n && text[i] != '\0'; ++i) {
        if (text[i] == c) last = text + i;
    }
    return last;
}

const char* FindSubstring(const char* text, const char* pattern, std::size_t n) {
    if (text == nullptr || pattern == nullptr) return nullptr;
    const std::size_t patternLength = std::strlen(pattern);
    if (patternLength == 0) return text;
    const std::size_t textLength = BoundedLength(text, n);
    // Written as a sum because textLength - patternLength would wrap around for a pattern longer
    // than the text. For "Hello" and "LL" the last start tried could be 3, and the match is found
    // at 2.
    for (std::size_t i = 0; i + patternLength <= textLength; ++i) {
        if (EqualNI(text + i, pattern, patternLength)) return text + i;
    }
    return nullptr;
}

const char* FindAnyOf(const char* text, const char* set, std::size_t n) {
    if (text == nullptr || set == nullptr || *set == '\0') return nullptr;
    for (std::size_t i = 0; i < n && text[i] != '\0'; ++i) {
        // strchr also finds the terminator of set, so the loop condition has to stop at a zero
        // byte before this call.
        if (std::strchr(set, text[i]) != nullptr) return text + i;
    }
    return nullptr;
}

char* Duplicate(const char* text, const char* file, int line) {
    if (text == nullptr) return nullptr;
    // The size counts the terminator, so the single memcpy below also ends the copy.
    const std::size_t size = std::strlen(text) + 1;
    auto* copy =
        static_cast<char*>(Memory::AllocateTagged(static_cast<std::int64_t>(size), 0, file, line, "String::Duplicate"));
    if (copy != nullptr) std::memcpy(copy, text, size);
    return copy;
}

// Passes this file's name instead of the caller's; use Duplicate directly to hand over the
// caller's own location.
char* DuplicateHere(const char* text) { return Duplicate(text, __FILE__, 125); }

}  // namespace Quillmar::String
