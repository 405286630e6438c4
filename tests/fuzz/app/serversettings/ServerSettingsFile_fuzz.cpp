// The server-side settings file as the server may send it: any bytes, parsed
// and applied to a configuration.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/serversettings/ServerSettingsFile.h"
#include "common/config/Config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Quillmar::App::ServerSettingsMap settings;
    Quillmar::App::ParseServerSettings(std::string_view(reinterpret_cast<const char*>(data), size), settings);
    Quillmar::App::Config config;
    config.ApplyServerSettings(settings);
    if (config.listenPortMin < 1 || config.listenPortMin > 65535 || config.logging_percentage > 100) __builtin_trap();
    return 0;
}
