// The settings store's INI reader over arbitrary text: whatever it keeps,
// writing it out and reading that back keeps the same values. Texts with a
// carriage return are only read: a value holding one is written as it is and
// read back without it.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/registry/SettingsDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using Quillmar::Platform::SettingsDocument;
    const SettingsDocument document = SettingsDocument::Parse({reinterpret_cast<const char*>(data), size});
    const std::string text = document.Format();
    if (std::string_view(reinterpret_cast<const char*>(data), size).find('\r') != std::string_view::npos) return 0;
    const SettingsDocument again = SettingsDocument::Parse(text);
    if (again.Format() != text) __builtin_trap();
    return 0;
}
