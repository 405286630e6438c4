#pragma once
// Which of the publisher's games this program was installed with, told by
// the game's executable next to the program.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace Quillmar::App {

enum GameId : std::int32_t { kNoGame = 0, kGameVyr = 1, kGameGravenholt = 2, kGameDR2 = 3 };

// The program's folder with its final separator; empty when it cannot be told.
std::string ProgramDirectory();

// Tests the folder for "Vyr.exe", then "DR2.exe", then "Gravenholt III.exe";
// the first that exists decides, none gives kNoGame.
std::int32_t DetectGameId(const std::filesystem::path& programDirectory);
// The same for the program's own folder.
std::int32_t DetectGameId();

// The game's default description file; empty for no game.
std::string_view GetDefaultResponseName(std::int32_t gameId);
// The string-table keys of the game window's class and title; no game and
// unknown ids use those of the first game.
std::string_view GetGameWindowClassKey(std::int32_t gameId);
std::string_view GetGameWindowTitleKey(std::int32_t gameId);

}  // namespace Quillmar::App
