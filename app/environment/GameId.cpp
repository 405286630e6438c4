/*
 * Tells the installed game by its executable and supplies the names that go with it. One constant
 * record per game holds its id, file names and string-table keys; detection walks these records in
 * a fixed order, and the lookups find a record by id.
 */
#include "app/environment/GameId.h"

#include <array>
#include <system_error>

#include "core/system/ProgramPaths.h"

namespace Quillmar::App {
namespace {

struct GameFiles {
    std::int32_t id;
    std::string_view executable;
    std::string_view defaultResponse;
    std::string_view classKey;
    std::string_view titleKey;
};

constexpr GameFiles kVyr{kGameVyr, "Vyr.exe", "Vyr.tfil", "VyrClass", "VyrTitle"};
constexpr GameFiles kGravenholt{kGameGravenholt, "Gravenholt III.exe", "Gravenholt III.tfil", "Q3Class", "Q3Title"};
constexpr GameFiles kDR2{kGameDR2, "DR2.exe", "DR2.tfil", "DR2Class", "DR2Title"};

// In the order the executables are looked for.
constexpr std::array<const GameFiles*, 3> kDetectionOrder{&kVyr, &kDR2, &kGravenholt};

// kNoGame and unknown ids fall through to kVyr, so callers get a valid record for every id.
const GameFiles& FilesOf(std::int32_t gameId) {
    for (const GameFiles* game : kDetectionOrder)
        if (game->id == gameId) return *game;
    return kVyr;
}

}  // namespace

std::int32_t DetectGameId(const std::filesystem::path& programDirectory) {
    for (const GameFiles* game : kDetectionOrder) {
        // With an error code, a folder that cannot be examined counts as lacking the executable
        // instead of throwing.
        std::error_code error;
        if (std::filesystem::exists(programDirectory / game->executable, error)) return game->id;
    }
    return kNoGame;
}

std::string ProgramDirectory() {
    std::array<char, 4096> directory{};
    if (!Process::GetExecutableDirectory(directory)) return {};
    return directory.data();
}

std::int32_t DetectGameId() {
    const std::string directory = ProgramDirectory();
    // An empty folder must not reach the probe, which would then look in the working folder.
    return directory.empty() ? kNoGame : DetectGameId(std::filesystem::path(directory));
}

std::string_view GetDefaultResponseName(std::int32_t gameId) {
    // kNoGame is tested here because FilesOf would answer "Vyr.tfil" for it.
    return gameId == kNoGame ? std::string_view{} : FilesOf(gameId).defaultResponse;
}

std::string_view GetGameWindowClassKey(std::int32_t gameId) { return FilesOf(gameId).classKey; }

std::string_view GetGameWindowTitleKey(std::int32_t gameId) { return FilesOf(gameId).titleKey; }

}  // namespace Quillmar::App
