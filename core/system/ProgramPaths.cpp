/*
 * Asks the kernel, the environment and the C library for paths and the host name, and passes each
 * result through WriteText or WriteFound into the caller's buffer. Both executable queries read
 * the process link anew on each call, and GetTempFileName also leaves a file on disk when it
 * succeeds.
 */
#include "core/system/ProgramPaths.h"

#include "core/system/SystemDetail.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>

namespace Quillmar {
namespace {

using System::Detail::WriteFound;
using System::Detail::WriteText;

constexpr std::size_t kMaxLinkLength = 1 << 16;

std::optional<std::string> ReadExecutablePath() {
    std::string buffer(PATH_MAX, '\0');
    while (buffer.size() <= kMaxLinkLength) {
        ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) return std::nullopt;
        // readlink adds no terminator and cuts without an error, so a result that fills the buffer
        // counts as cut: with 4096 bytes, a length of 4095 is accepted, while 4096 leads to
        // another read with 8192.
        if (static_cast<std::size_t>(length) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(length));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);  // the link may have been cut: read again
    }
    return std::nullopt;
}

bool IsDirectory(const char* path) {
    struct stat status {};
    return stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

namespace System::Detail {

std::optional<std::string> AbsolutePathFromEnvironment(const char* name) {
    const char* value = getenv(name);
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return std::string(value);
}

std::string TemporaryDirectory() {
    const char* value = getenv("TMPDIR");
    std::string directory = (value != nullptr && value[0] != '\0' && IsDirectory(value)) ? value : "/tmp";
    if (directory.back() != '/') directory += '/';
    return directory;
}

}  // namespace System::Detail

bool Process::GetExecutablePath(std::span<char> output) { return WriteFound(ReadExecutablePath(), output); }

bool Process::GetExecutableDirectory(std::span<char> output) {
    std::optional<std::string> path = ReadExecutablePath();
    // Erasing starts after the last separator, so "/opt/app/run" becomes "/opt/app/".
    if (path) path->erase(path->rfind('/') + 1);  // no separator: npos + 1 erases all
    return WriteFound(path, output);
}

bool File::GetTempDirectory(std::span<char> output) { return WriteText(System::Detail::TemporaryDirectory(), output); }

bool File::GetTempFileName(std::string_view directory, std::string_view prefix, std::span<char> output) {
    static constexpr std::string_view kUnique = "XXXXXX";
    static constexpr std::string_view kSuffix = ".tmp";
    if (output.empty() || directory.empty()) return false;

    std::string name(directory);
    std::replace(name.begin(), name.end(), '\\', '/');
    if (name.back() != '/') name += '/';
    name.append(prefix).append(kUnique).append(kSuffix);

    // Replaces the six X characters in place and creates the file exclusively, so name holds the
    // real path afterwards. The suffix length makes it look for them before ".tmp" instead of at
    // the end.
    int descriptor = mkostemps(name.data(), static_cast<int>(kSuffix.size()), O_CLOEXEC);
    if (descriptor < 0) {
        output[0] = '\0';
        return false;
    }
    close(descriptor);
    if (!WriteText(name, output)) {
        unlink(name.c_str());
        return false;
    }
    return true;
}

bool System::GetComputerName(std::span<char> output) {
    if (output.empty()) return false;
    char host[HOST_NAME_MAX + 1] = {};
    if (gethostname(host, sizeof host) != 0 || host[0] == '\0') return WriteText("<unknown>", output);
    // gethostname may leave a name that was cut without a terminator, so the last byte is set
    // before host is read as text.
    host[HOST_NAME_MAX] = '\0';
    return WriteText(host, output);
}

}  // namespace Quillmar
