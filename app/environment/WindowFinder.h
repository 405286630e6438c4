#pragma once
// The top-level windows of the user's screen, as far as the program can see
// them: the game's window and the updater's are told by their class and
// title.

#include <span>
#include <string>
#include <string_view>

namespace Quillmar::App {

class WindowFinder {
public:
    virtual ~WindowFinder() = default;
    // A top-level window of exactly this class and title exists; an empty
    // class or title matches any.
    virtual bool FindWindow(std::string_view className, std::string_view title) = 0;
    // A top-level window's title holds one of the texts.
    virtual bool AnyTitleContains(std::span<const std::string> texts) = 0;
};

}  // namespace Quillmar::App
