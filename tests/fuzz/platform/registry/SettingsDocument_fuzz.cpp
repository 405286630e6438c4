// The settings store's INI reader over arbitrary text: whatever it keeps,
// writing it out and reading that back keeps the same values.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/registry/SettingsDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using Quillmar::Platform::SettingsDocument;
    const SettingsDocument document = SettingsDocument::Parse({reinterpret_cast<const char*>(data), size});
    const std::string text = document.Format();
    const SettingsDocument again = SettingsDocument::Parse(text);
    if (again.Format() != text) __builtin_trap();
    return 0;
}
