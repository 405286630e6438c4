/*
 * Feeds signals to an Interruption at a chosen stage of the run and checks what it calls and which
 * exit code it holds. The two callbacks record their calls in place of ending the process or
 * closing a window. During start-up a signal ends the run at once; while the window runs the first
 * closes it and the second ends at once; during shutdown the first is let pass.
 */
#include "app/startup/Interruption.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace Quillmar::App {
namespace {

enum class Reached { StartUp, Window, Shutdown };

struct Case {
    const char* name;
    Reached reached;
    bool finished;  // the download's state while the window runs
    std::vector<int> signals;
    std::vector<std::string> actions;
    int exitCode;
};

// A code is 128 plus the first signal's number, so SIGINT followed by SIGTERM stays at 130; a
// finished download gives 0 instead.
const Case kCases[] = {
    {"DuringStartUpEndsAtOnce", Reached::StartUp, false, {SIGINT}, {"exit 130"}, 130},
    {"WhileDownloadingClosesTheWindow", Reached::Window, false, {SIGTERM}, {"close"}, 143},
    {"AfterTheDownloadFinishedExitsAsUsual", Reached::Window, true, {SIGINT}, {"close"}, 0},
    {"SecondSignalEndsAtOnce", Reached::Window, false, {SIGINT, SIGTERM}, {"close", "exit 130"}, 130},
    {"DuringShutdownTheNormalEndGoesOn", Reached::Shutdown, false, {SIGTERM}, {}, 143},
    {"DuringShutdownOfAFinishedRun", Reached::Shutdown, true, {SIGTERM, SIGTERM}, {"exit 0"}, 0},
};

class InterruptionTest : public testing::TestWithParam<Case> {};

TEST_P(InterruptionTest, ActsByHowFarTheRunHasCome) {
    const Case& c = GetParam();
    std::vector<std::string> actions;
    Interruption interruption(
        {[&](int code) { actions.push_back("exit " + std::to_string(code)); }, [&] { actions.push_back("close"); }});
    bool finished = false;
    if (c.reached != Reached::StartUp) interruption.WindowStarting([&] { return finished; });
    // Set after WindowStarting, so the state has to be asked for later rather than taken at that
    // call.
    finished = c.finished;
    if (c.reached == Reached::Shutdown) {
        interruption.ShutdownStarting();
        // What the controller answers once shutdown has begun no longer counts.
        finished = !c.finished;
    }

    for (const int signal : c.signals) interruption.OnSignal(signal);
    EXPECT_EQ(actions, c.actions);
    EXPECT_EQ(interruption.ExitCode(), c.exitCode);
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptionTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Quillmar::App
