// The program run as a child process: its help texts, its refusal of an
// unknown option, its log and its shutdown.

#include "app/config/CommandLine.h"
#include "tests/app/startup/support/ProgramRun.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>

namespace Quillmar::App {
namespace {

using Testing::ProgramRun;
using Testing::ReadWholeFile;
using namespace std::chrono_literals;

constexpr int kCommandLineRefused = 64;
constexpr const char* kVersionLine = "Downloader version 3.0.0.1652\n";
// The line end belongs to the text, so EndsWith also rejects anything written after this line.
constexpr const char* kShutDownLine = "Downloader has shut down.\n";

std::filesystem::path LogFile(const std::filesystem::path& logFolder) { return logFolder / "Logs" / "Downloader.log"; }

// The size check must come first: for a text shorter than the end, the subtraction would wrap
// around and compare would throw std::out_of_range.
bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The name serves as the test's suffix and is also handed to ProgramRun. GoogleTest accepts
// letters and digits in it, and it must be unique within the suite.
struct HelpCase {
    const char* name;
    std::vector<std::string> arguments;
};

class HelpTexts : public ::testing::TestWithParam<HelpCase> {};

// Every option is listed, the process ends with 0 before it sets up
// logging, so "--log" given beside the help option writes nothing.
TEST_P(HelpTexts, ListEveryOptionAndEndBeforeLogging) {
    ProgramRun run(GetParam().name);
    // Logging is asked for on purpose: without these two options a missing log file would prove
    // nothing.
    std::vector<std::string> arguments = {"--log=1", "--logFolder=" + run.Folder().string()};
    arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    EXPECT_EQ(run.Run(arguments), 0);
    const std::string printed = run.StandardOutput();
    // The names come from the program's own list, so an option added there is checked here without
    // a change to the test.
    for (const char* option : kTextOptionNames) {
        EXPECT_NE(printed.find("--" + std::string(option) + "="), std::string::npos) << option;
    }
    for (const char* option : {"--version", "--help", "--usage"}) {
        EXPECT_NE(printed.find(option), std::string::npos) << option;
    }
    EXPECT_FALSE(std::filesystem::exists(LogFile(run.Folder())));
}

INSTANTIATE_TEST_SUITE_P(Program, HelpTexts,
                         ::testing::Values(HelpCase{"Help", {"--help"}}, HelpCase{"QuestionMark", {"-?"}},
                                           HelpCase{"Usage", {"--usage"}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusedCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* named;  // what the error names
};

class RefusedCommandLine : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedCommandLine, EndsWithAClearErrorAndNoRun) {
    ProgramRun run(GetParam().name);
    std::vector<std::string> arguments = {"--log=1", "--logFolder=" + run.Folder().string()};
    arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    // A refusal ends with 64, which keeps it apart from the 1 of a run that began and failed.
    EXPECT_EQ(run.Run(arguments), kCommandLineRefused);
    const std::string error = run.StandardError();
    EXPECT_NE(error.find(GetParam().named), std::string::npos) << error;
    EXPECT_NE(error.find("--help"), std::string::npos) << error;
    // No window status was printed, so the refusal came before the run began.
    EXPECT_EQ(run.StandardOutput(), "");
    EXPECT_FALSE(std::filesystem::exists(LogFile(run.Folder())));
}

// The saveas argument has 2009 characters, and 65536 is the first number past the highest port,
// 65535.
INSTANTIATE_TEST_SUITE_P(
    Program, RefusedCommandLine,
    ::testing::Values(RefusedCase{"OverlongArgument", {"--saveas=" + std::string(2000, 'a')}, "longer than"},
                      RefusedCase{"PortOutOfRange", {"--hiddenPort=65536"}, "--hiddenPort"}),
    [](const auto& info) { return std::string(info.param.name); });

// An option this build lacks ends parsing with a warning; the options before
// it apply and the run goes on (here to its start error: no description).
TEST(ProgramRun, UnknownOptionIsAWarningAndTheRunGoesOn) {
    ProgramRun run("UnknownOption");
    // --agentmode=1 alone would keep the window quiet, so the standard output checked at the end
    // tells whether parsing stopped at --bogus. The two log options stand before it and must have
    // taken effect for the log to be written.
    EXPECT_EQ(run.Run({"--log=1", "--logFolder=" + run.Folder().string(), "--bogus=1", "--agentmode=1"}), 1);
    const std::string warning = "--bogus=1: unknown option";
    EXPECT_NE(run.StandardError().find("warning: command-line option " + warning), std::string::npos)
        << run.StandardError();
    const std::string log = ReadWholeFile(LogFile(run.Folder()));
    EXPECT_NE(log.find(warning), std::string::npos) << log;
    // "--agentmode=1" came after it: the window was shown.
    EXPECT_EQ(run.StandardOutput(), "Waiting...\nClosing...\n");
}

struct NoDescriptionCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* shown;  // the window's status on standard output
};

class RunWithoutDescription : public ::testing::TestWithParam<NoDescriptionCase> {};

// The run reports start error 1 (headless: the error box is printed and
// dismissed), closes the window, shuts down and ends with that error. A
// window that starts quiet shows nothing.
TEST_P(RunWithoutDescription, LogsAndEndsWithItsError) {
    ProgramRun run(GetParam().name);
    std::vector<std::string> arguments = {"--log=1", "--logFolder=" + run.Folder().string()};
    arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    EXPECT_EQ(run.Run(arguments), 1) << run.StandardError();
    const std::string log = ReadWholeFile(LogFile(run.Folder()));
    EXPECT_NE(log.find(kVersionLine), std::string::npos) << log;
    EXPECT_TRUE(EndsWith(log, kShutDownLine)) << log;
    // find gives the first occurrence. If that already lies at the very end of the log, the line
    // appears just once.
    EXPECT_EQ(log.find(kShutDownLine), log.size() - std::string(kShutDownLine).size()) << "shut down twice";
    // Plain lines, since standard output is a file.
    EXPECT_EQ(run.StandardOutput(), GetParam().shown);
}

// --hiddenProcessing=1 and --agentmode=1 each silence the window, and --agentshowui=1 brings it
// back for agent mode. The exit status and the log lines checked are the same in all four cases.
INSTANTIATE_TEST_SUITE_P(Program, RunWithoutDescription,
                         ::testing::Values(NoDescriptionCase{"Shown", {}, "Waiting...\nClosing...\n"},
                                           NoDescriptionCase{"HiddenProcessing", {"--hiddenProcessing=1"}, ""},
                                           NoDescriptionCase{"AgentMode", {"--agentmode=1"}, ""},
                                           NoDescriptionCase{"AgentModeShowingWindow",
                                                             {"--agentmode=1", "--agentshowui=1"},
                                                             "Waiting...\nClosing...\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

// No description is given, so the run fails at its start. Logging is off as well, and the message
// still has to reach standard error.
TEST(ProgramRun, ErrorBoxIsPrintedWithoutAWindowSystem) {
    ProgramRun run("ErrorBox");
    EXPECT_EQ(run.Run({}), 1);
    EXPECT_NE(run.StandardError().find("Error: "), std::string::npos) << run.StandardError();
}

struct LoggingCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* gameFile;  // put into the log folder first, when given
    bool logs;
};

class LoggingSwitch : public ::testing::TestWithParam<LoggingCase> {};

TEST_P(LoggingSwitch, LogsOnlyWhenAskedOrBesideAGame) {
    ProgramRun run(GetParam().name);
    const std::filesystem::path logFolder = run.Folder() / "logs";
    std::filesystem::create_directories(logFolder);
    if (GetParam().gameFile) std::ofstream(logFolder / GetParam().gameFile) << "game";
    // The doubled slash at the end puts the trimming of the folder option to use in a real run.
    std::vector<std::string> arguments = {"--logFolder=" + logFolder.string() + "//"};
    arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    // Whichever exit status the run gives is accepted, since these cases differ in logging alone;
    // a missing one fails.
    EXPECT_TRUE(run.Run(arguments).has_value());
    EXPECT_EQ(std::filesystem::exists(LogFile(logFolder)), GetParam().logs);
}

// --hiddenProcessing=1 is enough to turn the log on without --log, and so is a game file in the
// log folder.
INSTANTIATE_TEST_SUITE_P(Program, LoggingSwitch,
                         ::testing::Values(LoggingCase{"Off", {}, nullptr, false},
                                           LoggingCase{"LogZero", {"--log=0"}, nullptr, false},
                                           LoggingCase{"LogOption", {"--log=1"}, nullptr, true},
                                           LoggingCase{"HiddenProcessing", {"--hiddenProcessing=1"}, nullptr, true},
                                           LoggingCase{"BesideGame", {}, "Gravenholt III.exe", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A description the program accepts whose tracker does not answer: the run
// goes on until it is closed.
std::string Text(const std::string& text) { return std::to_string(text.size()) + ":" + text; }

// Writes a bencoded description: Text gives length, colon and bytes, as in 4:data, and a
// dictionary runs from d to e with its keys in sorted order. The length equals the piece length,
// 16384, so there is one piece, and pieces holds exactly one 20-byte hash. A length above 16384
// would need a further hash. The final ee closes the info dictionary and then the outer one.
std::filesystem::path WriteUnreachableDescription(const std::filesystem::path& folder) {
    const std::string description = "d" + Text("announce") + Text("http://127.0.0.1:9/announce") + Text("info") + "d" +
                                    Text("length") + "i16384e" + Text("name") + Text("data") + Text("piece length") +
                                    "i16384e" + Text("pieces") + Text(std::string(20, 'x')) + "ee";
    const std::filesystem::path path = folder / "unreachable.torrent";
    // Binary mode keeps the bytes as they are. The temporary stream closes with the statement, so
    // the returned path names a finished file.
    std::ofstream(path, std::ios::binary) << description;
    return path;
}

TEST(ProgramRun, HiddenProcessingWithoutALauncherEndsAtTheFirstProgressReport) {
    ProgramRun run("HiddenWithoutLauncher");
    const std::filesystem::path destination = run.Folder() / "destination";
    std::filesystem::create_directories(destination);
    ASSERT_TRUE(run.Start({"--log=1", "--logFolder=" + run.Folder().string(), "--hiddenProcessing=1",
                           "--responsefile=" + WriteUnreachableDescription(run.Folder()).string(),
                           "--saveas=" + destination.string(), "--nop2p=1"}));
    // Nothing signals this run: it has to end by itself within 30 s, once the missing launcher is
    // noticed, and that counts as success.
    EXPECT_EQ(run.Wait(30s), 0) << run.StandardError();
    const std::string log = ReadWholeFile(LogFile(run.Folder()));
    EXPECT_NE(log.find("The launcher is not connected"), std::string::npos) << log;
    EXPECT_TRUE(EndsWith(log, kShutDownLine)) << log;
}

class TerminationSignal : public ::testing::TestWithParam<int> {};

// The run ends in its normal order, and with 128 + the signal's number, since
// the download had not finished.
TEST_P(TerminationSignal, DuringARunShutsDownInOrder) {
    const int signal = GetParam();
    // The signal number keeps the two runs' names apart, Terminated2 and Terminated15.
    ProgramRun run("Terminated" + std::to_string(signal));
    const std::filesystem::path destination = run.Folder() / "destination";
    std::filesystem::create_directories(destination);
    ASSERT_TRUE(run.Start({"--log=1", "--logFolder=" + run.Folder().string(),
                           "--responsefile=" + WriteUnreachableDescription(run.Folder()).string(),
                           "--saveas=" + destination.string(), "--nop2p=1"}));
    // The status reaches the window: the download runs, waiting for its tracker.
    ASSERT_TRUE(run.WaitForOutput("Downloading \"data\"...", 20s)) << run.StandardError();
    // The signal must wait for the download's status, in which "data" is the name from the
    // description. Sent during start-up, it would end the process at once, without the orderly
    // shutdown checked below.
    ASSERT_TRUE(run.Signal(signal));
    // SIGINT gives 130 and SIGTERM 143.
    EXPECT_EQ(run.Wait(30s), 128 + signal) << run.StandardError();
    const std::string log = ReadWholeFile(LogFile(run.Folder()));
    EXPECT_NE(log.find(kVersionLine), std::string::npos) << log;
    EXPECT_TRUE(EndsWith(log, kShutDownLine)) << log;
    // The window's closing status shows that the signal went through the normal end and did not
    // cut the process off.
    EXPECT_NE(run.StandardOutput().find("Closing...\n"), std::string::npos) << run.StandardOutput();
}

INSTANTIATE_TEST_SUITE_P(Program, TerminationSignal, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return info.param == SIGINT ? "Interrupt" : "Terminate"; });

}  // namespace
}  // namespace Quillmar::App
