/*
 * Decides whether a launch target may be started, resolving both the destination and the target to
 * canonical paths before comparing them.
 */
#include "app/controller/LaunchTarget.h"

#include <algorithm>
#include <system_error>

namespace Quillmar::App {
namespace {

// Whether path lies below folder; both canonical.
bool IsInside(const std::filesystem::path& path, const std::filesystem::path& folder) {
    // Compares whole path components, so "/d/game-old/a" is not inside "/d/game", as a text prefix
    // test would claim. The folder itself does not count as inside.
    const auto [folderAt, pathAt] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return folderAt == folder.end() && pathAt != path.end();
}

LaunchTargetCheck Refuse(std::string reason) {
    LaunchTargetCheck check;
    check.verdict = LaunchTargetCheck::Verdict::Refused;
    check.reason = std::move(reason);
    return check;
}

}  // namespace

LaunchTargetCheck CheckLaunchTarget(std::string_view target, const std::filesystem::path& destination) {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::canonical(destination, error);
    if (error) return Refuse("the destination folder \"" + destination.string() + "\" cannot be resolved");

    const std::filesystem::path named = folder / std::filesystem::path(target);  // an absolute target stays as it is
    // Looks at the link itself, so a dangling link passes here and becomes Missing when canonical
    // fails below.
    if (!std::filesystem::exists(std::filesystem::symlink_status(named, error))) return {};
    const std::filesystem::path program = std::filesystem::canonical(named, error);
    if (error) return {};

    // Tested on the resolved path, so neither ".." nor a link can lead out of the folder
    // unnoticed.
    if (!IsInside(program, folder)) return Refuse("it is outside the destination folder \"" + folder.string() + "\"");
    if (!std::filesystem::is_regular_file(program, error)) return Refuse("it is not a file");

    LaunchTargetCheck check;
    check.verdict = LaunchTargetCheck::Verdict::Accepted;
    check.program = program;
    return check;
}

}  // namespace Quillmar::App
