#pragma once
// A download manager on the loopback interface with a recording host, a
// recording log and spelled-out status texts.

#include "FakeHost.h"
#include "RecordingTexts.h"
#include "TestTorrent.h"

#include "common/config/Config.h"
#include "engine/manager/CDownloadManager.h"
#include "engine/manager/DownloadManagerImpl.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace EngineTest {

// Owns everything a manager under test needs; members in destruction order
// (the manager first, the host last).
class ManagerRig {
public:
    static constexpr const char* kLocalAddress = "192.0.2.10";

    explicit ManagerRig(std::vector<TestFile> files = TestTorrent::DefaultFiles(),
                        std::function<void(libtorrent::entry&)> edit = nullptr);
    ~ManagerRig();
    ManagerRig(const ManagerRig&) = delete;
    ManagerRig& operator=(const ManagerRig&) = delete;

    // Makes the manager; `edit` may change the options first.
    void MakeManager(std::shared_ptr<Engine::EngineSeams> seams = nullptr,
                     const std::function<void(Engine::ManagerOptions&)>& edit = nullptr);
    // Makes the manager and adds the torrent (destination: the save folder).
    void MakeManagerWithTorrent(std::shared_ptr<Engine::EngineSeams> seams = nullptr);
    Engine::CDownloadManagerImpl& Impl() { return manager->Impl(); }
    std::vector<std::string> Logs() const;

    FakeHost host;
    Quillmar::App::Config config;
    TestTorrent torrent;
    std::filesystem::path saveFolder;
    std::atomic<bool> offline{false};
    std::unique_ptr<Engine::CDownloadManager> manager;

private:
    mutable std::mutex logMutex_;
    std::vector<std::string> logs_;
};

}  // namespace EngineTest
