/*
 * Ties the program to the launcher through one channel at a time. Connect replaces the channel and
 * registers this process; the Send calls each take their own shared pointer, so a Close on another
 * thread cannot destroy the channel under them. Incoming messages reach OnMessage on the channel's
 * reader thread, which answers close requests and window queries through the services and leaves
 * the rest to the handler.
 */
#include "control/launcher/LauncherConnection.h"

#include "control/launcher/LauncherMessages.h"
#include "core/net/Net.h"

#include <unistd.h>

#include <utility>

namespace CommChannel {

LauncherConnection::LauncherConnection(std::uint16_t port, Services services, ChannelOptions options)
    : port_(port), services_(std::move(services)), options_(options) {
    Quillmar::Net::Startup();
}

LauncherConnection::~LauncherConnection() { Close(); }

std::shared_ptr<CClientChannel> LauncherConnection::Channel() const {
    std::lock_guard lock(mutex_);
    return channel_;
}

bool LauncherConnection::Connect(std::int32_t value, std::uintptr_t userValue, MessageHandler handler) {
    // The old reader must be gone before userValue_ and handler_ change, since OnMessage reads
    // both without a lock.
    Close();
    auto channel = std::make_shared<CClientChannel>(options_);
    userValue_ = userValue;
    handler_ = std::move(handler);
    channel->SetMessageCallback([this](const ChannelMessage& message) { return OnMessage(message); });
    {
        // Published before it connects, so Close can find it. After a failed attempt it stays in
        // place, and IsConnected then reports false.
        std::lock_guard lock(mutex_);
        channel_ = channel;
    }
    if (channel->Connect(port_, kHost) != 0) return false;

    ChannelMessage registration;
    registration.type = CC_MSG_REGISTER;
    registration.args[0] = value;
    registration.args[1] = static_cast<std::int32_t>(::getpid());
    ChannelMessage reply;
    // A result of 0 is not enough: Send also returns it when the channel closes during the wait,
    // and the reply's type is then 0, not CC_MSG_REPLY.
    return channel->Send(registration, nullptr, &reply) == 0 && reply.type == CC_MSG_REPLY && reply.args[0] == 0;
}

// Applies to the present channel only. Connect makes a new one with its own hooks, so the handler
// has to be set again after it; without a channel it is dropped.
void LauncherConnection::SetFailureHandler(std::function<void()> onFailure) {
    const auto channel = Channel();
    if (!channel) return;
    auto hook = [onFailure = std::move(onFailure)](int) {
        if (onFailure) onFailure();
    };
    channel->ReadFailureHook().Set(hook);
    channel->SendFailureHook().Set(hook);
}

// Blocks until the launcher answers, the request expires (10 s by default) or the channel closes.
// Gives 1 when the launcher accepted, 0 when it refused or did not answer, and kNoChannel without
// a channel.
int LauncherConnection::SendClose() {
    const auto channel = Channel();
    if (!channel) return kNoChannel;
    ChannelMessage close;
    close.type = CC_MSG_CLOSE;
    close.args[0] = 1;
    ChannelMessage reply;
    if (channel->Send(close, nullptr, &reply) != 0) return 0;
    return reply.type == CC_MSG_REPLY && reply.args[0] == 0 ? 1 : 0;
}

bool LauncherConnection::SendError(std::string_view text, std::int32_t value) {
    const auto channel = Channel();
    if (!channel) return false;
    ChannelMessage message = MakeErrorTextMessage(text, value);
    return channel->Send(message, nullptr, nullptr) == 0;
}

bool LauncherConnection::SendProgress(std::int64_t doneBytes, std::int64_t totalBytes, std::int32_t downloadRate) {
    const auto channel = Channel();
    if (!channel) return false;
    ChannelMessage message = MakeProgressMessage(doneBytes, totalBytes, downloadRate);
    if (channel->Send(message, nullptr, nullptr) == 0) return true;
    // A lost launcher is treated like its request to close. If the send fails before the reader
    // has noticed the loss, this call only returns false and a later one gets here.
    if (!channel->IsConnected()) OnLauncherCloseRequest();
    return false;
}

bool LauncherConnection::IsConnected() const {
    const auto channel = Channel();
    return channel && channel->IsConnected();
}

// A close request the services do not accept, or a query for an invalid window, falls through to
// the handler.
int LauncherConnection::OnMessage(const ChannelMessage& message) {
    if (message.type == CC_MSG_CLOSE && OnLauncherCloseRequest()) return 0;
    if (message.type == CC_MSG_WINDOW_QUERY && IsWindowHandleValid(userValue_)) return 0;
    if (handler_) return handler_(message) ? 0 : -1;
    return -1;
}

bool LauncherConnection::OnLauncherCloseRequest() {
    if (services_.log) services_.log("Launcher told Downloader to close.\n");
    return services_.requestAppClose && services_.requestAppClose();
}

bool LauncherConnection::IsWindowHandleValid(std::uintptr_t value) const {
    return value != 0 && services_.isWindow && services_.isWindow(value);
}

void LauncherConnection::Close() {
    std::shared_ptr<CClientChannel> channel;
    {
        std::lock_guard lock(mutex_);
        // Moved out under the lock but closed outside it: closing waits for the reader, whose
        // handler may itself need mutex_ through Channel.
        channel = std::move(channel_);
    }
    // Ends the reader now; a sender still inside a call keeps the object.
    if (channel) channel->Close();
}

void LauncherConnection::Shutdown() {
    // Ends the reader and its socket before the network layer is released.
    Close();
    Quillmar::Net::Cleanup();
}

}  // namespace CommChannel
