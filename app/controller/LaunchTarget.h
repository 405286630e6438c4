#pragma once
// The program a finished download names to start. It comes with the
// download description, from outside, so it is only started when it is a
// file inside the destination folder.

#include <filesystem>
#include <string>
#include <string_view>

namespace Quillmar::App {

struct LaunchTargetCheck {
    enum class Verdict { Accepted, Missing, Refused };

    Verdict verdict = Verdict::Missing;
    std::filesystem::path program;  // the resolved file, when accepted
    std::string reason;             // why it was refused
};

// Resolves the target against the destination folder (a relative target
// lies below it), following links, and accepts it only as a regular file
// inside that folder. Missing when nothing of that path exists.
LaunchTargetCheck CheckLaunchTarget(std::string_view target, const std::filesystem::path& destination);

}  // namespace Quillmar::App
