#include "tests/app/controller/support/ControllerFixture.h"

#include "app/description/TrackerCheck.h"
#include "app/registry/InstallPathEntry.h"

#include <chrono>
#include <thread>

namespace Quillmar::App::Testing {
namespace {

constexpr const char* kTarget = "Setup.sh";

class DownloadFinishedTest : public ControllerTest {
public:
    // The target has to exist on disk, since a missing file is not started. The pass-through text
    // has two lines, so a launch entry also shows that the line break arrives unchanged.
    DownloadFinishedTest() {
        WriteWholeFile(destination_ / kTarget, "#!/bin/sh\n");
        config_.passThroughText = "--one\n--two";
    }

    // The first argument is the autolaunch value that comes with the description. Tests that pass
    // -2 leave the decision to config_.autolaunch, because -2 counts as not given.
    FakeManagerOptions Finishing(int descriptionAutoLaunch, std::string target = kTarget) {
        FakeManagerOptions options;
        options.autoLaunch = descriptionAutoLaunch;
        options.launchTarget = std::move(target);
        return options;
    }

    // Builds the exact journal entry of a launch: the full program path, a bar, then the
    // pass-through text still in one piece.
    std::string LaunchOf(const std::filesystem::path& program) const {
        return "Launch:" + program.string() + "|--one\n--two";
    }

    // The journal is cleared first, so entries from MakeApp or from an earlier round of a loop
    // cannot mix with those of this finish. Later queries on journal_ see this run only.
    std::vector<std::string> Finish() {
        journal_.Clear();
        app_->OnDownloadFinished();
        return journal_.Entries();
    }
};

struct AutoLaunchCase {
    const char* label;
    // Any value but -2 wins over the description's: -1 with a description value of 2 stays open,
    // while -2 with the same 2 launches and closes the window.
    int option;  // "autolaunch" as given
    int descriptionValue;
    bool launcher;
    // Whether the fake game's monitor manages to start. It matters only in the rows with a
    // launcher, where a failed start closes the window at once.
    bool monitorStarts;
    // Sets both the background and the launched-from-launcher option, as the run needs the two
    // together.
    bool launcherBackgroundRun;
    std::vector<std::string> actions;  // "L" stands for pause, launch, resume
};

class AutoLaunchTest : public DownloadFinishedTest, public testing::WithParamInterface<AutoLaunchCase> {};

// Each row lists the complete journal, so an extra or misplaced action fails too. Option 1 shows
// the branching: without a launcher the window closes after the launch; with one, the launcher is
// closed and the program monitored, and the window closes only if monitoring cannot start. Option
// 3 stays open without launching although the description says 2. In the last row the first
// CloseWindow comes from the launcher's background run and the second from option 4.
const AutoLaunchCase kAutoLaunchCases[] = {
    {"LaunchAndStay", 0, -2, false, true, false, {"FinishStyle:1", "L", "RunningUntilClosed"}},
    {"LaunchWithoutLauncherFinishes", 1, -2, false, true, false, {"FinishStyle:1", "L", "CloseWindow"}},
    {"LaunchClosesTheLauncherAndMonitors",
     1,
     -2,
     true,
     true,
     false,
     {"FinishStyle:1", "L", "LauncherClose", "Monitor:Setup.sh"}},
    {"MonitorThatCannotStartFinishesAtOnce",
     1,
     -2,
     true,
     false,
     false,
     {"FinishStyle:1", "L", "LauncherClose", "Monitor:Setup.sh", "CloseWindow"}},
    {"LaunchAndFinish", 2, -2, false, true, false, {"FinishStyle:1", "L", "CloseWindow"}},
    {"ThreeStays", 3, 2, false, true, false, {"FinishStyle:1", "RunningUntilClosed"}},
    {"FinishOnly", 4, -2, false, true, false, {"FinishStyle:1", "CloseWindow"}},
    {"OtherValueStays", -1, 2, false, true, false, {"FinishStyle:1", "RunningUntilClosed"}},
    {"DescriptionValueWhenNotGiven", -2, 2, false, true, false, {"FinishStyle:1", "L", "CloseWindow"}},
    {"NeitherGivenStays", -2, -2, false, true, false, {"FinishStyle:1", "RunningUntilClosed"}},
    {"LauncherBackgroundRunClosesFirst", 4, -2, false, true, true, {"CloseWindow", "FinishStyle:1", "CloseWindow"}},
};

TEST_P(AutoLaunchTest, ActionsInOrder) {
    const AutoLaunchCase& c = GetParam();
    config_.autolaunch = c.option;
    config_.background = c.launcherBackgroundRun;
    config_.launchedfromlauncher = c.launcherBackgroundRun;
    game_->monitorStarts = c.monitorStarts;
    MakeApp(Finishing(c.descriptionValue));
    // The link is handed to a finished application, so this has to follow MakeApp and come before
    // Finish.
    if (c.launcher) app_->SetLauncherLink(std::make_shared<FakeLauncher>(journal_));

    std::vector<std::string> expected;
    for (const std::string& action : c.actions) {
        if (action != "L") {
            expected.push_back(action);
            continue;
        }
        // One "L" becomes three entries, which fixes the order: the download is paused before the
        // program starts and resumed after it.
        expected.insert(expected.end(), {"Pause", LaunchOf(destination_ / kTarget), "Resume"});
    }
    EXPECT_EQ(Finish(), expected);
    EXPECT_TRUE(Logged("Downloader has finished downloading.\n"));
}

// The label becomes part of the test's name, so labels must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(AutoLaunch, AutoLaunchTest, testing::ValuesIn(kAutoLaunchCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(DownloadFinishedTest, LaunchTargetComesFromTheDescription) {
    // This value must lose: finishing overwrites it with the description's target, and the launch
    // entry then shows the description's file.
    config_.launchtarget = "given-on-the-command-line.sh";
    config_.autolaunch = 0;
    MakeApp(Finishing(-2));
    Finish();
    EXPECT_EQ(config_.launchtarget, kTarget);
    EXPECT_EQ(journal_.Count(LaunchOf(destination_ / kTarget)), 1u);
}

TEST_F(DownloadFinishedTest, OnlyFilesInsideTheDestinationAreStarted) {
    const std::filesystem::path outside = folder_ / "outside.sh";
    WriteWholeFile(outside, "#!/bin/sh\n");
    std::filesystem::create_directories(destination_ / "tools");
    WriteWholeFile(destination_ / "tools" / "run.sh", "#!/bin/sh\n");
    // By its name the link lies inside the destination, but it leads out of it. It is refused, so
    // the check has to look at where a path really ends.
    std::filesystem::create_symlink(outside, destination_ / "link.sh");

    struct Case {
        std::string target;
        std::filesystem::path launched;  // empty: nothing is started
        // Some targets start nothing and leave no refusal in the log either, for example a file
        // that does not exist. They have an empty launched path and null here.
        const char* refusal;             // the log line's reason, or null
    };
    // What counts is where the path ends, not how it is written. An absolute path inside the
    // destination is accepted, and "tools/../Setup.sh" launches Setup.sh by its plain path, while
    // "../outside.sh" is refused. A folder inside the destination gets a reason of its own.
    const Case cases[] = {
        {"tools/run.sh", destination_ / "tools" / "run.sh", nullptr},
        {(destination_ / kTarget).string(), destination_ / kTarget, nullptr},
        {"tools/../Setup.sh", destination_ / kTarget, nullptr},
        {"../outside.sh", {}, "outside the destination folder"},
        {outside.string(), {}, "outside the destination folder"},
        {"link.sh", {}, "outside the destination folder"},
        {"tools", {}, "not a file"},
        {"nothing-here.sh", {}, nullptr},
        {"", {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        config_.autolaunch = 0;
        // Without this, a refusal logged for an earlier target would still be found and would fail
        // the rounds that expect none.
        logs_.Clear();
        // The target travels in the manager's options, so each round needs a new application.
        MakeApp(Finishing(-2, c.target));
        Finish();
        const auto launches = journal_.WithPrefix("Launch:");
        if (c.launched.empty()) {
            EXPECT_TRUE(launches.empty());
        } else {
            EXPECT_EQ(launches, std::vector<std::string>{LaunchOf(c.launched)});
        }
        if (c.refusal) {
            EXPECT_TRUE(Logged("The launch target \"" + c.target + "\" is not started: "));
            EXPECT_TRUE(Logged(c.refusal));
        } else {
            EXPECT_FALSE(Logged("is not started"));
        }
    }
}

TEST_F(DownloadFinishedTest, RelativeTargetsLieInTheFolderTheDownloadWentTo) {
    // A cookie-authorised download goes to its remembered folder, which is
    // not the configured save directory.
    const std::string key(40, 'A');
    const std::filesystem::path remembered = folder_ / "remembered";
    std::filesystem::create_directories(remembered);
    // The destination folder holds a file of the same name, so only the full path in the launch
    // entry tells which folder was used.
    WriteWholeFile(remembered / kTarget, "#!/bin/sh\n");
    // Asserted rather than expected: without the remembered path in the store, the rest would
    // prove nothing about it.
    ASSERT_TRUE(InstallPathEntry("Downloader\\" + key, Platform::SettingsStore(folder_ / "registry.ini"))
                    .WritePath(remembered.string()));
    config_.choosepath = 1;
    config_.autolaunch = 0;
    MakeApp(Finishing(-2));
    // Mode and description have to be in place before StartDownload, which picks the save path
    // that the launch later builds on.
    app_->SetDownloadMode(kCookieAuthorisedMode);
    UseDescription("name=Game\n");
    ASSERT_EQ(app_->StartDownload(), 0);
    EXPECT_EQ(manager_->savePath, remembered.string());
    Finish();
    EXPECT_EQ(journal_.WithPrefix("Launch:"), std::vector<std::string>{LaunchOf(remembered / kTarget)});
}

TEST_F(DownloadFinishedTest, NothingStartsBeforeTheDownloadHasFinished) {
    MakeApp(Finishing(0));
    config_.launchtarget = kTarget;
    // Called directly, without the finish event. The target exists and lies in the destination, so
    // the unfinished download is the only thing left to stop it.
    app_->RunLaunchTarget();
    EXPECT_TRUE(journal_.WithPrefix("Launch:").empty());
    EXPECT_TRUE(Logged("the download has not finished"));
}

TEST_F(DownloadFinishedTest, HiddenProcessingLaunchesOnlyWithTheLauncherConnected) {
    config_.hiddenProcessing = 1;
    for (const bool connected : {false, true}) {
        config_.autolaunch = 0;
        MakeApp(Finishing(-2));
        // Both rounds have a launcher link; only its connected state differs. Having a link is
        // therefore not enough for a launch in a hidden run.
        app_->SetLauncherLink(std::make_shared<FakeLauncher>(journal_, connected));
        Finish();
        EXPECT_EQ(journal_.WithPrefix("Launch:").size(), connected ? 1u : 0u) << connected;
    }
}

TEST_F(DownloadFinishedTest, CookieModeForgetsTheRememberedDestination) {
    const Platform::SettingsStore store(folder_ / "registry.ini");
    const InstallPathEntry entry("Downloader\\" + std::string(40, 'A'), store);
    // The entry must exist beforehand, or the failing read at the end would pass without anything
    // having been removed.
    ASSERT_TRUE(entry.WritePath(destination_.string()));
    MakeApp(Finishing(-2));
    app_->SetDownloadMode(kCookieAuthorisedMode);
    Finish();
    std::string folder;
    EXPECT_FALSE(entry.ReadPath(folder));
}

// The program really starts, with one argument per pass-through line and no
// shell between: the text of an argument is never run.
TEST_F(DownloadFinishedTest, LaunchTargetGetsThePassThroughLinesAsArguments) {
    const std::filesystem::path script = destination_ / "record-arguments.sh";
    // The record appears whole, by a rename, once every argument is in it.
    WriteWholeFile(script, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$0.part\"\n"
                           "mv \"$0.part\" \"$0.out\"\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    // Four lines give three arguments: the empty line is dropped, the space inside "a b" does not
    // split it, and the trailing space of the last line is kept.
    config_.passThroughText = "a b\n\n$(touch injected)\n--hiddenPort=9112 ";
    config_.autolaunch = 0;
    // With no launch function set, the application starts the program itself instead of leaving a
    // journal entry.
    MakeApp(Finishing(-2, "record-arguments.sh"), [](ApplicationSetup& setup) { setup.launchProgram = nullptr; });
    Finish();

    const std::filesystem::path output = script.string() + ".out";
    // The script runs as a process of its own, so Finish may return before it is done. The wait
    // ends after about ten seconds (1000 times 10 ms), and a record still missing then fails the
    // comparison below.
    for (int i = 0; i < 1000 && !std::filesystem::exists(output); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ReadWholeFile(output), "[a b]\n[$(touch injected)]\n[--hiddenPort=9112 ]\n");
    // Had a shell run the text, the file would appear in the script's working folder. Both
    // candidates are checked: the destination and the folder the test runs in.
    EXPECT_FALSE(std::filesystem::exists(destination_ / "injected"));
    EXPECT_FALSE(std::filesystem::exists("injected"));
}

TEST_F(DownloadFinishedTest, ControllerEvents) {
    // Set to false so that event 1 has a known value to pass on, seen as "EnableP2P:0".
    config_.EnableP2P = false;
    // Option 4 finishes without launching, which keeps the finish event down to two entries.
    config_.autolaunch = 4;
    MakeApp(Finishing(-2));
    struct Case {
        int type;
        int value;
        std::vector<std::string> actions;
    };
    // Events 7 and -1 are ignored without an entry. Event 3 carries an error number, so the value
    // 4 appears in the message before the window closes. Event 0 runs the finish and gives the
    // same entries as the FinishOnly row above.
    const Case cases[] = {
        {1, 0, {"EnableP2P:0"}},
        {2, 0, {"RebuildSettings"}},
        {7, 0, {}},
        {-1, 0, {}},
        {3, 4, {"ShowError:{Error 4}", "CloseWindow"}},
        {0, 0, {"FinishStyle:1", "CloseWindow"}},
    };
    for (const Case& c : cases) {
        journal_.Clear();
        app_->HandleUIRequest(c.type, c.value);
        EXPECT_EQ(journal_.Entries(), c.actions) << "event " << c.type;
    }
}

}  // namespace
}  // namespace Quillmar::App::Testing
