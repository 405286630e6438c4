/*
 * Turns the process arguments into option texts with popt and hands them to the configuration.
 * ParseCommandLine calls ParseArguments, which calls BuildOptionTable; there popt runs
 * OnOptionParsed, which fills a ParsedOptions, and ApplyOptions then receives the result. A
 * request for help or usage yields Exit before the configuration is touched. The secret option is
 * wiped from argv last, because the parser reads those same characters.
 */
#include "app/config/CommandLine.h"

#include <popt.h>

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace Quillmar::App {
namespace {

constexpr const char* kContextName = "createuser";
constexpr const char* kOptionDescription = "this is a downloader command";
constexpr const char* kVersionText = "Downloader v3.0.0.1652, Dec  8 2011\n";
constexpr const char* kSecretOption = "--cookieData";
constexpr int kHelpValue = 'h';
constexpr int kUsageValue = 'u';

// A missing name would end the popt table early.
static_assert(std::ranges::none_of(kTextOptionNames, [](const char* name) { return name == nullptr; }));

// Called by popt for every option of the main table: keeps the option's text
// (a later occurrence replaces an earlier one) and collects the pass-through
// arguments.
void OnOptionParsed(poptContext, poptCallbackReason reason, const poptOption* option, const char* argument,
                    const void* data) {
    if (reason != POPT_CALLBACK_REASON_OPTION || option->longName == nullptr) return;
    // The "version" entry takes no argument, so it is accepted but leaves nothing in the options.
    if (option->argInfo != POPT_ARG_STRING || argument == nullptr) return;
    auto& parsed = *static_cast<ParsedOptions*>(const_cast<void*>(data));
    parsed.options.insert_or_assign(option->longName, argument);
    if (strcasecmp(option->longName, "passThroughParams") == 0) {
        // Works on a copy, so the text stored under the option itself keeps its quotes.
        std::string value = argument;
        RemoveCharacter(value, '"');
        parsed.passThrough.push_back(std::move(value));
    }
}

std::vector<poptOption> MakeOptionTable(ParsedOptions& parsed, const poptOption* helpTable) {
    std::vector<poptOption> table;
    table.reserve(kTextOptionNames.size() + 4);
    // popt hands the callback entry's description to the callback as its data.
    table.push_back({nullptr, '\0', POPT_ARG_CALLBACK, reinterpret_cast<void*>(&OnOptionParsed), 0,
                     reinterpret_cast<const char*>(&parsed), nullptr});
    table.push_back({"version", '\0', POPT_ARG_NONE, nullptr, 0, kVersionText, nullptr});
    for (const char* name : kTextOptionNames) {
        // With a null storage address popt stores nothing itself; the text arrives through the
        // callback alone.
        table.push_back({name, '\0', POPT_ARG_STRING, nullptr, 0, kOptionDescription, nullptr});
    }
    // Help sits in an included table that has no callback, because popt returns an option's value
    // from poptGetNextOpt only when no callback handles that option.
    table.push_back(
        {nullptr, '\0', POPT_ARG_INCLUDE_TABLE, const_cast<poptOption*>(helpTable), 0, "Help options:", nullptr});
    table.push_back(POPT_TABLEEND);
    return table;
}

// Index of the first option argument longer than the limit, or 0.
std::size_t FindOverlongArgument(std::span<const char* const> args) {
    // Starts at 1 because args[0] is the program, which leaves 0 free to mean "none". An argument
    // of exactly the limit passes.
    for (std::size_t index = 1; index < args.size(); ++index) {
        if (std::strlen(args[index]) > Config::kMaxArgumentBytes) return index;
    }
    return 0;
}

}  // namespace

void RemoveCharacter(std::string& text, char character) {
    // std::remove only shifts the kept characters forward; erase then cuts the leftover tail.
    // Removing x from axbxc gives abc and drops the last 2 of the 5 characters.
    text.erase(std::remove(text.begin(), text.end(), character), text.end());
}

ParsedOptions BuildOptionTable(std::span<const char* const> args, std::FILE* helpOutput) {
    ParsedOptions parsed;
    // Checked before popt sees anything, so this refusal leaves options and passThrough empty.
    if (const std::size_t overlong = FindOverlongArgument(args)) {
        parsed.outcome = CommandLineOutcome::Failure;
        parsed.error = "command-line argument " + std::to_string(overlong) + " is longer than " +
                       std::to_string(Config::kMaxArgumentBytes) + " bytes";
        return parsed;
    }

    std::vector<const char*> argv;
    // popt skips the first entry as the program name, so an empty list still needs one. The count
    // passed below is then 1, as the closing null is not counted.
    if (args.empty()) argv.push_back("quillmar-downloader");
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(nullptr);

    const poptOption helpTable[] = {
        {"help", '?', POPT_ARG_NONE, nullptr, kHelpValue, "Show this help message", nullptr},
        {"usage", '\0', POPT_ARG_NONE, nullptr, kUsageValue, "Display brief usage message", nullptr},
        POPT_TABLEEND,
    };
    // The table holds the address of parsed, and popt keeps pointers to argv and to both tables,
    // so all of them must stay in place until poptFreeContext.
    const std::vector<poptOption> table = MakeOptionTable(parsed, helpTable);
    poptContext context = poptGetContext(kContextName, static_cast<int>(argv.size() - 1), argv.data(), table.data(), 0);
    // One call is enough: the text options are handled by the callback without a return, so popt
    // comes back for help or usage, at the end (-1) or with an error below -1.
    const int result = poptGetNextOpt(context);
    if (result == kHelpValue || result == kUsageValue) {
        if (result == kHelpValue)
            poptPrintHelp(context, helpOutput, 0);
        else
            poptPrintUsage(context, helpOutput, 0);
        parsed.outcome = CommandLineOutcome::Exit;
    } else if (result < -1) {
        // Built here because poptBadOption needs the context, which is freed below.
        parsed.warning = std::string("command-line option ") + poptBadOption(context, POPT_BADOPTION_NOALIAS) + ": " +
                         poptStrerror(result) + "; it and the arguments after it are ignored";
    }
    poptFreeContext(context);
    return parsed;
}

CommandLineResult ParseArguments(std::span<const char* const> args, Config& config, std::FILE* helpOutput) {
    const ParsedOptions parsed = BuildOptionTable(args, helpOutput);
    if (parsed.outcome == CommandLineOutcome::Exit) return {CommandLineOutcome::Exit, {}, {}};
    // Options given before a refused argument still apply.
    std::string error = config.ApplyOptions(parsed.options, parsed.passThrough);
    // The parser's refusal takes precedence over an error from ApplyOptions.
    if (parsed.outcome == CommandLineOutcome::Failure) return {CommandLineOutcome::Failure, parsed.error, {}};
    if (!error.empty()) return {CommandLineOutcome::Failure, std::move(error), {}};
    return {CommandLineOutcome::Continue, {}, parsed.warning};
}

CommandLineResult ParseCommandLine(int argc, char** argv, Config& config) {
    // A negative argc would turn into a huge size in the cast; -1 is taken as 0.
    const std::span<char*> args(argv, static_cast<std::size_t>(std::max(argc, 0)));
    std::vector<const char*> constArgs(args.begin(), args.end());
    CommandLineResult result = ParseArguments(constArgs, config, stdout);
    ScrubSecretArguments(args);
    return result;
}

void ScrubSecretArguments(std::span<char*> args) {
    const std::size_t prefixLength = std::strlen(kSecretOption);
    for (std::size_t index = 1; index < args.size(); ++index) {
        char* argument = args[index];
        // popt treats what follows "--" as plain arguments, so no option is looked for there.
        if (std::strcmp(argument, "--") == 0) return;
        // A longer name such as --cookieDataX passes this 12-character prefix test too, but its
        // next character is neither "=" nor the end, so it is left alone.
        if (std::strncmp(argument, kSecretOption, prefixLength) != 0) continue;
        if (argument[prefixLength] == '=') {
            // For --cookieData=abc the value starts at offset 13 and becomes xxx. The length stays
            // the same, so the closing zero and the neighbouring arguments are untouched.
            char* value = argument + prefixLength + 1;
            std::memset(value, 'x', std::strlen(value));
        } else if (argument[prefixLength] == '\0' && index + 1 < args.size()) {
            // Steps over the value as well, so that it is not examined as an option itself.
            ++index;
            std::memset(args[index], 'x', std::strlen(args[index]));
        }
    }
}

}  // namespace Quillmar::App
