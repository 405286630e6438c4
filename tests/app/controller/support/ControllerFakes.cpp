/*
 * Turns calls on the fakes into journal lines and answers them from fields the test has set. The
 * lines have fixed forms that tests compare literally, so a changed separator breaks expectations
 * elsewhere. The fake window also queues posted events until a test takes them. Descriptions made
 * by the small parser here travel through the app to AddTorrent, which keeps them for inspection.
 */
#include "tests/app/controller/support/ControllerFakes.h"

#include <algorithm>

namespace Quillmar::App::Testing {

void Journal::Add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
}

// Returns a copy made under the lock, so the caller can read it while other threads go on adding.
std::vector<std::string> Journal::Entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

// Counts whole entries only: "Start" does not match "StartX".
std::size_t Journal::Count(std::string_view entry) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count(entries_.begin(), entries_.end(), entry));
}

std::vector<std::string> Journal::WithPrefix(std::string_view prefix) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> found;
    for (const std::string& entry : entries_)
        if (entry.starts_with(prefix)) found.push_back(entry);
    return found;
}

void Journal::Clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

void FakeUI::NotifyStatusReady() {
    journal_.Add("NotifyStatusReady");
    // Called with no lock held, so the hook may cause another notification without blocking
    // itself.
    if (onNotifyStatusReady) onNotifyStatusReady();
}

void FakeUI::ShowStatus(Download::DownloadStatus& status) {
    journal_.Add("ShowStatus");
    if (onShowStatus) onShowStatus(status);
}

void FakeUI::PostControllerEvent(int type, int value) {
    journal_.Add("Event:" + std::to_string(type) + "," + std::to_string(value));
    // The journal has released its own lock by now, so the two are never held together. The entry
    // stays in the journal after the event is taken.
    std::lock_guard lock(mutex_);
    events_.emplace_back(type, value);
}

bool FakeUI::ChooseDestination(std::string& path) {
    // Written before path is replaced, so the entry shows the folder that was proposed. On a
    // cancel, path keeps it.
    journal_.Add("ChooseDestination:" + path);
    if (chosenFolder.empty()) return false;
    path = chosenFolder;
    return true;
}

bool FakeUI::TakeEvent(std::pair<int, int>& event) {
    std::lock_guard lock(mutex_);
    if (events_.empty()) return false;
    event = events_.front();
    events_.pop_front();
    return true;
}

std::shared_ptr<Engine::TorrentDescription> ParseFakeDescription(std::span<const char> bytes, std::string& error) {
    const std::string text(bytes.begin(), bytes.end());
    // The error text is set only here. Empty input does parse, into a description with no name and
    // the default hash.
    if (text.starts_with("invalid")) {
        error = "not a description";
        return nullptr;
    }
    auto description = std::make_shared<FakeDescription>();
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without a line break ends with the text; start then passes the end and the
        // loop stops.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        // Splits at the first equals sign, so "name=a=b" gives the name "a=b". A repeated name
        // replaces the earlier one, while announce lines add up.
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
        if (key == "name") description->name = value;
        if (key == "announce") description->announce.push_back(value);
        if (key == "hash") description->infoHash = value;
    }
    return description;
}

bool FakeDownloadManager::AddTorrent(std::shared_ptr<Engine::TorrentDescription> description,
                                     const std::string& priorityFile) {
    journal_.Add("AddTorrent:" + description->Name() + "|" + priorityFile);
    // Kept before anything can fail, so a test can inspect the description even when false is
    // returned.
    added = description;
    // A cancelled choice returns false whatever addResult says.
    if (options_.askForSavePath &&
        !host_.ChooseSavePathFor(savePath, options_.descriptionChoosePath, description->InfoHashHex()))
        return false;
    return options_.addResult;
}

void FakeLauncher::SendError(std::string_view text, int severity) {
    journal_.Add("LauncherError:" + std::string(text) + "|" + std::to_string(severity));
}

void FakeLauncher::SendProgress(std::int64_t done, std::int64_t total, std::int32_t rate) {
    journal_.Add("LauncherProgress:" + std::to_string(done) + "/" + std::to_string(total) + "@" + std::to_string(rate));
}

void FakeAgent::PostErrorStatus(std::string_view text, int severity) {
    journal_.Add("AgentError:" + std::string(text) + "|" + std::to_string(severity));
}

bool FakeGame::StartMonitorUpdaterThread(const std::string& target) {
    journal_.Add("Monitor:" + target);
    return monitorStarts;
}

}  // namespace Quillmar::App::Testing
