#pragma once
// The installed game as this program sees it: the process's game id and
// locale, and the game environment of a background run.

#include <memory>

#include "app/environment/GameLocale.h"
#include "app/environment/InstalledGame.h"

namespace Quillmar::App {

class Config;

// The process's game id and locale cache. The user-interface texts follow
// the locale of an installed game; without one they keep the language the
// environment chose.
const std::shared_ptr<GameProbe>& TheGameProbe();

// The game environment of this run, on the process's probe, launcher tags
// and settings store.
std::shared_ptr<InstalledGame> MakeInstalledGame(const Config& config);

}  // namespace Quillmar::App
