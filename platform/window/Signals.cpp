#include "platform/window/Signals.h"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "platform/window/MessageLoop.h"
#include "platform/window/Messages.h"

namespace Quillmar::Win {
namespace {

std::atomic<std::uint64_t> mainWindow{0};
std::atomic<int> signalFd{-1};
std::mutex signalFdMutex;

sigset_t TerminationSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

}  // namespace

bool BlockTerminationSignals() {
  const sigset_t signals = TerminationSignals();
  if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return false;
  std::lock_guard lock(signalFdMutex);
  if (signalFd.load() >= 0) return true;
  const int fd = signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd < 0) return false;
  signalFd.store(fd);
  return true;
}

void SetMainWindow(HWND window) { mainWindow.store(window.value); }

HWND GetMainWindow() { return HWND{mainWindow.load()}; }

int TerminationSignalFd() { return signalFd.load(); }

void ReadTerminationSignals() {
  const int fd = signalFd.load();
  if (fd < 0) return;
  signalfd_siginfo info;
  for (;;) {
    const ssize_t got = read(fd, &info, sizeof info);
    if (got < 0 && errno == EINTR) continue;
    if (got != static_cast<ssize_t>(sizeof info)) return;
    PostMessage(GetMainWindow(), WM_CLOSE, 0, 0);
  }
}

void ForgetMainWindow(HWND window) {
  std::uint64_t expected = window.value;
  mainWindow.compare_exchange_strong(expected, 0);
}

}  // namespace Quillmar::Win
