#include "app/startup/ApplicationWiring.h"

#include "app/startup/LaterComponents.h"
#include "app/startup/Logging.h"
#include "engine/description/ParseTorrentDescription.h"
#include "ui/win32ui/MainWindow.h"
#include "ui/win32ui/UiText.h"

namespace Quillmar::App {

ApplicationSetup MakeApplicationSetup(Config& config)
{
    ApplicationSetup setup;
    setup.config = &config;
    setup.makeDownloadManager = MakeDownloadManagerFactory();
    setup.parseDescription = Engine::ParseTorrentDescription;
    setup.log = WriteDownloaderLog;
    setup.localizedText = Download::UiText;
    setup.setQuietStart = [] { Download::SetQuietStart(true); };
    setup.requestAppClose = Download::RequestMainWindowClose;
    return setup;
}

}  // namespace Quillmar::App
