/*
 * Downloads the settings file in the background and applies the local copy to the config.
 * FetchServerSettings builds the URL, starts the transfer and waits for a limited time, then reads
 * whichever copy is on disk. The transfer and the fetch object share one State through shared
 * pointers, so a transfer that outlasts the object still has valid memory to work on. The sink
 * deals with the file first and only then marks the state as done under the mutex, which wakes the
 * waiters.
 */
#include "app/serversettings/ServerSettingsFetch.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>

#include "app/region/RegionServerAddresses.h"
#include "app/serversettings/ServerSettingsFile.h"
#include "common/config/Config.h"
#include "core/system/UserFolders.h"
#include "core/url/Url.h"

namespace Quillmar::App {

namespace {

constexpr std::size_t kMaxAddressLength = 255;
constexpr std::chrono::milliseconds kStopWait{3000};
constexpr std::int32_t kTimeoutMilliseconds = 60000;

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Writes the content beside the file, syncs it and renames it over the file.
bool ReplaceFile(const std::filesystem::path& file, std::string_view content) {
    // In the same folder the rename stays within one file system and swaps the file in one step.
    std::string temporary = file.string() + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return false;
    // mkostemp creates the file as 0600, hence the fchmod. The sync comes before the rename so
    // that the file's name does not come to stand for content that is not yet on disk.
    bool ok = WriteAll(fd, content) && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
    // close stands first so that it runs even when an earlier step failed.
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temporary.c_str(), file.c_str()) == 0) {
        // Syncing the folder makes the rename itself durable; a failure is not reported, as the
        // new file is already in place.
        const int folder = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) {
            ::fsync(folder);
            ::close(folder);
        }
        return true;
    }
    ::unlink(temporary.c_str());
    return false;
}

}  // namespace

struct ServerSettingsFetch::State {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    bool retrieved = false;
    std::string received;
    std::filesystem::path localFile;
    std::atomic<bool> cancel{false};

    // The download's sink; the last call also releases the transfer's share
    // of the state.
    static bool Sink(void* user, const std::byte* data, std::size_t length, bool last, URL::OsDownloadResult result) {
        auto* share = static_cast<std::shared_ptr<State>*>(user);
        State& state = **share;
        if (!last) {
            if (state.cancel) return false;
            state.received.append(reinterpret_cast<const char*>(data), length);
            return true;
        }
        bool retrieved = false;
        std::error_code ignored;
        if (result == URL::OsDownloadResult::Success)
            retrieved = ReplaceFile(state.localFile, state.received);
        else if (result == URL::OsDownloadResult::NotFound)
            std::filesystem::remove(state.localFile, ignored);
        {
            // This block ends before the share is deleted: that may destroy the State, and its
            // mutex must not be held then.
            std::lock_guard lock(state.mutex);
            state.retrieved = retrieved;
            state.done = true;
            state.ended.notify_all();
        }
        delete share;
        return true;
    }
};

std::string ServerSettingsUrl(std::string_view settingsHost, std::string_view localeName,
                              RegionServerAddresses* regions) {
    std::string address(settingsHost);
    if (address.empty()) {
        if (!regions || localeName.size() < 3) return {};
        regions->ClearUsed();
        const AddressWord word = regions->Lookup(localeName.substr(2));
        regions->ClearUsed();
        if (word == 0) return {};
        address = "http://" + std::to_string(word & 0xFF) + "." + std::to_string(word >> 8 & 0xFF) + "." +
                  std::to_string(word >> 16 & 0xFF) + "." + std::to_string(word >> 24 & 0xFF);
    }
    if (address.size() > kMaxAddressLength) return {};
    return address + "/update/Downloader.ini";
}

std::filesystem::path ServerSettingsLocalPath() {
    char cache[4096];
    std::error_code error;
    if (System::GetUserFolder(System::UserFolder::Cache, cache)) {
        const std::filesystem::path folder = std::filesystem::path(cache) / "Quillmar Entertainment";
        std::filesystem::create_directories(folder, error);
        if (!error) return folder / "QuillmarDownloader.ini";
    }
    std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
    if (error) return {};
    std::string name = (temporary / "DOWXXXXXX").string();
    // mkostemp fills in the X's of `name` and creates the file, which reserves the name; only the
    // name is needed, so the descriptor is closed.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return {};
    ::close(fd);
    return name;
}

ServerSettingsFetch::ServerSettingsFetch() : state_(std::make_shared<State>()) {}

ServerSettingsFetch::~ServerSettingsFetch() { Stop(); }

bool ServerSettingsFetch::Start(const std::string& url, const std::filesystem::path& localFile) {
    if (started_ || url.empty() || localFile.empty()) return false;
    state_->localFile = localFile;
    // The transfer gets its own share on the heap. The sink's last call deletes it, or this method
    // does when the transfer cannot start.
    auto* share = new std::shared_ptr<State>(state_);
    if (!URL::OsUrlDownloadNonBlocking(url, &State::Sink, share, kTimeoutMilliseconds, &state_->cancel)) {
        delete share;
        return false;
    }
    started_ = true;
    return true;
}

bool ServerSettingsFetch::WaitFor(std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mutex);
    // The predicate covers an end that came before the wait as well as a spurious wake-up.
    return state_->ended.wait_for(lock, limit, [this] { return state_->done; });
}

bool ServerSettingsFetch::Retrieved() const {
    std::lock_guard lock(state_->mutex);
    return state_->retrieved;
}

void ServerSettingsFetch::Stop() {
    if (!started_) return;
    state_->cancel = true;
    // The transfer may still be running after this wait; its share keeps the State, and with it
    // the cancel flag, alive.
    WaitFor(kStopWait);
}

void FetchServerSettings(Config& config, const ServerSettingsOptions& options, ServerSettingsFetch& fetch,
                         ServerSettingsMap& settings) {
    const std::string url = ServerSettingsUrl(options.settingsHost, options.localeName, options.regions);
    if (fetch.Start(url, options.localFile)) {
        fetch.WaitFor(options.wait);
        if (fetch.Retrieved()) LogLine(options.log, "Retrieved server-side settings from '" + url + "'\n");
    }
    // Also reached when the download failed or is still running, so an earlier copy is applied.
    // Without a file, as after a 404 has removed it, `settings` stays as it was.
    std::error_code error;
    if (options.localFile.empty() || !std::filesystem::is_regular_file(options.localFile, error)) return;
    if (ReadServerSettingsFile(options.localFile, settings)) config.ApplyServerSettings(settings);
}

}  // namespace Quillmar::App
