#include "app/environment/TagText.h"

namespace Quillmar::App {

std::vector<std::string> SplitText(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    std::size_t begin = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == separator) {
            pieces.emplace_back(text.substr(begin, i - begin));
            begin = i + 1;
        }
    }
    return pieces;
}

}  // namespace Quillmar::App
