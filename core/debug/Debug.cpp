#include "core/debug/Debug.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace Quillmar::Debug {

namespace {

void IgnoreTrap(int) {}

}  // namespace

bool IsDebuggerAttached() {
    // The status file names the tracing process; 0 when there is none. Read
    // without allocating, since a failed assertion may mean a broken heap.
    const int file = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (file < 0) return false;
    char status[4096];
    const ssize_t length = read(file, status, sizeof status - 1);
    close(file);
    if (length <= 0) return false;
    status[length] = '\0';
    const char* tracer = std::strstr(status, "TracerPid:");
    return tracer != nullptr && std::strtol(tracer + std::strlen("TracerPid:"), nullptr, 10) != 0;
}

void Break() {
    if (!IsDebuggerAttached()) return;
    // The debugger stops at the signal; should it pass the signal on, this
    // handler takes it instead of the default action, which ends the process.
    struct sigaction quiet {};
    struct sigaction previous {};
    quiet.sa_handler = &IgnoreTrap;
    sigemptyset(&quiet.sa_mask);
    sigaction(SIGTRAP, &quiet, &previous);
    raise(SIGTRAP);
    sigaction(SIGTRAP, &previous, nullptr);
}

void PutError(const char* text) {
    if (text == nullptr) return;
    std::fputs(text, stderr);
    std::fflush(stderr);
}

void StripSourceRoot(const char* path, std::span<char> output) {
    if (output.empty()) return;
    std::size_t length = 0;
    for (; path != nullptr && path[length] != '\0' && length + 1 < output.size(); ++length)
        output[length] = path[length] == '\\' ? '/' : path[length];
    output[length] = '\0';
}

}  // namespace Quillmar::Debug
