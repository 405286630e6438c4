#include "core/string/Format.h"

#include "core/string/Utf.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace Quillmar::String {

namespace {

constexpr int kMaxArguments = 64;
constexpr std::size_t kMaxSpecifierLength = 64;

enum class ArgumentType : std::uint8_t { None, Int, Int64, Double, Pointer };

union Argument {
    int i;
    long long ll;
    double d;
    const void* p;
};

// One parsed specifier, as offsets from its '%'.
struct Specifier {
    std::size_t length = 0;          // through the conversion letter
    std::size_t bodyOffset = 1;      // flags and digits start here (after "n$")
    std::size_t modifierOffset = 0;  // the length prefix or the conversion
    int position = 0;                // explicit position, 0 when none
    bool is64 = false;
    char conversion = 0;
    ArgumentType type = ArgumentType::None;
};

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsFlag(char c) { return c == ' ' || c == '#' || c == '+' || c == '-' || c == '.'; }

bool FinishSpecifier(Specifier& item, char conversion, std::size_t offset) {
    item.conversion = conversion;
    item.length = offset + 1;
    if (item.length >= kMaxSpecifierLength) return false;
    switch (conversion) {
    case '%': item.type = ArgumentType::None; return !item.is64;
    case 'd':
    case 'i':
    case 'o':
    case 'u':
    case 'x':
    case 'X':
    case 'D':
    case 'O':
    case 'U': item.type = item.is64 ? ArgumentType::Int64 : ArgumentType::Int; return true;
    case 'c':
    case 'C': item.type = ArgumentType::Int; return !item.is64;
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G': item.type = ArgumentType::Double; return !item.is64;
    case 'p':
    case 'P':
    case 's':
    case 'S': item.type = ArgumentType::Pointer; return !item.is64;
    default: return false;
    }
}

// Parses the specifier starting at text[0] == '%'.
bool ParseSpecifier(const char* text, Specifier& item) {
    item = Specifier{};
    int number = 0;
    bool haveNumber = false;
    bool onlyDigits = true;  // nothing but digits since the '%'
    for (std::size_t i = 1; i < kMaxSpecifierLength; ++i) {
        const char c = text[i];
        if (IsDigit(c)) {
            if (number <= kMaxArguments) number = number * 10 + (c - '0');
            haveNumber = true;
        } else if (IsFlag(c)) {
            number = 0;
            haveNumber = false;
            onlyDigits = false;
        } else if (c == '$') {
            // A position is only "%n$" right after the percent sign.
            if (!haveNumber || !onlyDigits || number < 1 || number > kMaxArguments) return false;
            item.position = number;
            item.bodyOffset = i + 1;
            number = 0;
            haveNumber = false;
            onlyDigits = false;
        } else if (c == 'l' || c == 'I') {
            item.modifierOffset = i;
            if (c == 'l' && text[i + 1] == 'l') {
                i += 1;
            } else if (c == 'I' && text[i + 1] == '6' && text[i + 2] == '4') {
                i += 2;
            } else {
                return false;
            }
            item.is64 = true;
            return FinishSpecifier(item, text[i + 1], i + 1);
        } else {
            item.modifierOffset = i;
            return FinishSpecifier(item, c, i);
        }
    }
    return false;
}

// The per-specifier format for snprintf: '%', the flags and digits, "ll"
// for 64-bit integers, and the conversion in the form the C library knows.
// A width or precision above `limit` (the destination's size) is written as
// `limit`: more could not be seen, and the C library would still produce
// every byte of it.
void BuildScratch(const char* text, const Specifier& item, std::size_t limit, char (&scratch)[kMaxSpecifierLength]) {
    std::size_t n = 0;
    scratch[n++] = '%';
    for (std::size_t i = item.bodyOffset; i < item.modifierOffset;) {
        if (!IsDigit(text[i])) {
            scratch[n++] = text[i++];
            continue;
        }
        const std::size_t start = i;
        std::size_t value = 0;
        bool above = false;
        for (; i < item.modifierOffset && IsDigit(text[i]); ++i) {
            value = value * 10 + std::size_t(text[i] - '0');
            if (value > limit) above = true;
            if (above) value = limit;
        }
        if (!above) {
            for (std::size_t k = start; k < i; ++k) scratch[n++] = text[k];
        } else {
            // Never longer than the digits it replaces, since it is smaller.
            n += static_cast<std::size_t>(std::snprintf(scratch + n, kMaxSpecifierLength - n, "%zu", limit));
        }
    }
    if (item.is64) {
        scratch[n++] = 'l';
        scratch[n++] = 'l';
    }
    switch (item.conversion) {
    case 'D': scratch[n++] = 'd'; break;
    case 'O': scratch[n++] = 'o'; break;
    case 'U': scratch[n++] = 'u'; break;
    case 'P': scratch[n++] = 'p'; break;
    default: scratch[n++] = item.conversion; break;
    }
    scratch[n] = '\0';
}

// The bounded output buffer; the last byte is kept for the terminator.
class Output {
public:
    Output(char* destination, std::size_t size) : destination_(destination), size_(size) {}

    // True once the buffer is full or a piece had to be cut.
    bool Full() const { return cut_ || written_ + 1 >= size_; }
    char* Cursor() const { return destination_ + written_; }
    std::size_t Room() const { return size_ - written_; }  // terminator included
    std::size_t Written() const { return written_; }

    void Put(char c) {
        if (!Full()) destination_[written_++] = c;
    }
    // Accounts for snprintf output at Cursor() that needed `produced` bytes.
    void Advance(std::size_t produced) {
        if (produced < Room()) {
            written_ += produced;
        } else {
            written_ = size_ - 1;
            cut_ = true;
        }
    }
    // Accounts for `count` bytes written at Cursor(), the piece cut or not.
    void AdvanceExact(std::size_t count, bool cut) {
        written_ += count;
        cut_ = cut_ || cut;
    }

private:
    char* destination_;
    std::size_t size_;
    std::size_t written_ = 0;
    bool cut_ = false;
};

// Width, precision and left alignment of a string specifier.
struct StringLayout {
    bool left = false;
    std::size_t width = 0;
    std::size_t precision = static_cast<std::size_t>(-1);
};

StringLayout ParseLayout(const char* scratch) {
    constexpr std::size_t kCap = std::size_t{1} << 30;
    StringLayout layout;
    std::size_t* target = &layout.width;
    for (const char* p = scratch + 1; *p != '\0'; ++p) {
        if (*p == '-') layout.left = true;
        if (*p == '.') {
            layout.precision = 0;
            target = &layout.precision;
        }
        if (IsDigit(*p) && *target < kCap) *target = *target * 10 + static_cast<std::size_t>(*p - '0');
    }
    return layout;
}

// Writes UTF-16 text (at most `units` units) as UTF-8 with the string layout
// into out, whole characters only, keeping room - 1 bytes at most.
void FormatWide(Output& output, const char16_t* text, std::size_t units, const StringLayout& layout) {
    if (text == nullptr) text = u"(null)";
    char* out = output.Cursor();
    const std::size_t limit = output.Room() - 1;
    std::size_t written = 0;
    bool cut = false;
    auto put = [&](const char* bytes, std::size_t count) {
        if (cut || written + count > limit) {
            cut = true;
            return;
        }
        for (std::size_t i = 0; i < count; ++i) out[written++] = bytes[i];
    };
    auto pad = [&](std::size_t count) {
        const std::size_t fits = std::min(count, limit - written);
        for (std::size_t i = 0; !cut && i < fits; ++i) out[written++] = ' ';
        cut = cut || fits < count;
    };
    // Calls visit(bytes, count) for each character kept within the precision.
    auto forEachCharacter = [&](auto visit) {
        std::size_t total = 0;
        for (std::size_t i = 0; i < units && text[i] != u'\0';) {
            std::size_t consumed = 0;
            char bytes[4];
            const std::size_t count = EncodeUtf8(DecodeUtf16(text + i, units - i, consumed), bytes);
            if (total + count > layout.precision) break;
            total += count;
            i += consumed;
            visit(bytes, count);
        }
        return total;
    };

    const std::size_t total = forEachCharacter([](const char*, std::size_t) {});
    const std::size_t padding = layout.width > total ? layout.width - total : 0;
    if (!layout.left) pad(padding);
    forEachCharacter(put);
    if (layout.left) pad(padding);
    output.AdvanceExact(written, cut);
}

// Formats one argument-taking specifier at the output's cursor; false when
// the C library reports an error.
bool FormatOne(Output& output, std::size_t size, const char* text, const Specifier& item, const Argument& argument) {
    char scratch[kMaxSpecifierLength];
    BuildScratch(text, item, size, scratch);
    char* cursor = output.Cursor();
    const std::size_t room = output.Room();

    if (item.conversion == 'S') {
        FormatWide(output, static_cast<const char16_t*>(argument.p), static_cast<std::size_t>(-1),
                   ParseLayout(scratch));
        return true;
    }
    if (item.conversion == 'C') {
        const char16_t unit[1] = {static_cast<char16_t>(argument.i)};
        FormatWide(output, unit, 1, ParseLayout(scratch));
        return true;
    }

    int produced = -1;
    switch (item.type) {
    case ArgumentType::Int: produced = std::snprintf(cursor, room, scratch, argument.i); break;
    case ArgumentType::Int64: produced = std::snprintf(cursor, room, scratch, argument.ll); break;
    case ArgumentType::Double: produced = std::snprintf(cursor, room, scratch, argument.d); break;
    case ArgumentType::Pointer: produced = std::snprintf(cursor, room, scratch, argument.p); break;
    case ArgumentType::None: break;
    }
    if (produced < 0) return false;
    output.Advance(static_cast<std::size_t>(produced));
    return true;
}

std::size_t Fail(char* destination, std::size_t size) {
    destination[0] = '\0';
    destination[size - 1] = '\0';
    return 0;
}

}  // namespace

std::size_t VFormat(char* destination, std::size_t size, const char* format, va_list arguments) {
    if (destination == nullptr || size == 0) return 0;
    if (format == nullptr) return Fail(destination, size);

    // Pass 1: the type of every position.
    ArgumentType types[kMaxArguments + 1] = {};
    int highest = 0;
    int next = 1;
    int count = 0;
    for (const char* p = format; *p != '\0';) {
        if (*p != '%') {
            ++p;
            continue;
        }
        Specifier item;
        if (!ParseSpecifier(p, item)) return Fail(destination, size);
        p += item.length;
        if (item.type == ArgumentType::None) continue;
        const int position = item.position != 0 ? item.position : next;
        if (++count > kMaxArguments || position > kMaxArguments) return Fail(destination, size);
        next = position + 1;
        if (types[position] != ArgumentType::None && types[position] != item.type) return Fail(destination, size);
        types[position] = item.type;
        if (position > highest) highest = position;
    }

    // Pass 2: read the arguments in position order, each with its own type.
    Argument values[kMaxArguments + 1] = {};
    for (int position = 1; position <= highest; ++position) {
        switch (types[position]) {
        case ArgumentType::None: return Fail(destination, size);
        case ArgumentType::Int: values[position].i = va_arg(arguments, int); break;
        case ArgumentType::Int64: values[position].ll = va_arg(arguments, long long); break;
        case ArgumentType::Double: values[position].d = va_arg(arguments, double); break;
        case ArgumentType::Pointer: values[position].p = va_arg(arguments, const void*); break;
        }
    }

    // Pass 3: the output.
    Output output(destination, size);
    next = 1;
    for (const char* p = format; *p != '\0' && !output.Full();) {
        if (*p != '%') {
            output.Put(*p++);
            continue;
        }
        Specifier item;
        ParseSpecifier(p, item);  // succeeded in pass 1
        if (item.type == ArgumentType::None) {
            output.Put('%');
        } else {
            const int position = item.position != 0 ? item.position : next;
            next = position + 1;
            if (!FormatOne(output, size, p, item, values[position])) return Fail(destination, size);
        }
        p += item.length;
    }
    destination[output.Written()] = '\0';
    destination[size - 1] = '\0';
    return output.Written();
}

std::size_t Format(char* destination, std::size_t size, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const std::size_t written = VFormat(destination, size, format, arguments);
    va_end(arguments);
    return written;
}

}  // namespace Quillmar::String

char* format_text(char (&destination)[1024], const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    Quillmar::String::VFormat(destination, sizeof destination, format, arguments);
    va_end(arguments);
    return destination;
}
