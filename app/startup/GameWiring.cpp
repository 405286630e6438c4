/*
 * Connects the installed game's environment to this process: one shared probe for game id and
 * locale, plus callbacks to the launcher state, the registry, the window and the thread starter.
 * MakeInstalledGame fills the options and hands them to a new InstalledGame, and the callbacks
 * fetch the probe's surroundings, such as the window handle, at the time they are called.
 */
#include "app/startup/GameWiring.h"

#include "app/controller/AppInstance.h"
#include "app/environment/DisplayWindowFinder.h"
#include "app/environment/GameId.h"
#include "app/registry/Registry.h"
#include "app/startup/LauncherWiring.h"
#include "app/startup/Logging.h"
#include "common/config/Config.h"
#include "common/locale/StringTable.h"
#include "platform/window/MessageLoop.h"
#include "ui/text/LocalizedText.h"
#include "ui/win32ui/MainWindow.h"

namespace Quillmar::App {
const std::shared_ptr<GameProbe>& TheGameProbe() {
    // Made on the first call and shared from then on, so the settings fetch and the game
    // environment get their answers from the same probe.
    static const auto probe = std::make_shared<GameProbe>(
        GameProbe::Options{ProgramDirectory(), {}, [](const std::string& locale, std::int32_t gameId) {
                               if (gameId != kNoGame) SetLocale(locale.c_str());
                           }});
    return probe;
}

std::shared_ptr<InstalledGame> MakeInstalledGame(const Config& config) {
    InstalledGameOptions options;
    options.probe = TheGameProbe();
    options.programDirectory = ProgramDirectory();
    options.log = WriteDownloaderLog;
    options.launchedFromLauncher = config.launchedfromlauncher;
    options.addLauncherTags = [](const std::vector<std::string>& tags) { TheLauncherState().AddTags(tags); };
    options.readBackgroundSetting = []() -> std::optional<std::uint32_t> {
        std::uint32_t setting = 0;
        // No value means that the setting could not be read, which keeps that case apart from a
        // stored 0.
        if (!ReadBackgroundDownloadSetting(setting)) return std::nullopt;
        return setting;
    };
    options.openWindowFinder = [] { return OpenWindowFinder(); };
    options.localizedText = Download::GetLocalizedString;
    options.isAppRunning = IsAppRunning;
    options.postGameWatch = [] {
        // The handle is looked up at the time of posting, because the main window does not exist
        // yet when these options are filled.
        Win::PostMessage(Download::GetMainWindowHandle(), Download::WM_USER_GAME_WATCH, 0, 0);
    };
    options.finishWindow = UIFinish;
    options.startThread = StartApplicationThread;
    return std::make_shared<InstalledGame>(std::move(options));
}

}  // namespace Quillmar::App
