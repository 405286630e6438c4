// Config::ApplyOptions: the command-line options applied to the configuration.
#include "common/config/Config.h"

#include <cctype>
#include <charconv>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace Quillmar::App {
namespace {

// Decimal whole number in the 32-bit range, with the leading blanks and sign
// that atoi accepts; an empty text (or blanks only) is 0, as atoi makes it;
// anything else in the text refuses it.
std::optional<std::int32_t> ParseWholeNumber(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
    if (start == text.size()) return 0;
    // from_chars takes a minus but no plus, so one plus is skipped here: " +42" gives 42. For
    // "+-5" the plus stays in place and from_chars refuses the text; a lone "+" is refused the
    // same way.
    if (start + 1 < text.size() && text[start] == '+' && text[start + 1] != '-') ++start;
    const char* first = text.data() + start;
    const char* last = text.data() + text.size();
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    // The end test catches trailing characters, so "12x" and "12 " are refused. The error test
    // catches texts without digits and numbers beyond 32 bits, such as 3000000000.
    if (error != std::errc() || end != last) return std::nullopt;
    return value;
}

// Reads option texts by name and converts them, keeping the first refusal.
class OptionReader {
public:
    // Keeps only a reference, so the option map must outlive the reader.
    explicit OptionReader(const OptionMap& options) : options_(options) {}

    // The pointer leads into the map's own entry. Null means the option was not given, which
    // differs from an option given with an empty text.
    const std::string* Find(std::string_view name) const {
        const auto found = options_.find(name);
        return found == options_.end() ? nullptr : &found->second;
    }

    void Text(std::string_view name, std::string& field) const {
        if (const std::string* text = Find(name)) field = *text;
    }

    void Integer(std::string_view name, std::int32_t& field) {
        if (const std::optional<std::int32_t> value = Number(name)) field = *value;
    }

    // A 16-bit port; 0 and values outside the range are refused.
    void Port(std::string_view name, std::int32_t& field) {
        const std::optional<std::int32_t> value = Number(name);
        if (!value) return;
        if (*value < 1 || *value > 65535) {
            Refuse("option --" + std::string(name) + " needs a port number from 1 to 65535");
            return;
        }
        field = *value;
    }

    void Flag(std::string_view name, bool& field) {
        // An empty text parses as 0 and so clears the flag; an absent or refused option leaves the
        // field alone.
        if (const std::optional<std::int32_t> value = Number(name)) field = *value != 0;
    }

    // True when the flag is given and not 0.
    bool FlagSet(std::string_view name) {
        // Starts from false, so an absent or refused flag counts as not set, whatever the
        // configuration holds.
        bool value = false;
        Flag(name, value);
        return value;
    }

    void Refuse(std::string text) {
        if (error_.empty()) error_ = std::move(text);
    }

    const std::string& Error() const { return error_; }

private:
    std::optional<std::int32_t> Number(std::string_view name) {
        const std::string* text = Find(name);
        if (!text) return std::nullopt;
        std::optional<std::int32_t> value = ParseWholeNumber(*text);
        // An absent option and a refused one both come back as nullopt, so the callers leave their
        // field alone in either case; only the refused one records an error text.
        if (!value) Refuse("option --" + std::string(name) + " needs a whole number");
        return value;
    }

    const OptionMap& options_;
    std::string error_;
};

std::string JoinLines(std::span<const std::string> lines) {
    std::string text;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        if (index > 0) text += '\n';
        text += lines[index];
    }
    return text;
}

}  // namespace

// Reads the options straight into the fields, then settles the pass-through text, the save
// directory and the settings that follow from others. A refusal does not stop the run; the first
// one is returned at the end. The steps after the reads use the final field values, so the reads
// they depend on must stay above them.
std::string Config::ApplyOptions(const OptionMap& options, std::span<const std::string> passThrough) {
    OptionReader read(options);
    // An earlier value does not carry over: logging is on afterwards only if these options turn it
    // on.
    log = false;

    // These three work in one direction: a "seed" of 0 leaves seed as it was, and "nop2p" can turn
    // peer-to-peer off but not on.
    if (read.FlagSet("seed")) seed = true;
    if (read.FlagSet("flood")) flood = true;
    if (read.FlagSet("nop2p")) EnableP2P = false;
    // Set back first, so an absent or refused hiddenPort ends as 9112 and not as an earlier value.
    hiddenPort = 9112;
    read.Integer("choosepath", choosepath);
    read.Text("locale", locale);
    read.Text("responsefile", responsefile);
    read.Text("priorityfile", priorityfile);
    read.Text("url", url);
    read.Text("tracker", tracker);
    read.Flag("checkhashes", checkhashes);
    read.Text("launchtarget", launchtarget);
    read.Flag("allowincoming", allowincoming);
    read.Flag("trackerless", trackerless);
    read.Flag("spew", spew);
    const std::string* saveas = read.Find("saveas");
    read.Flag("noqmarseeds", noqmarseeds);
    read.Flag("onlyqmarseeds", onlyqmarseeds);
    read.Flag("noqmarpeers", noqmarpeers);
    read.Flag("onlyqmarpeers", onlyqmarpeers);
    read.Flag("noseeds", noseeds);
    read.Flag("piecestorage", piecestorage);
    read.Flag("nohttp", nohttp);
    // Flag needs a plain bool reference and background is atomic, so the value passes through a
    // local copy. Without the option, the value just read is written back.
    bool backgroundOption = background;
    read.Flag("background", backgroundOption);
    background = backgroundOption;
    read.Flag("launchedfromlauncher", launchedfromlauncher);
    read.Text("bgseed", bgseed);
    read.Integer("autolaunch", autolaunch);
    read.Flag("log", log);
    read.Text("logFolder", logFolder);
    read.Text("cookiefile", cookiefile);
    read.Text("cookieName", cookieName);
    read.Text("cookieData", cookieData);
    read.Text("directDownloadURL", directDownloadURL);
    read.Integer("hiddenProcessing", hiddenProcessing);
    read.Port("hiddenPort", hiddenPort);
    read.Flag("closewhendiskfull", closewhendiskfull);
    read.Flag("autothrottle", autothrottle);
    read.Flag("usemetafile", usemetafile);
    read.Flag("throttleforeground", throttleforeground);
    read.Flag("scratch", scratch);
    read.Flag("rescanifbadpiece", rescanifbadpiece);
    read.Flag("memcached", memcached);
    read.Text("mcconfpath", mcconfpath);
    read.Text("idleopt", idleopt);
    read.Integer("maxallowwhenslow", maxallowwhenslow);
    read.Flag("dontusetracker", dontusetracker);
    read.Flag("dontusebonjour", dontusebonjour);
    read.Flag("streaming", streaming);
    read.Flag("mtui", mtui);
    read.Text("downloadlabel", downloadlabel);
    read.Flag("usenewthreshold", usenewthreshold);
    read.Flag("uponly", uponly);
    read.Flag("noskin", noskin);
    read.Flag("downloadall", downloadall);
    read.Flag("agentmode", agentmode);
    read.Port("agentport", agentport);
    read.Integer("agenttaskid", agenttaskid);
    read.Flag("agentshowui", agentshowui);
    read.Flag("fullfilecheck", fullfilecheck);

    if (!passThrough.empty()) passThroughText = JoinLines(passThrough);
    // Example: arguments "a" and "b" with port 9112 give four lines: "a", "b",
    // "--hiddenProcessing=1" and "--hiddenPort=9112 ". Any non-zero hiddenProcessing is passed on
    // as 1.
    if (hiddenProcessing != 0) {
        if (!passThroughText.empty()) passThroughText += '\n';
        passThroughText += "--hiddenProcessing=1\n--hiddenPort=" + std::to_string(hiddenPort) + " ";
    }

    if (saveas && !saveas->empty()) {
        std::error_code error;
        // lexically_normal folds "." and ".." by text alone, so the length test sees the folder as
        // it will be stored: "/data/x/../y" counts as "/data/y".
        const std::filesystem::path absolute = std::filesystem::absolute(*saveas, error).lexically_normal();
        if (error) {
            read.Refuse("option --saveas: the folder cannot be made absolute: " + error.message());
        } else if (absolute.native().size() > kMaxPathBytes) {
            read.Refuse("option --saveas: the absolute folder is longer than " + std::to_string(kMaxPathBytes) +
                        " bytes");
        } else {
            // Only an accepted folder gets here. It also replaces whatever the choosepath option
            // gave, which is why this follows the reads.
            saveDirectory = absolute.native();
            choosepath = 0;
        }
    }

    if (noseeds) noqmarseeds = true;
    // The order of these steps counts: memcached turns piecestorage on only after the seeding
    // test, so memcached alone leaves autothrottle unchanged, while an explicit piecestorage turns
    // it off.
    if (IsSeedingRequested()) autothrottle = false;
    if (memcached) piecestorage = true;
    return read.Error();
}

}  // namespace Quillmar::App
