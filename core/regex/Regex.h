#pragma once
// Perl-compatible regular expressions (libpcre): compile once, then match
// texts and read the captured groups.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Quillmar::Text {

class Regex {
public:
    // Nothing when the pattern does not compile.
    static std::optional<Regex> Compile(const std::string& pattern, bool ignoreCase = false);

    // Searches the text (unanchored). On a match, groups[0] is the whole
    // match and groups[i] the i-th capture (empty when it took no part).
    bool Search(std::string_view text, std::vector<std::string_view>& groups) const;

private:
    struct Compiled;
    explicit Regex(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}

    std::shared_ptr<const Compiled> compiled_;
};

}  // namespace Quillmar::Text
