/*
 * Takes one part at a time off the front and refuses the path at the first bad one.
 */
#include "engine/torrentkeys/ContainedPath.h"

namespace Quillmar::Engine {

bool IsContainedRelativePath(std::string_view path) {
    if (path.empty() || path.find('\0') != std::string_view::npos) return false;
    for (;;) {
        const std::size_t separator = path.find_first_of("/\\");
        const std::string_view part = path.substr(0, separator);
        if (part.empty() || part == "." || part == "..") return false;
        if (separator == std::string_view::npos) return true;
        // A trailing separator, as in "a/", leaves an empty rest, which the next turn refuses.
        path.remove_prefix(separator + 1);
    }
}

}  // namespace Quillmar::Engine
