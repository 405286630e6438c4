/*
 * Sets up an Application on fakes inside one temporary folder. The fakes and the program launcher
 * share journal_, so a test can check the order of calls across them, while the Application's own
 * log lines go to logs_. UseDescription changes config_, BaseSetup points the setup at it, and
 * MakeApp builds the object. PumpEvents uses app_, so MakeApp has to come first.
 */
#include "tests/app/controller/support/ControllerFixture.h"

namespace Quillmar::App::Testing {

ControllerTest::ControllerTest() : destination_(folder_ / "destination"), game_(std::make_shared<FakeGame>(journal_)) {
    std::filesystem::create_directories(destination_);
    std::filesystem::create_directories(folder_ / "locks");
    config_.saveDirectory = destination_.string();
}

ApplicationSetup ControllerTest::BaseSetup(FakeManagerOptions options) {
    ApplicationSetup setup;
    setup.config = &config_;
    setup.makeDownloadManager = [this, options](Engine::DownloadHost& host) {
        auto manager = std::make_unique<FakeDownloadManager>(host, journal_, options);
        // A plain pointer for the tests; the returned unique_ptr holds the ownership, so manager_
        // dangles once that owner lets go.
        manager_ = manager.get();
        return manager;
    };
    setup.parseDescription = &ParseFakeDescription;
    setup.log = [this](std::string_view line) { logs_.Add(std::string(line)); };
    setup.programPath = (folder_ / "quillmar-downloader").string();
    setup.lockFolder = folder_ / "locks";
    setup.settingsStore = Platform::SettingsStore(folder_ / "registry.ini");
    setup.gameEnvironment = game_;
    setup.launchProgram = [this](const std::string& program, const std::string& arguments) {
        journal_.Add("Launch:" + program + "|" + arguments);
        return true;
    };
    return setup;
}

Application& ControllerTest::MakeApp(FakeManagerOptions options, const std::function<void(ApplicationSetup&)>& adjust) {
    // Destroys the old Application before the new one is built; otherwise both would exist for a
    // moment over the same lock folder and settings file.
    app_.reset();
    ApplicationSetup setup = BaseSetup(std::move(options));
    if (adjust) adjust(setup);
    app_ = std::make_unique<Application>(std::move(setup));
    app_->SetUserInterface(&ui_);
    return *app_;
}

void ControllerTest::UseDescription(std::string_view text) {
    const std::filesystem::path file = folder_ / "download.tdesc";
    WriteWholeFile(file, text);
    config_.responsefile = file.string();
}

void ControllerTest::PumpEvents() {
    // Events posted while another is handled are taken by the same loop.
    std::pair<int, int> event;
    while (ui_.TakeEvent(event)) app_->HandleUIRequest(event.first, event.second);
}

bool ControllerTest::Logged(std::string_view part) const {
    for (const std::string& line : logs_.Entries())
        if (line.find(part) != std::string::npos) return true;
    return false;
}

}  // namespace Quillmar::App::Testing
