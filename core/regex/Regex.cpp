/*
 * Wraps libpcre: a pattern is compiled once into a block that copies of a Regex share, and each
 * search fills its own offset table and turns it into views of the searched text, whose storage
 * must therefore outlive the groups.
 */
#include "core/regex/Regex.h"

#include <pcre.h>

#include <climits>

namespace Quillmar::Text {

struct Regex::Compiled {
    pcre* code = nullptr;
    int captures = 0;
    ~Compiled() {
        if (code) pcre_free(code);
    }
};

std::optional<Regex> Regex::Compile(const std::string& pattern, bool ignoreCase) {
    const char* error = nullptr;
    int errorOffset = 0;
    pcre* code = pcre_compile(pattern.c_str(), ignoreCase ? PCRE_CASELESS : 0, &error, &errorOffset, nullptr);
    if (!code) return std::nullopt;
    auto compiled = std::make_shared<Compiled>();
    // From here the holder owns the code, so the failure return below frees it too.
    compiled->code = code;
    if (pcre_fullinfo(code, nullptr, PCRE_INFO_CAPTURECOUNT, &compiled->captures) != 0) return std::nullopt;
    return Regex(std::move(compiled));
}

bool Regex::Search(std::string_view text, std::vector<std::string_view>& groups) const {
    groups.clear();
    if (text.size() > static_cast<std::size_t>(INT_MAX)) return false;
    // pcre_exec needs three slots per group, the last third as its own work space.
    std::vector<int> offsets(static_cast<std::size_t>(compiled_->captures + 1) * 3);
    const int found = pcre_exec(compiled_->code, nullptr, text.data(), static_cast<int>(text.size()), 0, 0,
                                offsets.data(), static_cast<int>(offsets.size()));
    if (found < 0) return false;
    // Sized for every capture, since found stops after the highest group that took part: (a)|(b)
    // on "a" gives 2, leaving groups[2] empty.
    groups.resize(static_cast<std::size_t>(compiled_->captures + 1));
    for (int i = 0; i < found; ++i) {
        const int begin = offsets[static_cast<std::size_t>(2 * i)];
        const int end = offsets[static_cast<std::size_t>(2 * i + 1)];
        // A skipped group below the highest has offsets of -1: (a)|(b) on "b" leaves groups[1]
        // empty.
        if (begin >= 0 && end >= begin)
            groups[static_cast<std::size_t>(i)] =
                text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
    }
    return true;
}

}  // namespace Quillmar::Text
