// The game's own files as they may be found in its folder: any bytes as a
// configuration file read line by line, and as the texts the locale is taken
// from.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "app/environment/GameLocale.h"
#include "app/environment/KBXFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    using Quillmar::App::KBX::KBXFile;

    std::FILE* file = ::fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (size > 0 && file) {
        std::string line, name, value;
        while (KBXFile::ReadLine(file, line)) {
            if (line.find('\n') != std::string::npos) __builtin_trap();
            if (KBXFile::ParseLine(line, name, value) && (name.empty() || value.size() > line.size())) __builtin_trap();
        }
    }
    if (file) std::fclose(file);

    if (Quillmar::App::LocaleFromInterfaceSettings(text).size() > 4) __builtin_trap();
    if (Quillmar::App::LocaleFromConfigurationText(text).size() > 4) __builtin_trap();
    return 0;
}
