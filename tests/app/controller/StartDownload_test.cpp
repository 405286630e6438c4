/*
 * Follows a start from the description file to the download thread or to an error event, then
 * checks the rules around it: one instance per destination and name, background mode, and the
 * choice of the save path. StartDownloaderThread reports a failed start as an event, and
 * PumpEvents has to run before the message and the closing of the window can be expected. Tests
 * that need the bare error code call StartDownload instead. Further Application objects built from
 * the same fixture stand for other processes and share its configuration and folder.
 */
#include "tests/app/controller/support/ControllerFixture.h"

#include "app/description/TrackerCheck.h"
#include "app/registry/InstallPathEntry.h"

#include <regex>

namespace Quillmar::App::Testing {
namespace {

// In cookie mode a description announcing elsewhere fails with 7, while this address in upper case
// is accepted.
constexpr const char* kServiceTracker = "http://tracker.alpha.test:3724/announce";

class StartDownloadTest : public ControllerTest {
public:
    // A second running downloader, as another process would be.
    std::unique_ptr<Application> OtherInstance() { return std::make_unique<Application>(BaseSetup({})); }
};

// askForSavePath stays true, so AddTorrent still asks the host for a folder first and refuses only
// afterwards.
FakeManagerOptions RefusingManager() {
    FakeManagerOptions options;
    options.addResult = false;
    return options;
}

struct StartErrorCase {
    const char* label;
    // Runs after MakeApp, because some rows need app_. An instance stored in other belongs to the
    // test body, so its hold on the destination lasts through the start under test.
    void (*prepare)(StartDownloadTest& test, std::unique_ptr<Application>& other);
    FakeManagerOptions manager;
    int error;
    const char* shownText;  // null: no message
};

class StartErrorTest : public StartDownloadTest, public testing::WithParamInterface<StartErrorCase> {};

// A refusing manager and a cancelled folder choice both end in 9, which closes the window without
// a message. The remaining rows show a text.
const StartErrorCase kStartErrors[] = {
    {"NoDescriptionFile",
     [](StartDownloadTest& t, std::unique_ptr<Application>&) {
         // Only the path is set; no such file is written, so there is no description to read.
         t.config_.responsefile = (t.folder_ / "missing.tdesc").string();
     },
     {},
     1,
     "{Error 1}"},
    {"MalformedDescription",
     [](StartDownloadTest& t, std::unique_ptr<Application>&) { t.UseDescription("invalid"); },
     {},
     1,
     "{Error 1}"},
    {"ForeignTrackerInCookieMode",
     [](StartDownloadTest& t, std::unique_ptr<Application>&) {
         // The same tracker starts normally outside cookie mode, as
         // StartsTheDownloadThreadAfterAGoodStart shows; the mode turns it into an error.
         t.UseDescription("name=Game\nannounce=http://elsewhere.test/announce\n");
         t.app_->SetDownloadMode(kCookieAuthorisedMode);
     },
     {},
     7,
     "{OnlineStoreAuthFailure}"},
    {"DestinationHeldByAnotherInstance",
     [](StartDownloadTest& t, std::unique_ptr<Application>& other) {
         t.UseDescription("name=Game\n");
         other = t.OtherInstance();
         // Claims the destination and name directly, without a start. The app's own start then
         // asks for the same pair and gets 6.
         ASSERT_TRUE(other->PrepareSavePath(t.config_.saveDirectory, "Game"));
     },
     {},
     6,
     "{Error 6}"},
    {"DownloadManagerRefuses",
     [](StartDownloadTest& t, std::unique_ptr<Application>&) { t.UseDescription("name=Game\n"); }, RefusingManager(), 9,
     nullptr},
    {"UserCancelsTheFolderChoice",
     [](StartDownloadTest& t, std::unique_ptr<Application>&) {
         t.UseDescription("name=Game\n");
         // Option 1 makes the start ask for a folder, and the empty chosenFolder makes the fake
         // window answer that the user cancelled.
         t.config_.choosepath = 1;
         t.ui_.chosenFolder.clear();
     },
     {},
     9,
     nullptr},
};

TEST_P(StartErrorTest, ReachesTheWindowOnceAndFinishesIt) {
    const StartErrorCase& c = GetParam();
    MakeApp(c.manager, [](ApplicationSetup& setup) { setup.serviceTrackers = {kServiceTracker}; });
    std::unique_ptr<Application> other;
    c.prepare(*this, other);

    app_->StartDownloaderThread();
    EXPECT_EQ(journal_.Count("Event:3," + std::to_string(c.error)), 1u);
    // Together with the count above, this rules out a second event with a different code.
    EXPECT_EQ(journal_.WithPrefix("Event:").size(), 1u);
    EXPECT_EQ(journal_.Count("Start"), 0u) << "no download thread after a start error";

    // Posting an event only journals and queues it. The message and CloseWindow come when the
    // queue is worked off.
    PumpEvents();
    const auto shown = journal_.WithPrefix("ShowError:");
    if (c.shownText) {
        EXPECT_EQ(shown, std::vector<std::string>{std::string("ShowError:") + c.shownText});
        EXPECT_TRUE(Logged(c.shownText));
    } else {
        EXPECT_TRUE(shown.empty());
    }
    EXPECT_EQ(journal_.Count("CloseWindow"), 1u);
}

INSTANTIATE_TEST_SUITE_P(StartErrors, StartErrorTest, testing::ValuesIn(kStartErrors),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(StartDownloadTest, StartsTheDownloadThreadAfterAGoodStart) {
    config_.priorityfile = "order.txt";
    MakeApp();
    UseDescription("name=Game\nannounce=http://elsewhere.test/announce\n");
    app_->StartDownloaderThread();
    EXPECT_TRUE(journal_.WithPrefix("Event:").empty());
    // The part after the bar is the priority file; it is empty when none is configured.
    EXPECT_EQ(journal_.Count("AddTorrent:Game|order.txt"), 1u);
    EXPECT_EQ(journal_.Count("Start"), 1u);
    // The fake manager got this path by calling back into ChooseSavePathFor, which kept the
    // configured folder because its description value is 0.
    EXPECT_EQ(manager_->savePath, config_.saveDirectory);
}

TEST_F(StartDownloadTest, CookieModeGivesTheDescriptionItsCookie) {
    config_.cookieName = "session";
    config_.cookieData = "s3cret";
    MakeApp({}, [](ApplicationSetup& setup) { setup.serviceTrackers = {kServiceTracker}; });
    app_->SetDownloadMode(kCookieAuthorisedMode);
    // Upper case in scheme and host must not make the tracker count as foreign, or the start would
    // return 7 before a cookie is set.
    UseDescription("name=Game\nannounce=HTTP://TRACKER.ALPHA.TEST:3724/announce\n");
    ASSERT_EQ(app_->StartDownload(), 0);
    // The cast holds because ParseFakeDescription creates FakeDescription objects. The cookie text
    // is the configured name, an equals sign and the data.
    EXPECT_EQ(static_cast<FakeDescription&>(*manager_->added).cookie, "session=s3cret");
    // The cookie's value must not appear in any log line, whichever step wrote it.
    for (const std::string& line : logs_.Entries()) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
}

TEST_F(StartDownloadTest, OneRunningInstancePerDestinationAndName) {
    MakeApp();
    UseDescription("name=Alpha\n");
    ASSERT_EQ(app_->StartDownload(), 0);

    auto second = OtherInstance();
    // The refused instance is kept alive and tried again at the end, which shows that a failed
    // start can be repeated on the same object.
    EXPECT_EQ(second->StartDownload(), kStartErrorDestinationInUse);

    UseDescription("name=Beta\n");
    auto third = OtherInstance();
    EXPECT_EQ(third->StartDownload(), 0) << "another name on the same destination runs";
    UseDescription("name=alpha\n");
    auto fourth = OtherInstance();
    EXPECT_EQ(fourth->StartDownload(), 0) << "a name in other letter case is another folder";

    app_.reset();  // the first instance ends: its destination is free again
    // The file still says alpha from the fourth start. Without this line the last start would
    // succeed on a different name and prove nothing about the freed one.
    UseDescription("name=Alpha\n");
    EXPECT_EQ(second->StartDownload(), 0);
}

// The configuration asks the controller for the run mode (full file checks
// are off in background mode) while the controller is there, and itself after.
TEST_F(StartDownloadTest, ConfigurationAnswersByItselfOnceTheControllerIsGone) {
    MakeApp({},
            [this](ApplicationSetup& setup) { setup.programPath = (folder_ / "BackgroundDownloader.exe").string(); });
    EXPECT_FALSE(config_.UseFullFileCheck()) << "background mode, from the program's name";
    // Made while the first controller still exists, so that destroying the first one afterwards
    // tests whether its end cuts off the newer one.
    auto other = OtherInstance();
    app_.reset();
    EXPECT_FALSE(config_.UseFullFileCheck()) << "a controller made later still answers";
    other.reset();
    // Making the controller wrote background mode back into the configuration, so it must be
    // cleared before the configuration's own answer can turn to true.
    config_.background = false;
    EXPECT_TRUE(config_.UseFullFileCheck());
}

TEST_F(StartDownloadTest, LockFilesAreNamedByHashOnly) {
    MakeApp();
    // The name looks like a relative path. It may only enter the hash, never the path of the lock
    // file.
    ASSERT_TRUE(app_->PrepareSavePath(config_.saveDirectory, "../../escape/Game"));
    const std::regex hashed("quillmar-instance-[0-9A-F]{32}\\.lock");
    int files = 0;
    // Walks the whole temporary folder rather than locks alone, so a lock file placed elsewhere in
    // it fails the parent check.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_.Path())) {
        if (!entry.is_regular_file() || entry.path().extension() != ".lock") continue;
        ++files;
        EXPECT_EQ(entry.path().parent_path(), folder_ / "locks");
        EXPECT_TRUE(std::regex_match(entry.path().filename().string(), hashed)) << entry.path();
    }
    // Without this count the test would pass when no lock file was found at all.
    EXPECT_EQ(files, 1);
}

TEST_F(StartDownloadTest, BackgroundRunBlockedByAnotherInstanceReportsSix) {
    config_.background = true;
    game_->blocking = true;
    MakeApp();
    UseDescription("name=Game\n");
    app_->StartDownloaderThread();
    // Compares the whole journal: no title, tray icon or game probe may come before the refusal.
    EXPECT_EQ(journal_.Entries(), std::vector<std::string>{"Event:3,6"});
}

TEST_F(StartDownloadTest, BackgroundRunShowsItsStateAndProbesTheGameBeforeStarting) {
    config_.background = true;
    MakeApp();
    UseDescription("name=Game\n");
    app_->StartDownloaderThread();
    EXPECT_EQ(journal_.Entries(),
              (std::vector<std::string>{"Title:background", "AddTrayIcon", "ProbeGame", "AddTorrent:Game|", "Start"}));
}

TEST_F(StartDownloadTest, BackgroundModeFromTheOptionOrTheProgramName) {
    struct Case {
        bool option;
        const char* program;
        bool background;
    };
    // Only the last part of the path counts, in any letter case, and the extension is required. A
    // folder called BackgroundDownloader.exe does not switch the mode on.
    const Case cases[] = {
        {false, "/opt/game/BackgroundDownloader.exe", true},
        {false, "/opt/game/backgrounddownloader.EXE", true},
        {false, "BACKGROUNDDOWNLOADER.exe", true},
        {false, "/opt/BackgroundDownloader.exe/quillmar-downloader", false},
        {false, "/opt/game/BackgroundDownloader", false},
        {true, "/opt/game/quillmar-downloader", true},
        {false, "/opt/game/quillmar-downloader", false},
    };
    for (const Case& c : cases) {
        // Set anew for each row because the app writes its mode back. Otherwise the true left by
        // one row would pass for the option in the next.
        config_.background = c.option;
        MakeApp({}, [&](ApplicationSetup& setup) { setup.programPath = c.program; });
        EXPECT_EQ(app_->IsBackgroundMode(), c.background) << c.program;
        EXPECT_EQ(config_.background.load(), c.background) << "written back for " << c.program;
    }
}

TEST_F(StartDownloadTest, ChoosingTheSavePath) {
    const std::string key(40, 'C');
    const std::string remembered = (folder_ / "remembered").string();
    const std::string chosen = (folder_ / "chosen").string();
    std::filesystem::create_directories(remembered);
    std::filesystem::create_directories(chosen);

    struct Case {
        const char* label;
        bool background;
        // With -1 the description's value decides; 0 or 1 overrides it.
        int option;  // "choosepath" as given
        int descriptionValue;
        int mode;
        bool haveRemembered;
        bool userChooses;  // else the user cancels
        bool result;
        const char* path;  // "save", "remembered" or "chosen"
        bool asked;
        bool remembers;  // the chosen folder is remembered
    };
    // For example, option 0 with description value 1 keeps the save folder unasked, while -1 with
    // 1 asks. In cookie mode a remembered folder replaces the question, and a new choice is
    // remembered; in the other mode the stored folder is ignored.
    const Case cases[] = {
        {"description says no", false, -1, 0, 0, false, true, true, "save", false, false},
        {"description asks", false, -1, 1, 0, false, true, true, "chosen", true, false},
        {"option beats description", false, 0, 1, 0, false, true, true, "save", false, false},
        {"cookie mode uses the remembered folder", false, 1, 0, 1, true, true, true, "remembered", false, false},
        {"cookie mode remembers the choice", false, 1, 0, 1, false, true, true, "chosen", true, true},
        {"without cookie mode nothing is remembered", false, 1, 0, 0, true, true, true, "chosen", true, false},
        {"user cancels", false, 1, 0, 0, false, false, false, nullptr, true, false},
        {"background never asks", true, 1, 1, 0, false, true, true, "save", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Platform::SettingsStore store(folder_ / "registry.ini");
        const InstallPathEntry entry("Downloader\\" + key, store);
        // The rows share one store file. Without this, the folder written for one cookie mode row
        // would be found by the next, which expects to be asked.
        entry.Delete();
        if (c.haveRemembered) {
            ASSERT_TRUE(entry.WritePath(remembered));
        }
        config_.background = c.background;
        config_.choosepath = c.option;
        // Reset for each row, because an accepted choice overwrites it.
        config_.saveDirectory = destination_.string();
        ui_.chosenFolder = c.userChooses ? chosen : "";
        MakeApp();
        app_->SetDownloadMode(c.mode);
        // Leaves only what ChooseSavePathFor does, so the count below tells whether the user was
        // asked.
        journal_.Clear();

        std::string path;
        EXPECT_EQ(app_->ChooseSavePathFor(path, c.descriptionValue, key), c.result);
        EXPECT_EQ(journal_.WithPrefix("ChooseDestination:").size(), c.asked ? 1u : 0u);
        if (c.path) {
            const std::string expected = std::string(c.path) == "save"         ? destination_.string()
                                         : std::string(c.path) == "remembered" ? remembered
                                                                               : chosen;
            EXPECT_EQ(path, expected);
        }
        // A background run also sets the option itself to 0, here from 1.
        if (c.background) {
            EXPECT_EQ(config_.choosepath, 0);
        }
        if (c.result && std::string(c.path) == "chosen") {
            EXPECT_EQ(config_.saveDirectory, chosen);
        }
        std::string stored;
        // Any stored folder is not enough: the row without cookie mode has remembered in the store
        // and still expects false.
        const bool storedChosen = entry.ReadPath(stored) && stored == chosen;
        EXPECT_EQ(storedChosen, c.remembers);
    }
}

}  // namespace
}  // namespace Quillmar::App::Testing
