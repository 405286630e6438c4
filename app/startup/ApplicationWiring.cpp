#include "app/startup/ApplicationWiring.h"

#include "app/registry/Registry.h"
#include "app/startup/LocalizedStatusTexts.h"
#include "app/startup/Logging.h"
#include "common/config/Config.h"
#include "engine/description/ParseTorrentDescription.h"
#include "engine/manager/CDownloadManager.h"
#include "ui/win32ui/MainWindow.h"
#include "ui/text/ErrorTexts.h"
#include "ui/text/LocalizedText.h"

namespace Quillmar::App {

ApplicationSetup MakeApplicationSetup(Config& config)
{
    ApplicationSetup setup;
    setup.config = &config;
    setup.makeDownloadManager = [&config](Engine::DownloadHost& host) -> std::unique_ptr<Engine::IDownloadManager> {
        Engine::ManagerOptions options;
        options.config = &config;
        options.log = WriteDownloaderLog;
        NetworkReach reach = ReadNetworkReach();
        options.network.listenAddresses = std::move(reach.listenAddresses);
        options.network.portMapping = reach.portMapping;
        options.network.localDiscovery = reach.localDiscovery;
        options.texts = std::make_shared<LocalizedStatusTexts>();
        return std::make_unique<Engine::CDownloadManager>(host, std::move(options));
    };
    setup.parseDescription = Engine::ParseTorrentDescription;
    setup.log = WriteDownloaderLog;
    setup.localizedText = Download::GetLocalizedString;
    setup.errorText = [](int error) { return Download::GetErrorText(error); };
    setup.setQuietStart = [] { Download::SetQuietStart(true); };
    setup.requestAppClose = Download::RequestMainWindowClose;
    return setup;
}

}  // namespace Quillmar::App
