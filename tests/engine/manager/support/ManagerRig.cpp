/*
 * Assembles a download manager whose host, log and texts can be inspected by a test. The
 * constructor creates the torrent and save folder and sets up the configuration; the manager
 * itself is made later, so a test can first change the host or configuration. The manager's
 * callbacks point back into the rig, which therefore has to outlive it.
 */
#include "ManagerRig.h"

#include "engine/api/StorageAbortFlag.h"

#include <gtest/gtest.h>

namespace EngineTest {

ManagerRig::ManagerRig(std::vector<TestFile> files, std::function<void(libtorrent::entry&)> edit)
    : torrent(std::move(files), std::move(edit)) {
    saveFolder = torrent.NewFolder("save");
    host.savePath = saveFolder.string();
    // Any free port on the loopback interface.
    config.listenPortMin = config.listenPortMax = 0;
    config.SetRunModeQueries(&host);
}

ManagerRig::~ManagerRig() {
    // The log callback uses logMutex_ and logs_, which are declared after manager and would
    // otherwise be destroyed before it.
    manager.reset();
    // Abort sets the process-wide flag for good; the next test starts clear.
    Engine::StorageAbortFlag.store(false);
}

void ManagerRig::MakeManager(std::shared_ptr<Engine::EngineSeams> seams,
                             const std::function<void(Engine::ManagerOptions&)>& edit) {
    Engine::ManagerOptions options;
    options.config = &config;
    // The mutex lets the manager log from its own thread while a test calls Logs.
    options.log = [this](std::string_view text) {
        std::lock_guard lock(logMutex_);
        logs_.emplace_back(text);
    };
    options.texts = std::make_shared<RecordingTexts>();
    options.network.listenAddresses = {"127.0.0.1"};
    options.network.portMapping = false;
    options.network.localDiscovery = false;
    options.network.multipleConnectionsPerIp = true;
    options.isOffline = [this] { return offline.load(); };
    options.localAddress = [] { return std::string(kLocalAddress); };
    // Runs after the defaults are filled in, so a test can override any of them.
    if (edit) edit(options);
    manager = std::make_unique<Engine::CDownloadManager>(host, std::move(options), std::move(seams));
}

void ManagerRig::MakeManagerWithTorrent(std::shared_ptr<Engine::EngineSeams> seams) {
    MakeManager(std::move(seams));
    // A failed assertion returns from this function only; the calling test carries on.
    ASSERT_TRUE(manager->AddTorrent(torrent.Parse(), ""));
}

std::vector<std::string> ManagerRig::Logs() const {
    std::lock_guard lock(logMutex_);
    return logs_;
}

}  // namespace EngineTest
