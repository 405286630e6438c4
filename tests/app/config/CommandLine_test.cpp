/*
 * Tests the command-line parser through three tables of cases: accepted, stopped at an option with
 * a warning, and refused with an error. Each case holds the arguments and a check of the resulting
 * Config; Parse runs the arguments and captures the printed text. Separate tests cover the help
 * output, the option table beneath the parser, the wiping of cookie values in argv and
 * RemoveCharacter. The cases also pin which options still take effect when a parse goes wrong.
 */
#include "app/config/CommandLine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace Quillmar::App {
namespace {

// Runs the parser over "program" + args and keeps what it printed.
struct ParseRun {
    CommandLineResult result;
    std::string printed;
};

// The argv entries point into args, which has to stay unchanged until ParseArguments returns. The
// caller owns config, so it can look at what was applied even after a failure.
ParseRun Parse(const std::vector<std::string>& args, Config& config) {
    std::vector<const char*> argv{"quillmar-downloader"};
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    std::FILE* output = std::tmpfile();
    ParseRun run{ParseArguments(argv, config, output), {}};
    // The stream has just been written to, and C requires a repositioning before it is read.
    std::rewind(output);
    char buffer[4096];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, output)) > 0) run.printed.append(buffer, count);
    std::fclose(output);
    return run;
}

std::string WorkingDirectory() { return std::filesystem::current_path().string(); }

// One row of the accepted table. peerToPeerEnabled comes last with a default, so rows that leave
// it out start from a Config with peer-to-peer on.
struct AcceptedCase {
    const char* name;
    std::vector<std::string> args;
    std::function<void(const Config&)> check;
    bool peerToPeerEnabled = true;
};

// Rows that must parse without a warning or an error. In LongestArgumentKeptWhole the 15 bytes of
// "--launchtarget=" and the value add up to exactly kMaxArgumentBytes, which is still accepted;
// the refused table holds the row one byte longer. The two rows with --nop2p=0 differ in the
// starting Config: 0 leaves the setting as it was, on or off.
const std::vector<AcceptedCase> kAcceptedCases = {
    {"DefaultsKeptWithoutOptions",
     {},
     [](const Config& c) {
         // The values a fresh Config starts with. Other cases use them to show that an option was
         // left alone, such as autolaunch at -2 or hiddenPort at 9112.
         EXPECT_EQ(c.choosepath, -1);
         EXPECT_EQ(c.autolaunch, -2);
         EXPECT_EQ(c.hiddenPort, 9112);
         EXPECT_EQ(c.agentport, 1119);
         EXPECT_EQ(c.agenttaskid, -1);
         EXPECT_EQ(c.maxallowwhenslow, 20);
         EXPECT_TRUE(c.autothrottle);
         EXPECT_TRUE(c.checkhashes);
         EXPECT_TRUE(c.allowincoming);
         EXPECT_TRUE(c.usemetafile);
         EXPECT_TRUE(c.usenewthreshold);
         EXPECT_TRUE(c.EnableP2P);
         EXPECT_FALSE(c.log);
         EXPECT_FALSE(c.background);
         EXPECT_EQ(c.passThroughText, "");
         EXPECT_EQ(c.saveDirectory, WorkingDirectory());
     }},
    {"FlagsAreTheirNumberComparedWithZero",
     {"--log=2", "--checkhashes=0", "--allowincoming=-1", "--spew= 7", "--uponly=+1", "--noskin=0"},
     [](const Config& c) {
         // A flag is on for a value other than 0, so 2 and -1 both count as on. A leading space
         // and a plus sign are accepted in the number.
         EXPECT_TRUE(c.log);
         EXPECT_FALSE(c.checkhashes);
         EXPECT_TRUE(c.allowincoming);
         EXPECT_TRUE(c.spew);
         EXPECT_TRUE(c.uponly);
         EXPECT_FALSE(c.noskin);
     }},
    {"TextsStoredAsGiven",
     {"--responsefile=a b.tfil", "--priorityfile", "prio.txt", "--locale=enUS", "--launchtarget=Game",
      "--logFolder=/tmp/logs", "--cookieName=n", "--cookieData=v=1", "--bgseed=http://127.0.0.1:8080",
      "--downloadlabel=", "--url=u", "--tracker=t", "--mcconfpath=m", "--idleopt=i", "--directDownloadURL=d",
      "--cookiefile=c"},
     [](const Config& c) {
         EXPECT_EQ(c.responsefile, "a b.tfil");
         EXPECT_EQ(c.priorityfile, "prio.txt");
         EXPECT_EQ(c.locale, "enUS");
         EXPECT_EQ(c.launchtarget, "Game");
         EXPECT_EQ(c.logFolder, "/tmp/logs");
         EXPECT_EQ(c.cookieName, "n");
         // The split is at the first equals sign, so a later one belongs to the value.
         EXPECT_EQ(c.cookieData, "v=1");
         EXPECT_EQ(c.bgseed, "http://127.0.0.1:8080");
         EXPECT_EQ(c.downloadlabel, "");
         EXPECT_EQ(c.url, "u");
         EXPECT_EQ(c.tracker, "t");
         EXPECT_EQ(c.mcconfpath, "m");
         EXPECT_EQ(c.idleopt, "i");
         EXPECT_EQ(c.directDownloadURL, "d");
         EXPECT_EQ(c.cookiefile, "c");
     }},
    {"LaterOccurrenceWins",
     {"--autolaunch", "1", "--autolaunch=4", "--locale=deDE", "--locale=frFR"},
     [](const Config& c) {
         EXPECT_EQ(c.autolaunch, 4);
         EXPECT_EQ(c.locale, "frFR");
     }},
    {"PassThroughJoinedWithLauncherArguments",
     {"--passThroughParams=a", "--passThroughParams=\"b c\"", "--hiddenProcessing=1", "--hiddenPort=9200"},
     [](const Config& c) {
         // The pass-through values come first, stripped of their double quotes and joined by
         // newlines. The two launcher options follow, with the port that was given and a space at
         // the end.
         EXPECT_EQ(c.passThroughText, "a\nb c\n--hiddenProcessing=1\n--hiddenPort=9200 ");
         EXPECT_EQ(c.hiddenPort, 9200);
     }},
    {"HiddenProcessingAloneAddsLauncherArguments",
     {"--hiddenProcessing=1"},
     [](const Config& c) { EXPECT_EQ(c.passThroughText, "--hiddenProcessing=1\n--hiddenPort=9112 "); }},
    {"PassThroughWithoutHiddenProcessing",
     {"--passThroughParams", "say\"hi\"\"", "--passThroughParams=-x"},
     [](const Config& c) { EXPECT_EQ(c.passThroughText, "sayhi\n-x"); }},
    {"Nop2pZeroLeavesPeerToPeer", {"--nop2p=0"}, [](const Config& c) { EXPECT_TRUE(c.EnableP2P); }},
    {"Nop2pZeroKeepsRegistryChoice", {"--nop2p=0"}, [](const Config& c) { EXPECT_FALSE(c.EnableP2P); }, false},
    {"Nop2pOneDisablesPeerToPeer", {"--nop2p=1"}, [](const Config& c) { EXPECT_FALSE(c.EnableP2P); }},
    {"RelativeSaveasMadeAbsoluteAndBeatsChoosepath",
     {"--choosepath=1", "--saveas=dl/./sub/../game"},
     [](const Config& c) {
         // The dot goes and "sub/.." cancels out, so dl/./sub/../game ends as dl/game below the
         // working directory. A usable --saveas also resets choosepath, here from 1 to 0.
         EXPECT_EQ(c.saveDirectory, WorkingDirectory() + "/dl/game");
         EXPECT_EQ(c.choosepath, 0);
     }},
    {"EmptySaveasIgnored",
     {"--choosepath=1", "--saveas="},
     [](const Config& c) {
         EXPECT_EQ(c.saveDirectory, WorkingDirectory());
         EXPECT_EQ(c.choosepath, 1);
     }},
    {"MemcachedKeepsAutothrottle",
     {"--memcached=1"},
     [](const Config& c) {
         EXPECT_TRUE(c.piecestorage);
         // --memcached turns on piecestorage too, yet unlike --piecestorage=1 itself it leaves
         // autothrottle on.
         EXPECT_TRUE(c.autothrottle);
     }},
    {"SeedClearsAutothrottle",
     {"--seed=1"},
     [](const Config& c) {
         EXPECT_TRUE(c.seed);
         // Seeding turns autothrottle off, as --flood and --piecestorage do; the flood row shows
         // that an explicit --autothrottle=1 does not win it back.
         EXPECT_FALSE(c.autothrottle);
     }},
    {"FloodClearsAutothrottle",
     {"--flood=3", "--autothrottle=1"},
     [](const Config& c) { EXPECT_FALSE(c.autothrottle); }},
    {"PiecestorageClearsAutothrottle", {"--piecestorage=1"}, [](const Config& c) { EXPECT_FALSE(c.autothrottle); }},
    {"NoseedsSetsNoqmarseeds",
     {"--noseeds=1"},
     [](const Config& c) {
         EXPECT_TRUE(c.noseeds);
         EXPECT_TRUE(c.noqmarseeds);
     }},
    {"AgentOptions",
     {"--agentmode=1", "--agentport=2000", "--agenttaskid=-7", "--agentshowui=1"},
     [](const Config& c) {
         EXPECT_TRUE(c.agentmode);
         EXPECT_EQ(c.agentport, 2000);
         EXPECT_EQ(c.agenttaskid, -7);
         EXPECT_TRUE(c.agentshowui);
     }},
    {"BackgroundOptions",
     {"--background=1", "--launchedfromlauncher=1", "--fullfilecheck=1"},
     [](const Config& c) {
         EXPECT_TRUE(c.background);
         EXPECT_TRUE(c.launchedfromlauncher);
         EXPECT_TRUE(c.fullfilecheck);
     }},
    {"AcceptedButNeverAppliedOptions",
     {"--version", "--port=x", "--responselist=y", "--minuploadrate=z", "--logfile=l", "--silent=s", "--maxpending=-",
      "stray", "--log=1"},
     [](const Config& c) { EXPECT_TRUE(c.log); }},
    {"LongestArgumentKeptWhole",
     {"--launchtarget=" + std::string(Config::kMaxArgumentBytes - 15, 'g')},
     [](const Config& c) { EXPECT_EQ(c.launchtarget, std::string(Config::kMaxArgumentBytes - 15, 'g')); }},
    {"ArgumentsAfterDoubleDashAreNotOptions", {"--", "--log=1"}, [](const Config& c) { EXPECT_FALSE(c.log); }},
    {"EmptyNumbersConvertToZero",
     {"--autolaunch=", "--hiddenProcessing= ", "--agenttaskid="},
     [](const Config& c) {
         // An empty or blank number is read as 0, which differs from the defaults -2 and -1 of
         // autolaunch and agenttaskid.
         EXPECT_EQ(c.autolaunch, 0);
         EXPECT_EQ(c.hiddenProcessing, 0);
         EXPECT_EQ(c.agenttaskid, 0);
     }},
};

// GoogleTest finds this by argument-dependent lookup and prints the name where it would otherwise
// dump the raw bytes of the case.
void PrintTo(const AcceptedCase& c, std::ostream* os) { *os << c.name; }

class AcceptedCommandLine : public testing::TestWithParam<AcceptedCase> {};

TEST_P(AcceptedCommandLine, FillsConfig) {
    Config config(GetParam().peerToPeerEnabled);
    const ParseRun run = Parse(GetParam().args, config);
    ASSERT_EQ(run.result.outcome, CommandLineOutcome::Continue) << run.result.error;
    EXPECT_EQ(run.result.warning, "");
    EXPECT_EQ(run.printed, "");
    GetParam().check(config);
}

// A caller may pass an option this build lacks: parsing stops there, the
// options before it apply and the run goes on with a warning.
struct StoppedCase {
    const char* name;
    std::vector<std::string> args;
    const char* warningPart;
    std::function<void(const Config&)> check;
};

const std::vector<StoppedCase> kStoppedCases = {
    {"UnknownOption",
     {"--seed=1", "--bogus=1", "--log=1"},
     "--bogus=1: unknown option",
     [](const Config& c) {
         // --seed stands before the unknown option and --log after it, so one is applied and the
         // other is not.
         EXPECT_TRUE(c.seed);
         EXPECT_FALSE(c.log);
     }},
    {"NamesAreCaseSensitive", {"--Log=1"}, "unknown option", [](const Config& c) { EXPECT_FALSE(c.log); }},
    {"SingleDash",
     {"--agentmode=1", "-log=1"},
     "unknown option",
     [](const Config& c) {
         EXPECT_TRUE(c.agentmode);
         EXPECT_FALSE(c.log);
     }},
    {"MissingValue", {"--log"}, "missing argument", [](const Config& c) { EXPECT_FALSE(c.log); }},
};

void PrintTo(const StoppedCase& c, std::ostream* os) { *os << c.name; }

class StoppedCommandLine : public testing::TestWithParam<StoppedCase> {};

TEST_P(StoppedCommandLine, KeepsTheOptionsBeforeAndWarns) {
    Config config;
    const ParseRun run = Parse(GetParam().args, config);
    ASSERT_EQ(run.result.outcome, CommandLineOutcome::Continue) << run.result.error;
    EXPECT_NE(run.result.warning.find(GetParam().warningPart), std::string::npos) << run.result.warning;
    EXPECT_NE(run.result.warning.find("ignored"), std::string::npos) << run.result.warning;
    EXPECT_EQ(run.printed, "");
    GetParam().check(config);
}

// The generator names each test after its case, for example
// Cases/StoppedCommandLine.KeepsTheOptionsBeforeAndWarns/UnknownOption. GoogleTest takes letters,
// digits and underscores there and needs the names within a table to be unique.
INSTANTIATE_TEST_SUITE_P(Cases, StoppedCommandLine, testing::ValuesIn(kStoppedCases),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Cases, AcceptedCommandLine, testing::ValuesIn(kAcceptedCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusedCase {
    const char* name;
    std::vector<std::string> args;
    const char* errorPart;
    std::function<void(const Config&)> check;
};

// Rows that end in Failure. Among the bad numbers, 2147483648 is one more than a signed 32-bit
// integer holds, and 70000 is above 65535, the highest port.
const std::vector<RefusedCase> kRefusedCases = {
    {"OverlongArgument",
     {"--log=1", "--launchtarget=" + std::string(Config::kMaxArgumentBytes - 14, 'g')},
     "argument 2 is longer than 1023 bytes",
     [](const Config& c) {
         // The 15 bytes of "--launchtarget=" with kMaxArgumentBytes - 14 more exceed the limit by
         // one. An overlong argument is refused before options are applied, which is why the valid
         // --log=1 has no effect. The argument number in the message does not count the program
         // name.
         EXPECT_EQ(c.launchtarget, "");
         EXPECT_FALSE(c.log);
     }},
    {"FlagThatIsNoNumber", {"--log=yes"}, "--log needs a whole number", [](const Config& c) { EXPECT_FALSE(c.log); }},
    {"NumberWithTrailingText",
     {"--autolaunch=2x", "--agentmode=1"},
     "--autolaunch needs a whole number",
     [](const Config& c) {
         EXPECT_EQ(c.autolaunch, -2);
         // A bad number does not stop the parse: its own option keeps the default and the one
         // after it is still applied.
         EXPECT_TRUE(c.agentmode);
     }},
    {"NumberBeyond32Bits",
     {"--maxallowwhenslow=2147483648"},
     "--maxallowwhenslow needs a whole number",
     [](const Config& c) { EXPECT_EQ(c.maxallowwhenslow, 20); }},
    {"HiddenPortBeyond16Bits",
     {"--hiddenPort=70000", "--hiddenProcessing=1"},
     "--hiddenPort needs a port",
     [](const Config& c) {
         EXPECT_EQ(c.hiddenPort, 9112);
         EXPECT_EQ(c.passThroughText, "--hiddenProcessing=1\n--hiddenPort=9112 ");
     }},
    {"HiddenPortZero",
     {"--hiddenPort=0"},
     "--hiddenPort needs a port",
     [](const Config& c) { EXPECT_EQ(c.hiddenPort, 9112); }},
    {"AgentPortNegative",
     {"--agentport=-1"},
     "--agentport needs a port",
     [](const Config& c) { EXPECT_EQ(c.agentport, 1119); }},
    {"SaveasTooLongOnceAbsolute",
     {"--choosepath=1", "--saveas=" + std::string(Config::kMaxPathBytes, 'd')},
     "--saveas",
     [](const Config& c) {
         // The value alone has kMaxPathBytes characters, so the working directory put in front
         // makes it too long. Neither setting changes, choosepath included.
         EXPECT_EQ(c.saveDirectory, WorkingDirectory());
         EXPECT_EQ(c.choosepath, 1);
     }},
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedCommandLine : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedCommandLine, FailsWithClearError) {
    Config config;
    const ParseRun run = Parse(GetParam().args, config);
    EXPECT_EQ(run.result.outcome, CommandLineOutcome::Failure);
    EXPECT_NE(run.result.error.find(GetParam().errorPart), std::string::npos) << run.result.error;
    GetParam().check(config);
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedCommandLine, testing::ValuesIn(kRefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLineHelp, HelpAndUsageListEveryOptionAndEndTheRun) {
    for (const char* option : {"--help", "-?", "--usage"}) {
        SCOPED_TRACE(option);
        Config config;
        const ParseRun run = Parse({"--log=1", option}, config);
        EXPECT_EQ(run.result.outcome, CommandLineOutcome::Exit);
        // --log=1 comes first but is not applied, because a request for help ends the run before
        // options reach the Config.
        EXPECT_FALSE(config.log);
        // These take a value, so the listing must show them with an equals sign; the three names
        // below are searched without one.
        for (const char* name : kTextOptionNames) {
            EXPECT_NE(run.printed.find("--" + std::string(name) + "="), std::string::npos) << name;
        }
        for (const char* name : {"--version", "--help", "--usage"}) {
            EXPECT_NE(run.printed.find(name), std::string::npos) << name;
        }
    }
}

TEST(CommandLineHelp, HelpShowsVersionAndHeading) {
    Config config;
    const ParseRun run = Parse({"--help"}, config);
    EXPECT_NE(run.printed.find("Downloader v3.0.0.1652, Dec  8 2011"), std::string::npos);
    EXPECT_NE(run.printed.find("Help options:"), std::string::npos);
}

TEST(OptionTable, KeepsTheTextOfEveryGivenOption) {
    const std::vector<const char*> argv{"program", "--port=1", "--maxuploads", "5", "--version"};
    const ParsedOptions parsed = BuildOptionTable(argv, stdout);
    EXPECT_EQ(parsed.outcome, CommandLineOutcome::Continue);
    // Keys lack the dashes, values stay unconverted text whether given after an equals sign or as
    // the next argument, and --version, which has no value here, gets no entry.
    EXPECT_EQ(parsed.options, (OptionMap{{"port", "1"}, {"maxuploads", "5"}}));
    EXPECT_TRUE(parsed.passThrough.empty());
}

TEST(OptionTable, EmptyArgumentListParses) {
    const ParsedOptions parsed = BuildOptionTable({}, stdout);
    EXPECT_EQ(parsed.outcome, CommandLineOutcome::Continue);
    EXPECT_TRUE(parsed.options.empty());
}

// The strings serve as writable argv storage, so wiping done in place shows up in them after the
// call. A value is overwritten with as many x as it had characters, "secret" with six and "other"
// with five, which keeps the argument's length, while the Config still has the real text.
TEST(SecretArguments, CookieValueWipedFromArgvButKeptInConfig) {
    std::string program = "quillmar-downloader";
    std::string joined = "--cookieData=secret";
    std::string separate = "--cookieData";
    std::string separateValue = "other";
    std::string similar = "--cookieDataX=keep";
    std::string name = "--cookieName=n";
    std::vector<char*> argv{program.data(), joined.data(), separate.data(), separateValue.data(), name.data()};
    Config config;
    const CommandLineResult result = ParseCommandLine(static_cast<int>(argv.size()), argv.data(), config);
    EXPECT_EQ(result.outcome, CommandLineOutcome::Continue) << result.error;
    EXPECT_EQ(config.cookieData, "other");
    EXPECT_EQ(config.cookieName, "n");
    EXPECT_EQ(joined, "--cookieData=xxxxxx");
    EXPECT_EQ(separate, "--cookieData");
    EXPECT_EQ(separateValue, "xxxxx");
    EXPECT_EQ(name, "--cookieName=n");

    // A name that merely begins with --cookieData is left alone, and so is what follows "--",
    // since it is not an option.
    std::string end = "--";
    std::string afterEnd = "--cookieData=after";
    std::vector<char*> more{program.data(), similar.data(), end.data(), afterEnd.data()};
    ScrubSecretArguments(more);
    EXPECT_EQ(similar, "--cookieDataX=keep");
    EXPECT_EQ(afterEnd, "--cookieData=after");
}

TEST(RemoveCharacterTest, RemovesEveryOccurrence) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // Covers leading, inner and doubled quotes, an empty text, one made of quotes alone and one
    // without a quote.
    for (const Case& c : {Case{"\"a\"b\"\"", "ab"}, Case{"", ""}, Case{"\"\"", ""}, Case{"none", "none"}}) {
        std::string text = c.text;
        RemoveCharacter(text, '"');
        EXPECT_EQ(text, c.expected);
    }
}

}  // namespace
}  // namespace Quillmar::App
