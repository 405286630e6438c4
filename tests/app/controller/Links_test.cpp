/*
 * Checks the controller's connections to the outside: the launcher, the agent, the user interface,
 * and the free functions that work through the single application instance. Fakes write each call
 * they receive into the shared journal, and the tests compare it with what should have arrived.
 * Several tests also remove a connection, or use one that is not connected, to show that the calls
 * then do nothing or ask for the run to be closed.
 */
#include "tests/app/controller/support/ControllerFixture.h"

#include "app/controller/AppInstance.h"
#include "app/description/TrackerCheck.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace Quillmar::App::Testing {
namespace {

class LinksTest : public ControllerTest {};

// A launcher link that is not connected is the launcher's close request at
// the first progress report: a hidden run nobody hears of must not go on.
TEST_F(LinksTest, ProgressGoesToAConnectedLauncherAndAnUnconnectedOneClosesTheRun) {
    MakeApp({}, [this](ApplicationSetup& setup) {
        setup.requestAppClose = [this] {
            journal_.Add("AppClose");
            return true;
        };
    });
    app_->ForwardStatusToLauncher(5, 10, 3);
    EXPECT_TRUE(journal_.Entries().empty()) << "no launcher link: nothing to report to";

    // The second argument makes the link an unconnected one. Two reports and a close request then
    // leave a single "AppClose": the link itself receives nothing, and the request is not
    // repeated.
    app_->SetLauncherLink(std::make_shared<FakeLauncher>(journal_, false));
    app_->ForwardStatusToLauncher(5, 10, 3);
    app_->ForwardStatusToLauncher(6, 10, 3);
    app_->SendCloseToLauncher();
    EXPECT_EQ(journal_.Entries(), (std::vector<std::string>{"AppClose"})) << "asked once";

    // A new link replaces the old one. The journal is not cleared here, so the earlier "AppClose"
    // stays in front, and the numbers 5, 10 and 3 appear as "5/10@3".
    app_->SetLauncherLink(std::make_shared<FakeLauncher>(journal_, true));
    app_->ForwardStatusToLauncher(5, 10, 3);
    app_->SendCloseToLauncher();
    EXPECT_EQ(journal_.Entries(), (std::vector<std::string>{"AppClose", "LauncherProgress:5/10@3", "LauncherClose"}));
}

TEST_F(LinksTest, AgentLinkInAgentModeOnly) {
    struct Case {
        bool agentMode;
        bool showUI;
        // False makes the start function return null, as when the communicator cannot be started.
        bool communicatorStarts;
        bool linked;
        bool quietStart;
        bool progressReported;
    };
    // Quiet start depends on agent mode without a visible interface, not on success: the last row
    // is quiet although no link came about. Outside agent mode the communicator is not even tried.
    const Case cases[] = {
        {false, false, true, false, false, false},
        {true, false, true, true, true, true},
        {true, true, true, true, false, true},
        {true, false, false, false, true, false},
    };
    for (const Case& c : cases) {
        config_.agentmode = c.agentMode;
        config_.agentshowui = c.showUI;
        config_.agentport = 4711;
        config_.agenttaskid = 42;
        bool quiet = false;
        std::vector<std::pair<int, int>> starts;
        MakeApp({}, [&](ApplicationSetup& setup) {
            setup.setQuietStart = [&] { quiet = true; };
            setup.startAgentCommunicator = [&](int port, int task) -> std::shared_ptr<AgentLink> {
                starts.emplace_back(port, task);
                return c.communicatorStarts ? std::make_shared<FakeAgent>(journal_) : nullptr;
            };
        });
        journal_.Clear();
        EXPECT_EQ(app_->StartAgentLink(), c.linked);
        EXPECT_EQ(quiet, c.quietStart);
        EXPECT_EQ(starts.size(), c.agentMode ? 1u : 0u);
        if (!starts.empty()) {
            EXPECT_EQ(starts.front(), std::make_pair(4711, 42));
        }
        // Called in every round, also where no link exists; there it must simply leave no entry.
        app_->ReportAgentProgress(Download::DownloadStatus());
        EXPECT_EQ(journal_.Count("AgentProgress"), c.progressReported ? 1u : 0u);
    }
}

// The configuration asks the controller which throttle profile applies.
TEST_F(LinksTest, BackgroundProfileWhileTheUserIsActiveAndFullSpeedIsOff) {
    struct Case {
        bool background;
        bool idle;
        bool fullSpeed;
        bool backgroundProfile;
    };
    // Only the first row gets the background profile: a background run, a user who is active, and
    // full speed not requested. Each other row changes one of the three.
    const Case cases[] = {
        {true, false, false, true},
        {true, true, false, false},
        {true, false, true, false},
        {false, false, false, false},
    };
    const RateProfile& backgroundProfile = config_.Profile(RateProfileIndex::BackgroundDownloader);
    for (const Case& c : cases) {
        config_.background = c.background;
        MakeApp();
        app_->SetUserIdle(c.idle);
        app_->SetFullSpeedBackground(c.fullSpeed);
        EXPECT_EQ(app_->UseBackgroundProfile(), c.backgroundProfile);
        // Compared by address, so the configuration must return the very profile object and not
        // one with equal values.
        EXPECT_EQ(&config_.ActiveRateProfile() == &backgroundProfile, c.backgroundProfile);
        // Depends on the background setting alone: an idle user changes the profile in the second
        // row but not this answer.
        EXPECT_EQ(config_.UseFullFileCheck(), !c.background);
    }
}

TEST_F(LinksTest, InterfaceCallsNeedARegisteredInterface) {
    struct Case {
        // A plain function pointer is enough because the lambdas in the table capture nothing; the
        // application is passed in.
        void (*call)(Application&);
        std::vector<std::string> actions;
    };
    // ReportStartError arrives as event 3 with the error as its value. ApplyUIBackgroundState sets
    // the same title as ShowBackgroundState and adds the tray icon after it.
    const Case cases[] = {
        {[](Application& a) { a.NotifyUI(2, 5); }, {"Event:2,5"}},
        {[](Application& a) { a.ReportStartError(7); }, {"Event:3,7"}},
        {[](Application& a) { a.UIFinish(); }, {"CloseWindow"}},
        {[](Application& a) { a.UIShowWindow(); }, {"ShowMainWindow"}},
        {[](Application& a) { a.UIRemoveTrayIcon(); }, {"RemoveTrayIcon"}},
        {[](Application& a) { a.ShowBackgroundState(); }, {"Title:normal"}},
        {[](Application& a) { a.ApplyUIBackgroundState(); }, {"Title:normal", "AddTrayIcon"}},
    };
    MakeApp();
    for (const bool registered : {true, false}) {
        // The same application is used in both rounds, so the second also shows that a registered
        // interface can be taken away again.
        app_->SetUserInterface(registered ? &ui_ : nullptr);
        for (const Case& c : cases) {
            journal_.Clear();
            c.call(*app_);
            EXPECT_EQ(journal_.Entries(), registered ? c.actions : std::vector<std::string>{});
        }
    }
    std::string path = "/proposed";
    EXPECT_FALSE(app_->ChooseDestination(path)) << "no interface counts as a cancelled choice";
}

TEST_F(LinksTest, FreeFunctionsReachTheOneApplication) {
    // Before Create there is no application, and the free functions must cope with that: queries
    // answer null or false, and no thread is started.
    EXPECT_EQ(AppInstance::Get(), nullptr);
    EXPECT_FALSE(IsAppRunning());
    EXPECT_FALSE(StartApplicationThread([] { return 0; }, "none"));
    EXPECT_EQ(AppInstance::GetDownloadManager(), nullptr);
    NotifyUI(3, 1);  // nothing to reach: nothing happens

    Application& application = AppInstance::Create(BaseSetup({}));
    EXPECT_EQ(AppInstance::Get(), &application);
    EXPECT_EQ(AppInstance::GetDownloadManager(), manager_);
    AppInstance::SetUserInterface(&ui_);
    NotifyUI(3, 1);
    SetDownloadMode(kCookieAuthorisedMode);
    EXPECT_EQ(application.GetDownloadMode(), kCookieAuthorisedMode);
    EXPECT_EQ(GetDownloadTitleText(), "Display");
    EXPECT_TRUE(IsAppRunning());
    // Written by the worker and read by this test at the same time, hence atomic.
    std::atomic<bool> ran{false};
    EXPECT_TRUE(StartApplicationThread([&] { return ran = true, 0; }, "worker"));
    // A thread that begins only after the group stopped skips its body, so
    // let it run before stopping.
    for (int tries = 0; tries < 5000 && !ran; ++tries) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Stopping the group is what makes IsAppRunning turn false; the application itself still
    // exists until Destroy.
    application.ThreadGroup().StopAll(true);
    EXPECT_TRUE(ran);
    EXPECT_FALSE(IsAppRunning());
    // The interface is taken away before the application goes, so nothing done while it is
    // destroyed can reach it.
    AppInstance::SetUserInterface(nullptr);
    AppInstance::Destroy();

    EXPECT_EQ(AppInstance::Get(), nullptr);
    // Only the second NotifyUI was recorded. The first came before there was an application and
    // was dropped, not kept for later.
    EXPECT_EQ(journal_.Entries(), std::vector<std::string>{"Event:3,1"});
}

}  // namespace
}  // namespace Quillmar::App::Testing
