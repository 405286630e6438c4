#pragma once

#include "common/config/Config.h"

#include <array>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace Quillmar::App {

// The text options of the command line, in table order. Each is written
// "--name=value" or "--name value"; names are case-sensitive.
inline constexpr std::array<const char*, 72> kTextOptionNames = {"seed",
                                                                 "flood",
                                                                 "port",
                                                                 "choosepath",
                                                                 "responsefile",
                                                                 "priorityfile",
                                                                 "responselist",
                                                                 "locale",
                                                                 "url",
                                                                 "tracker",
                                                                 "checkhashes",
                                                                 "minuploadrate",
                                                                 "maxuploadrate",
                                                                 "launchtarget",
                                                                 "maxsimultaneous",
                                                                 "maxuploads",
                                                                 "maxallowin",
                                                                 "allowincoming",
                                                                 "trackerless",
                                                                 "spew",
                                                                 "passThroughParams",
                                                                 "updateinterval",
                                                                 "saveas",
                                                                 "minpeers",
                                                                 "noqmarseeds",
                                                                 "onlyqmarseeds",
                                                                 "noqmarpeers",
                                                                 "onlyqmarpeers",
                                                                 "noseeds",
                                                                 "piecestorage",
                                                                 "nohttp",
                                                                 "nop2p",
                                                                 "background",
                                                                 "launchedfromlauncher",
                                                                 "bgseed",
                                                                 "autolaunch",
                                                                 "maxpending",
                                                                 "directfloor",
                                                                 "cookiefile",
                                                                 "cookieName",
                                                                 "cookieData",
                                                                 "directDownloadURL",
                                                                 "logfile",
                                                                 "log",
                                                                 "logFolder",
                                                                 "silent",
                                                                 "hiddenProcessing",
                                                                 "hiddenPort",
                                                                 "closewhendiskfull",
                                                                 "autothrottle",
                                                                 "usemetafile",
                                                                 "throttleforeground",
                                                                 "scratch",
                                                                 "rescanifbadpiece",
                                                                 "memcached",
                                                                 "mcconfpath",
                                                                 "idleopt",
                                                                 "maxallowwhenslow",
                                                                 "dontusetracker",
                                                                 "dontusebonjour",
                                                                 "streaming",
                                                                 "mtui",
                                                                 "downloadlabel",
                                                                 "usenewthreshold",
                                                                 "uponly",
                                                                 "noskin",
                                                                 "downloadall",
                                                                 "agentmode",
                                                                 "agentport",
                                                                 "agenttaskid",
                                                                 "agentshowui",
                                                                 "fullfilecheck"};

enum class CommandLineOutcome {
    Continue,  // start-up goes on
    Exit,      // help or usage was printed: end the process with code 0
    Failure,   // refused: end the process with a non-zero code
};

// What one pass over the arguments found.
struct ParsedOptions {
    CommandLineOutcome outcome = CommandLineOutcome::Continue;
    std::string error;
    std::string warning;                   // the argument at which parsing stopped, and why
    OptionMap options;                     // the last text of every option given
    std::vector<std::string> passThrough;  // one entry per "passThroughParams", quotes removed
};

struct CommandLineResult {
    CommandLineOutcome outcome = CommandLineOutcome::Continue;
    std::string error;    // for Failure: what was refused
    std::string warning;  // for Continue: the arguments that were not parsed, one line
};

// Parses the arguments (args[0] is the program) with the option table.
// Parsing stops at the first argument the parser rejects (an unknown option,
// a missing value): the options before it are kept and the run goes on with
// a warning, so that a caller passing an option this build lacks still gets
// its download. An argument longer than Config::kMaxArgumentBytes refuses the
// whole command line. Help and usage texts go to helpOutput.
ParsedOptions BuildOptionTable(std::span<const char* const> args, std::FILE* helpOutput);

// Parses the arguments and applies them to the configuration.
CommandLineResult ParseArguments(std::span<const char* const> args, Config& config, std::FILE* helpOutput);

// The process's own command line: parsed (help to standard output), applied,
// then the secret values are wiped from argv so that other users cannot read
// them from the process list.
CommandLineResult ParseCommandLine(int argc, char** argv, Config& config);

// Overwrites the value of every "cookieData" option in place.
void ScrubSecretArguments(std::span<char*> args);

// Removes every occurrence of a character from the text.
void RemoveCharacter(std::string& text, char character);

}  // namespace Quillmar::App
