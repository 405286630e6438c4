#pragma once

#include <functional>
#include <string_view>

namespace Quillmar::App {

// Receives one finished log line; may be empty, then nothing is logged.
using LogSink = std::function<void(std::string_view)>;

inline void LogLine(const LogSink& sink, std::string_view line) {
    if (sink) sink(line);
}

}  // namespace Quillmar::App
