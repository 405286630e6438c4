/*
 * Reports errors to a controller wired to fake windows and links, then compares the journal those
 * fakes share with an exact list of actions. Each table row goes through Prepare, which sets the
 * configuration, links and download mode before a single error code is reported. The later tests
 * report several errors to one controller, or take its window away, to show what happens once,
 * what is repeated and what is still logged.
 */
#include "tests/app/controller/support/ControllerFixture.h"

#include "app/description/TrackerCheck.h"

namespace Quillmar::App::Testing {
namespace {

// Disconnected still installs a link, but one whose IsConnected answers false. With None,
// SetLauncherLink is not called at all.
enum class Launcher { None, Connected, Disconnected };

struct RoutingCase {
    const char* label;
    bool hidden;
    Launcher launcher;
    bool agentMode;
    bool agentLink;
    bool launcherBackgroundRun;
    // Passed to SetDownloadMode. With 1, errors 1 and 7 become OnlineStoreAuthFailure while 4
    // keeps its own text; with 0, error 7 keeps its own text too.
    std::int32_t mode;
    int error;
    // Compared with the whole journal, so order counts and one extra entry fails the row.
    std::vector<std::string> actions;
};

class ReportErrorTest : public ControllerTest, public testing::WithParamInterface<RoutingCase> {
public:
    void Prepare(const RoutingCase& c) {
        config_.hiddenProcessing = c.hidden ? 1 : 0;
        config_.agentmode = c.agentMode;
        config_.agentshowui = true;
        config_.background = c.launcherBackgroundRun;
        config_.launchedfromlauncher = c.launcherBackgroundRun;
        MakeApp({}, [&](ApplicationSetup& setup) {
            // Only rows with agentLink replace the fixture's factory. AgentModeWithoutAgent leaves
            // it alone and expects CloseWindow with no error text.
            if (c.agentLink)
                setup.startAgentCommunicator = [this](int, int) { return std::make_shared<FakeAgent>(journal_); };
        });
        if (c.launcher != Launcher::None)
            app_->SetLauncherLink(std::make_shared<FakeLauncher>(journal_, c.launcher == Launcher::Connected));
        app_->StartAgentLink();
        app_->SetDownloadMode(c.mode);
    }
};

// The rows pin down an order of receivers: a connected launcher in hidden processing comes first,
// then the agent, then the window. LauncherBeforeAgent offers both links and expects LauncherError
// alone. CloseWindow ends every row, even the silent ones.
const RoutingCase kRoutingCases[] = {
    {"Window", false, Launcher::None, false, false, false, 0, 4, {"ShowError:{Error 4}", "CloseWindow"}},
    {"LauncherInHiddenProcessing",
     true,
     Launcher::Connected,
     false,
     false,
     false,
     0,
     4,
     {"LauncherError:{Error 4}|1", "CloseWindow"}},
    {"HiddenProcessingWithoutConnection",
     true,
     Launcher::Disconnected,
     false,
     false,
     false,
     0,
     4,
     {"ShowError:{Error 4}", "CloseWindow"}},
    {"LauncherOutsideHiddenProcessing",
     false,
     Launcher::Connected,
     false,
     false,
     false,
     0,
     4,
     {"ShowError:{Error 4}", "CloseWindow"}},
    {"Agent", false, Launcher::None, true, true, false, 0, 4, {"AgentError:{Error 4}|1", "CloseWindow"}},
    {"AgentModeWithoutAgent", false, Launcher::None, true, false, false, 0, 4, {"CloseWindow"}},
    {"LauncherBeforeAgent",
     true,
     Launcher::Connected,
     true,
     true,
     false,
     0,
     4,
     {"LauncherError:{Error 4}|1", "CloseWindow"}},
    {"LauncherBackgroundRunIsSilent", false, Launcher::None, false, false, true, 0, 4, {"CloseWindow"}},
    {"CancelledChoiceIsSilent", false, Launcher::None, false, false, false, 0, 9, {"CloseWindow"}},
    {"CookieModeAuthFailureSeven",
     false,
     Launcher::None,
     false,
     false,
     false,
     1,
     7,
     {"ShowError:{OnlineStoreAuthFailure}", "CloseWindow"}},
    {"CookieModeAuthFailureOne",
     false,
     Launcher::None,
     false,
     false,
     false,
     1,
     1,
     {"ShowError:{OnlineStoreAuthFailure}", "CloseWindow"}},
    {"CookieModeOtherError", false, Launcher::None, false, false, false, 1, 4, {"ShowError:{Error 4}", "CloseWindow"}},
    {"SevenOutsideCookieMode",
     false,
     Launcher::None,
     false,
     false,
     false,
     0,
     7,
     {"ShowError:{Error 7}", "CloseWindow"}},
};

TEST_P(ReportErrorTest, Routing) {
    const RoutingCase& c = GetParam();
    Prepare(c);
    // Drops whatever the set-up wrote, so that the comparison covers ReportError alone.
    journal_.Clear();
    app_->ReportError(c.error);
    EXPECT_EQ(journal_.Entries(), c.actions);
    // The lookups used here give texts in braces, such as {Error 4}, so the prefix picks out error
    // texts from other log lines. Silent rows must log theirs too.
    EXPECT_EQ(logs_.WithPrefix("{").size(), 1u) << "the text is always logged";
}

INSTANTIATE_TEST_SUITE_P(Routes, ReportErrorTest, testing::ValuesIn(kRoutingCases),
                         [](const auto& info) { return std::string(info.param.label); });

class ReportErrorOnceTest : public ControllerTest {};

TEST_F(ReportErrorOnceTest, OnlyTheFirstErrorIsShownAndEveryOneIsLogged) {
    MakeApp();
    app_->ReportError(4);
    app_->ReportError(2);
    // The second report shows nothing but still closes the window, hence two CloseWindow entries.
    EXPECT_EQ(journal_.Entries(), (std::vector<std::string>{"ShowError:{Error 4}", "CloseWindow", "CloseWindow"}));
    EXPECT_EQ(logs_.Entries(), (std::vector<std::string>{"{Error 4}\n", "{Error 2}\n"}));
}

TEST_F(ReportErrorOnceTest, OnlyTheFirstErrorReachesTheLauncher) {
    config_.hiddenProcessing = 1;
    MakeApp();
    app_->SetLauncherLink(std::make_shared<FakeLauncher>(journal_));
    app_->ReportError(10);
    app_->ReportError(4);
    EXPECT_EQ(journal_.WithPrefix("LauncherError:"), std::vector<std::string>{"LauncherError:{Error 10}|1"});
}

TEST_F(ReportErrorOnceTest, TextsComeFromTheLookups) {
    MakeApp({}, [](ApplicationSetup& setup) {
        // The replaced lookups reveal which one was asked: error 2 goes to errorText by number,
        // while error 7 in cookie mode goes to localizedText by key.
        setup.errorText = [](int error) { return "error text " + std::to_string(error); };
        setup.localizedText = [](std::string_view key) { return "localized " + std::string(key); };
    });
    app_->ReportError(2);
    app_->SetDownloadMode(kCookieAuthorisedMode);
    app_->ReportError(7);
    EXPECT_EQ(logs_.Entries(), (std::vector<std::string>{"error text 2\n", "localized OnlineStoreAuthFailure\n"}));
}

TEST_F(ReportErrorOnceTest, WithoutInterfaceErrorsAreOnlyLogged) {
    MakeApp();
    app_->SetUserInterface(nullptr);
    app_->ReportError(4);
    // Without a window even CloseWindow is missing, unlike in the silent routes.
    EXPECT_TRUE(journal_.Entries().empty());
    EXPECT_TRUE(Logged("{Error 4}"));
}

}  // namespace
}  // namespace Quillmar::App::Testing
