/*
 * Turns termination signals into callbacks on a detached watcher thread, and separately keeps the
 * window that close requests go to. One mutex covers the window and the pending flag together, so
 * a request made while a window is being registered is either posted or remembered.
 */
#include "platform/window/Signals.h"

#include <pthread.h>
#include <signal.h>

#include <mutex>
#include <system_error>
#include <thread>

#include "platform/window/MessageLoop.h"
#include "platform/window/Messages.h"

namespace Quillmar::Win {
namespace {

std::mutex mainWindowMutex;
HWND mainWindow{};
// A flag, not a count: several requests made without a window become one WM_CLOSE.
bool closePending = false;

sigset_t TerminationSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

}  // namespace

bool WatchTerminationSignals(std::function<void(int signal)> onSignal) {
    const sigset_t signals = TerminationSignals();
    // Blocking comes before the thread starts, because the watcher inherits the mask and sigwait
    // needs its signals blocked.
    if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return false;
    try {
        std::thread([signals, onSignal = std::move(onSignal)] {
            pthread_setname_np(pthread_self(), "Signal Watcher");
            for (;;) {
                int signal = 0;
                // The callback runs in ordinary thread context, not in a signal handler, so it may
                // take locks as PostCloseToMainWindow does.
                if (sigwait(&signals, &signal) == 0) onSignal(signal);
            }
        }).detach();
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void PostCloseToMainWindow() {
    std::lock_guard lock(mainWindowMutex);
    if (mainWindow)
        PostMessage(mainWindow, WM_CLOSE, 0, 0);
    else
        closePending = true;
}

void SetMainWindow(HWND window) {
    std::lock_guard lock(mainWindowMutex);
    mainWindow = window;
    // Registering null leaves a pending request for a later window.
    if (window && closePending) {
        closePending = false;
        PostMessage(window, WM_CLOSE, 0, 0);
    }
}

HWND GetMainWindow() {
    std::lock_guard lock(mainWindowMutex);
    return mainWindow;
}

void ForgetMainWindow(HWND window) {
    std::lock_guard lock(mainWindowMutex);
    // Destroying some other window must not clear the registration.
    if (mainWindow == window) mainWindow = HWND{};
}

}  // namespace Quillmar::Win
