// The reason phrase of arbitrary status lines: always a part of the first
// line, never with a line end in it or blanks at either side.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/url/RequestText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const std::string_view phrase = Quillmar::URL::ReasonPhrase(line);
    if (phrase.empty()) return 0;
    if (phrase.data() < line.data() || phrase.data() + phrase.size() > line.data() + line.size()) std::abort();
    if (phrase.find_first_of("\r\n") != std::string_view::npos) std::abort();
    for (const char edge : {phrase.front(), phrase.back()})
        if (edge == ' ' || edge == '\t') std::abort();
    return 0;
}
