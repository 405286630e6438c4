#pragma once
// An Application on fakes, with its own configuration, destination folder,
// lock folder and settings store in a temporary folder.

#include "common/config/Config.h"
#include "app/controller/Application.h"
#include "tests/app/controller/support/ControllerFakes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace Quillmar::App::Testing {

class ControllerTest : public testing::Test {
public:  // the cases of table-driven tests prepare the fixture from outside
    ControllerTest();

    // Makes the Application (replacing one made before) with the user
    // interface registered; adjust may change the setup first.
    Application& MakeApp(FakeManagerOptions options = {}, const std::function<void(ApplicationSetup&)>& adjust = {});
    ApplicationSetup BaseSetup(FakeManagerOptions options);

    // Writes a fake description and names it as the response file.
    void UseDescription(std::string_view text);
    // Hands every posted controller event to the Application, as the window does.
    void PumpEvents();
    bool Logged(std::string_view part) const;

    TemporaryFolder folder_;
    std::filesystem::path destination_;
    Config config_;
    Journal journal_;
    Journal logs_;
    FakeUI ui_{journal_};
    std::shared_ptr<FakeGame> game_;
    FakeDownloadManager* manager_ = nullptr;
    std::unique_ptr<Application> app_;
};

}  // namespace Quillmar::App::Testing
