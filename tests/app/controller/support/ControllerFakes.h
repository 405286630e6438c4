/*
 * Gives a test both ends of the app's surroundings: public fields and options decide what the
 * fakes answer, and the journal and a few recorded values tell what the app asked for. The fakes
 * hold one journal by reference, so calls on different objects fall into a single order, and the
 * journal must outlive them. The download manager also calls back into its host, so the app's own
 * choice of a save path runs inside AddTorrent.
 */
#pragma once
// Stand-ins for the window, the download manager, the description parser and
// the control links, all writing what they are asked to do into one journal.

#include "app/controller/ControlLinks.h"
#include "engine/api/DownloadManager.h"
#include "engine/api/TorrentDescription.h"
#include "ui/common/CommonUI.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WholeFile.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Quillmar::App::Testing {

using Quillmar::Testing::ReadWholeFile;
using Quillmar::Testing::TemporaryFolder;
using Quillmar::Testing::WriteWholeFile;

// The actions of every fake in the order they happened; safe from any thread.
class Journal {
public:
    void Add(std::string entry);
    std::vector<std::string> Entries() const;
    std::size_t Count(std::string_view entry) const;
    // Entries starting with prefix.
    std::vector<std::string> WithPrefix(std::string_view prefix) const;
    // Lets a test forget the entries of its set-up before the call it wants to judge.
    void Clear();

private:
    // Mutable because the const readers lock it too.
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

// Most calls end with their journal entry. The exceptions run a hook, queue an event or answer
// with a folder.
class FakeUI final : public Download::CommonUI {
public:
    explicit FakeUI(Journal& journal) : journal_(journal) {}

    void NotifyStatusReady() override;
    void ShowStatus(Download::DownloadStatus& status) override;
    void EndMainDialog() override { journal_.Add("EndMainDialog"); }
    void ShowError(std::string_view text) override { journal_.Add("ShowError:" + std::string(text)); }
    void SetFinishButtonStyle(int style) override { journal_.Add("FinishStyle:" + std::to_string(style)); }
    void PostControllerEvent(int type, int value) override;
    void CloseWindow() override { journal_.Add("CloseWindow"); }
    void SetTitle(bool background) override { journal_.Add(background ? "Title:background" : "Title:normal"); }
    void AddTrayIcon() override { journal_.Add("AddTrayIcon"); }
    void RemoveTrayIcon() override { journal_.Add("RemoveTrayIcon"); }
    void ShowMainWindow() override { journal_.Add("ShowMainWindow"); }
    void ShowRunningUntilClosed() override { journal_.Add("RunningUntilClosed"); }
    bool ChooseDestination(std::string& path) override;

    // Controller events posted and not yet taken, oldest first.
    bool TakeEvent(std::pair<int, int>& event);

    // Optional hooks, called outside the fake's lock.
    std::function<void()> onNotifyStatusReady;
    // Gets the caller's own record by reference, so a hook that needs values later has to copy
    // them.
    std::function<void(Download::DownloadStatus&)> onShowStatus;
    // The answer of ChooseDestination: the folder, or empty to cancel.
    std::string chosenFolder;

private:
    Journal& journal_;
    // Guards events_ alone. The hooks and chosenFolder are read without it, so set them before
    // another thread can call in.
    std::mutex mutex_;
    std::deque<std::pair<int, int>> events_;
};

// The getters return the public fields, which the parser fills and a test may read directly.
// SetCookie replaces the previous text.
class FakeDescription final : public Engine::TorrentDescription {
public:
    std::string Name() const override { return name; }
    std::vector<std::string> AnnounceUrls() const override { return announce; }
    std::string InfoHashHex() const override { return infoHash; }
    void SetCookie(std::string text) override { cookie = std::move(text); }

    std::string name;
    std::vector<std::string> announce;
    // A "hash=" line replaces this default, which equals the one in FakeManagerOptions.
    std::string infoHash = std::string(40, 'A');
    std::string cookie;
};

// Reads the fake description format: lines "name=...", "announce=..." (any
// number), "hash=..."; the text "invalid" does not parse.
std::shared_ptr<Engine::TorrentDescription> ParseFakeDescription(std::span<const char> bytes, std::string& error);

// The defaults describe a manager that accepts the torrent after asking its host for the
// destination.
struct FakeManagerOptions {
    bool addResult = true;
    bool askForSavePath = true;  // AddTorrent asks the host for the destination
    // Handed to ChooseSavePathFor as the description's value: 0 keeps the configured folder, and 1
    // asks the user unless an option, background mode or remembered folder decides otherwise.
    int descriptionChoosePath = 0;
    int downloadType = 1;
    int autoLaunch = -2;
    std::string launchTarget;
    std::string infoHash = std::string(40, 'A');
};

class FakeDownloadManager final : public Engine::IDownloadManager {
public:
    // The options are taken by value, so later changes to the caller's copy have no effect. The
    // host and the journal are only referenced and must outlive the manager.
    FakeDownloadManager(Engine::DownloadHost& host, Journal& journal, FakeManagerOptions options)
        : host_(host), journal_(journal), options_(std::move(options)) {}

    bool AddTorrent(std::shared_ptr<Engine::TorrentDescription> description, const std::string& priorityFile) override;
    void Start() override { journal_.Add("Start"); }
    // The argument is not written, so both values give the same entry.
    void Abort(bool) override { journal_.Add("Abort"); }
    void SetEnableP2P(bool enable) override { journal_.Add(enable ? "EnableP2P:1" : "EnableP2P:0"); }
    void RequestSettingsRebuild() override { journal_.Add("RebuildSettings"); }
    // Leaves pausedSessions alone: HasPausedSessions answers for sessions paused by name only.
    void PauseTorrentSession() override { journal_.Add("Pause"); }
    void Resume() override { journal_.Add("Resume"); }
    std::string GetDisplayName() const override { return "Display"; }
    // Comes from the options, not from the added description, so a "hash=" line does not change
    // it.
    std::string GetInfoHashHex() const override { return options_.infoHash; }
    int GetDownloadType() const override { return options_.downloadType; }
    int GetAutoLaunch() const override { return options_.autoLaunch; }
    std::string GetLaunchTarget() const override { return options_.launchTarget; }
    // Writes no entry, so calls to it do not disturb tests that compare the whole journal.
    void AddAcceptedTags(const std::vector<std::string>&) override {}
    bool HasPausedSessions() const override { return !pausedSessions.empty(); }
    void PauseSession(const std::string& name) override {
        journal_.Add("PauseSession:" + name);
        // Pausing one name twice writes two entries but keeps one name, so a single resume clears
        // it.
        pausedSessions.insert(name);
    }
    void ResumeSession(const std::string& name) override {
        journal_.Add("ResumeSession:" + name);
        pausedSessions.erase(name);
    }

    // Null until AddTorrent is called. Sharing ownership keeps the description readable
    // afterwards, for instance to check its cookie.
    std::shared_ptr<Engine::TorrentDescription> added;
    // Filled by the host during AddTorrent; it stays empty when askForSavePath is false.
    std::string savePath;
    std::set<std::string> pausedSessions;

private:
    Engine::DownloadHost& host_;
    Journal& journal_;
    FakeManagerOptions options_;
};

class FakeLauncher final : public LauncherLink {
public:
    // The connection state is fixed here for the life of the link. Sends are journaled even when
    // it is false, so a message sent over a disconnected link shows up in a test.
    explicit FakeLauncher(Journal& journal, bool connected = true) : journal_(journal), connected_(connected) {}
    bool IsConnected() const override { return connected_; }
    void SendError(std::string_view text, int severity) override;
    void SendClose() override { journal_.Add("LauncherClose"); }
    void SendProgress(std::int64_t done, std::int64_t total, std::int32_t rate) override;

private:
    Journal& journal_;
    bool connected_;
};

class FakeAgent final : public AgentLink {
public:
    explicit FakeAgent(Journal& journal) : journal_(journal) {}
    void PostErrorStatus(std::string_view text, int severity) override;
    // Records only that progress was reported; the values in the status are not written.
    void ReportProgress(const Download::DownloadStatus&) override { journal_.Add("AgentProgress"); }

private:
    Journal& journal_;
};

class FakeGame final : public GameEnvironment {
public:
    explicit FakeGame(Journal& journal) : journal_(journal) {}
    // Leaves no entry, which is why a blocked background start can expect a journal with nothing
    // but its error event.
    bool IsOtherInstanceBlocking() override { return blocking; }
    void ProbeGameEnvironment() override { journal_.Add("ProbeGame"); }
    std::int32_t GameId() const override { return 0; }
    // Returns at once instead of waiting, so a test sees the request without being held up.
    void WaitForGameThenNotify() override { journal_.Add("WaitForGame"); }
    bool StartMonitorUpdaterThread(const std::string& target) override;

    // Read at each call, so a test can change it after the app has been made.
    bool blocking = false;
    // The answer of StartMonitorUpdaterThread. The attempt is journaled with its target even when
    // this is false.
    bool monitorStarts = true;

private:
    Journal& journal_;
};

}  // namespace Quillmar::App::Testing
