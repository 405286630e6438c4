/*
 * Builds the names that identify an installation's mutexes and takes or probes them through
 * InstanceLock. The name contains the program folder, so copies in different folders do not block
 * each other.
 */
#include "app/environment/LauncherMutex.h"

#include "app/environment/GameId.h"

namespace Quillmar::App {

// With the folder "/opt/vyr/" and the base "Tool", the loop gives "$OPT$VYR$TOOL" and the global
// form is "Global\$OPT$VYR$TOOL (Global)". The prefix and suffix are added after the loop and so
// keep their backslash and lower case.
std::string BuildInstanceMutexName(std::string_view programDirectory, std::string_view base, bool global) {
    std::string name;
    name.reserve(programDirectory.size() + base.size());
    name.append(programDirectory).append(base);
    for (char& c : name) {
        if (c == '/' || c == '\\')
            c = '$';
        else if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return global ? "Global\\" + name + " (Global)" : name;
}

std::string GetBackgroundMutexName() { return BuildInstanceMutexName(ProgramDirectory(), "Background Downloader"); }

std::string GetLauncherMutexName() { return BuildInstanceMutexName(ProgramDirectory(), "Vyr Launcher"); }

std::optional<InstanceLock> HoldNamedMutex(std::string_view name, const std::filesystem::path& folder) {
    std::optional<InstanceLock> lock;
    std::string error;
    InstanceLock::TryAcquire(name, folder, lock, error);
    return lock;
}

bool IsNamedMutexHeld(std::string_view name, const std::filesystem::path& folder) {
    std::optional<InstanceLock> lock;
    std::string error;
    // Other failures, such as a lock file that cannot be made, count as not held.
    return InstanceLock::TryAcquire(name, folder, lock, error) == InstanceLock::Result::InUse;
}

bool IsLauncherRunning(const std::filesystem::path& folder) { return IsNamedMutexHeld(GetLauncherMutexName(), folder); }

}  // namespace Quillmar::App
