/*
 * Joins the launcher channel to the rest of the program. Incoming messages pass through
 * OnLauncherMessage into the one process-wide launcher state, where the application setup reads
 * the tags; outgoing errors, progress and close notices go through the link that ConnectToLauncher
 * returns.
 */
#include "app/startup/LauncherWiring.h"

#include "app/startup/Logging.h"
#include "control/launcher/LauncherConnection.h"
#include "control/launcher/LauncherMessages.h"
#include "ui/win32ui/MainWindow.h"

namespace Quillmar::App {
namespace {

class LauncherConnectionLink final : public LauncherLink {
public:
    explicit LauncherConnectionLink(std::uint16_t port)
        : connection_(port, {WriteDownloaderLog, [] { return Download::RequestMainWindowClose(); }, nullptr}) {}
    // Shuts the connection down when the last owner lets go of the link, before the member itself
    // is destroyed.
    ~LauncherConnectionLink() override { connection_.Shutdown(); }

    CommChannel::LauncherConnection& Connection() { return connection_; }

    bool IsConnected() const override { return connection_.IsConnected(); }
    void SendError(std::string_view text, int severity) override { connection_.SendError(text, severity); }
    void SendClose() override { connection_.SendClose(); }
    void SendProgress(std::int64_t doneBytes, std::int64_t totalBytes, std::int32_t downloadRate) override {
        connection_.SendProgress(doneBytes, totalBytes, downloadRate);
    }

private:
    CommChannel::LauncherConnection connection_;
};

bool OnLauncherMessage(const CommChannel::ChannelMessage& message) {
    return TheLauncherState().OnLauncherMessage({message.type, message.args, message.payload});
}

}  // namespace

::Engine::LauncherState& TheLauncherState() {
    // Made on first use, so tags can be added to it by the game environment even when no launcher
    // connection exists.
    static ::Engine::LauncherState state(WriteDownloaderLog);
    return state;
}

std::shared_ptr<LauncherLink> ConnectToLauncher(std::int32_t port, std::function<void()> onChannelFailure) {
    auto link = std::make_shared<LauncherConnectionLink>(static_cast<std::uint16_t>(port));
    // The failure handler is set only after registration has succeeded. A failed connect therefore
    // does not call it, and the caller has to ask IsConnected instead, as StartLauncherConnection
    // does.
    if (link->Connection().Connect(CommChannel::kRegisterValue, 0, OnLauncherMessage))
        link->Connection().SetFailureHandler(std::move(onChannelFailure));
    return link;
}

}  // namespace Quillmar::App
