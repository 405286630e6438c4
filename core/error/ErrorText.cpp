/*
 * Joins failure texts and records them for the calling thread. Report sets the code before pushing
 * the text, so the code stands even if memory for the entry runs out.
 */
#include "core/error/ErrorText.h"

#include "core/error/ThreadErrorState.h"

namespace Quillmar::Error {

std::string ComposeText(std::initializer_list<std::string_view> parts) {
    std::string text;
    bool first = true;
    for (std::string_view part : parts) {
        if (!first) text += kTextSeparator;
        text += part;
        first = false;
    }
    return text;
}

bool Report(std::int32_t code, std::string_view text, std::uint32_t source) {
    SetLastError(code);
    Push(code, text, source);
    return false;
}

}  // namespace Quillmar::Error
