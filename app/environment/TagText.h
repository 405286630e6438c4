#pragma once
// The launcher's tag list as its configuration file writes it.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/description/LogSink.h"

namespace Quillmar::App {

// The pieces between separators, in order, empty pieces included: an empty
// text gives one empty piece, a separator at the end a final empty piece.
std::vector<std::string> SplitText(std::string_view text, char separator);

// The tags of the launcher's configuration file "KBX/Launcher.kbx" in the
// program's folder: its value "downloaderTags" split at ",", then "NEXT".
// Logs the value and the file it came from.
std::vector<std::string> ReadLauncherTags(const std::filesystem::path& programDirectory, const LogSink& log);

}  // namespace Quillmar::App
