/*
 * Keeps the settings in one file and reads it anew for each lookup or change. Readers take no
 * lock, because ReplaceFile swaps in a finished file by renaming. Changes go through Modify, which
 * holds an exclusive lock from before the load until after the rename, so that no writer works
 * from a copy another writer has since replaced. The helpers leave errno describing the first
 * failure for the caller.
 */
#include "platform/registry/SettingsStore.h"

#include "core/file/DirectoryTree.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Quillmar::Platform {
namespace {

// Owns one descriptor and closes it on every way out of a scope; copying is disabled because two
// owners would close the same number twice.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    // Closes now and reports whether the close succeeded (it can report a
    // delayed write error).
    bool Close() {
        const int fd = fd_;
        // Cleared before closing so that the destructor does not close the number again, whether
        // or not this close succeeds.
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

std::filesystem::path HomeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
    // The entry's strings live in this buffer, so the folder must be turned into a path before the
    // function returns.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r returns 0 with a null result when the user has no entry, so both have to be
    // checked.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return found->pw_dir;
    return {};
}

std::optional<std::string> ReadWholeFile(const std::filesystem::path& file) {
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        // A file that does not exist yet reads as empty, which lets the first Write start from an
        // empty document. Other errors must fail, or a rewrite would replace settings that merely
        // could not be read.
        if (errno == ENOENT) return std::string();
        return std::nullopt;
    }
    std::string text;
    char chunk[8192];
    for (;;) {
        const ssize_t got = ::read(fd.Get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) return text;
        text.append(chunk, std::size_t(got));
    }
}

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t put = ::write(fd, data.data(), data.size());
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        // write may take fewer bytes than offered: if 3000 of 8000 are taken, the next round
        // offers the remaining 5000.
        data.remove_prefix(std::size_t(put));
    }
    return true;
}

// Writes the text to a new temporary file beside the target and renames it
// over the target, so that the target is always either old or new, never torn.
bool ReplaceFile(const std::filesystem::path& file, std::string_view text) {
    // The temporary file is in the target's folder, since rename cannot move a file across file
    // systems. mkostemp replaces the X characters in this string, which later names the file to
    // rename or remove.
    std::string temporary = file.string() + ".XXXXXX";
    FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd.Valid()) return false;
    // The data is flushed before the rename; otherwise a crash could leave the new name on a file
    // whose contents never reached the disk.
    const bool written = WriteAll(fd.Get(), text) && ::fsync(fd.Get()) == 0 && fd.Close();
    if (!written || ::rename(temporary.c_str(), file.c_str()) != 0) {
        // unlink may change errno, and the caller needs the error that caused the failure.
        const int saved = errno;
        ::unlink(temporary.c_str());
        errno = saved;
        return false;
    }
    return true;
}

}  // namespace

std::filesystem::path SettingsStore::DefaultFile() {
    std::filesystem::path base;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') {
        base = config;
    } else {
        const auto home = HomeFolder();
        if (home.empty()) return {};
        base = home / ".config";
    }
    return base / "Quillmar Entertainment" / "registry.ini";
}

std::optional<SettingsDocument> SettingsStore::Load() const {
    if (file_.empty()) {
        errno = ENOENT;
        return std::nullopt;
    }
    auto text = ReadWholeFile(file_);
    if (!text) return std::nullopt;
    return SettingsDocument::Parse(*text);
}

std::optional<StoredValue> SettingsStore::Read(std::string_view keyPath, std::string_view name) const {
    const auto document = Load();
    if (!document) return std::nullopt;
    const StoredValue* value = document->Find(keyPath, name);
    if (value == nullptr) {
        errno = ENOENT;
        return std::nullopt;
    }
    // Returns a copy, because the document holding the value ends with this function.
    return *value;
}

bool SettingsStore::KeyExists(std::string_view keyPath) const {
    const auto document = Load();
    return document && document->HasKey(keyPath);
}

// Runs change on a freshly loaded document and writes the result. When change returns false the
// settings file is left untouched, and errno is whatever change set.
template <typename Change>
bool SettingsStore::Modify(Change&& change) const {
    if (file_.empty()) {
        errno = ENOENT;
        return false;
    }
    const std::string folder = file_.parent_path().string();
    if (!folder.empty() && !File::CreateFolderDirect(folder, true)) return false;
    // The lock needs a file of its own: each rename puts a different file under the settings name,
    // so a lock on that file would not stop a writer that opens the new one.
    const std::string lockPath = file_.string() + ".lock";
    FileDescriptor lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock.Valid()) return false;
    while (::flock(lock.Get(), LOCK_EX) != 0) {
        if (errno != EINTR) return false;
    }
    // The lock is released when the descriptor closes.
    auto document = Load();
    if (!document || !change(*document)) return false;
    return ReplaceFile(file_, document->Format());
}

bool SettingsStore::Write(std::string_view keyPath, std::string_view name, const StoredValue& value) const {
    if (!IsStorableKeyPath(keyPath)) {
        errno = EINVAL;
        return false;
    }
    return Modify([&](SettingsDocument& document) {
        document.Set(keyPath, name, value);
        return true;
    });
}

bool SettingsStore::DeleteKey(std::string_view keyPath) const {
    return Modify([&](SettingsDocument& document) {
        // Both checks run under the lock, so no other writer can add a subkey between them and the
        // rewrite. A path that exists only through its subkeys fails here with ENOTEMPTY.
        if (document.HasSubkeys(keyPath)) {
            errno = ENOTEMPTY;
            return false;
        }
        if (!document.RemoveKey(keyPath)) {
            errno = ENOENT;
            return false;
        }
        return true;
    });
}

}  // namespace Quillmar::Platform
