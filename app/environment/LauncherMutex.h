#pragma once
// The named mutexes this program shares with the game's launcher, as lock
// files: a mutex is held while a process keeps an exclusive flock on the lock
// file named by a hash of the mutex's name, in the user's runtime folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/controller/InstanceLock.h"

namespace Quillmar::App {

// The mutex name of a program folder and a base name: the folder (with "/" as
// "\") followed by the base name, every "\" replaced by "$" and the whole
// upper-cased; the global form has "Global\" in front and " (Global)" behind.
std::string BuildInstanceMutexName(std::string_view programDirectory, std::string_view base, bool global = true);

// The mutexes of the program's own folder: the background downloader's
// single-instance mutex and the launcher's.
std::string GetBackgroundMutexName();
std::string GetLauncherMutexName();

// Takes the mutex and keeps it while the returned lock lives; nothing when
// another process holds it or the lock file cannot be made. An empty folder
// is the user's runtime folder.
std::optional<InstanceLock> HoldNamedMutex(std::string_view name, const std::filesystem::path& folder = {});

// Whether another process holds the mutex: a non-blocking attempt to take it
// fails because it is in use.
bool IsNamedMutexHeld(std::string_view name, const std::filesystem::path& folder = {});

bool IsLauncherRunning(const std::filesystem::path& folder = {});

}  // namespace Quillmar::App
