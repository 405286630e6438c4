#pragma once
// The downloader's one link to the game launcher that started it: it
// registers over the launcher channel, reports progress and errors, tells
// the launcher when it closes and obeys the launcher's close request. Every
// other launcher message goes to the message handler the owner gives.

#include "control/launcher/CommChannel.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

namespace CommChannel {

class LauncherConnection {
public:
    // Handles a launcher message on the reader thread; true when handled.
    using MessageHandler = std::function<bool(const ChannelMessage& message)>;

    struct Services {
        // Writes one line to the program log.
        std::function<void(std::string_view line)> log;
        // Asks the application to close (posts the close to the main
        // window); false when there is no main window.
        std::function<bool()> requestAppClose;
        // Whether the value the connection was made with names an existing
        // window; absent: no value does.
        std::function<bool(std::uintptr_t value)> isWindow;
    };

    // SendClose without a channel.
    static constexpr int kNoChannel = 0x8000;
    static constexpr const char* kHost = "127.0.0.1";

    LauncherConnection(std::uint16_t port, Services services, ChannelOptions options = {});
    ~LauncherConnection();
    LauncherConnection(const LauncherConnection&) = delete;
    LauncherConnection& operator=(const LauncherConnection&) = delete;

    // Connects to the launcher on 127.0.0.1 and registers with a0 = value and
    // a1 = this process's id. True only when the launcher answered the
    // registration with a reply whose a0 is 0. A channel that failed to
    // connect is kept until Close.
    bool Connect(std::int32_t value, std::uintptr_t userValue, MessageHandler handler);

    // Installs the function into the channel's read- and send-failure hooks.
    void SetFailureHandler(std::function<void()> onFailure);

    // 1 when the launcher confirmed the close, 0 otherwise, kNoChannel
    // without a channel.
    int SendClose();
    bool SendError(std::string_view text, std::int32_t value);
    // Without reply. A failed send on a channel that is no longer connected
    // counts as the launcher's close request.
    bool SendProgress(std::int64_t doneBytes, std::int64_t totalBytes, std::int32_t downloadRate);

    bool IsConnected() const;
    std::uint16_t Port() const { return port_; }

    // Stops the channel (its reader ends) and forgets it.
    void Close();
    void Shutdown();

    // What the reader does with a launcher message; the result goes back to
    // the channel. Public for the channel's callback.
    int OnMessage(const ChannelMessage& message);

private:
    bool OnLauncherCloseRequest();
    bool IsWindowHandleValid(std::uintptr_t value) const;
    std::shared_ptr<CClientChannel> Channel() const;

    const std::uint16_t port_;
    const Services services_;
    const ChannelOptions options_;
    std::uintptr_t userValue_ = 0;
    MessageHandler handler_;

    // Any thread may send while the main thread closes: a sender keeps the
    // channel alive until its send has returned.
    mutable std::mutex mutex_;
    std::shared_ptr<CClientChannel> channel_;
};

}  // namespace CommChannel
