#pragma once

#include "app/description/LogSink.h"
#include "app/description/TrackerCheck.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace Quillmar::App {

// Largest download description read from any source.
inline constexpr std::uint64_t kMaxDescriptionBytes = 64ull * 1024 * 1024;

// What the description sources need of the configuration.
struct DescriptionSourceOptions {
    std::string responseFile;  // "responsefile"
    std::string cookieFile;    // "cookiefile"
    bool backgroundMode = false;
    std::int32_t gameId = 0;  // the detected game, for its default description file
    std::filesystem::path programFile = "/proc/self/exe";
    std::vector<std::string> allowedPaneDomains;
};

// What the sources found. The caller fills the cookie fields with the
// configuration's "cookieName" and "cookieData" first; the sources replace
// them only when they find a cookie.
struct DescriptionSourceResult {
    std::vector<char> description;
    std::string responseFile;  // "responsefile" after the search; background mode names the game's file
    std::string paneUrl;
    std::string cookieName;
    std::string cookieData;
    std::int32_t downloadMode = 0;
    bool cookieFileRefused = false;  // the named cookie file is not a regular file
};

// The default description file of a game: "Vyr.tfil" (1), "Gravenholt III.tfil"
// (2), "DR2.tfil" (3); empty for no game.
std::string_view DefaultResponseName(std::int32_t gameId);

// The whole file; empty when it is missing, unreadable, not a regular file or
// larger than kMaxDescriptionBytes (the last two are logged).
std::vector<char> LoadResponseFile(const std::filesystem::path& file, const LogSink& log);

// The description in the program file's attribute certificate table (types
// 7, 8, 9 in this order, each within its size), the pane address (type 6) and
// the cookie (type 5, which also sets download mode 1); then the cookie file.
// Returns whether a description was found.
bool ResponseFromCertificates(const DescriptionSourceOptions& options, DescriptionSourceResult& result,
                              const LogSink& log);

// The description, cookie, mode and pane address from the records appended
// behind the program file's image (see FindAppendedRecords); then the cookie file.
void ResponseFromAppendedRecords(const DescriptionSourceOptions& options, DescriptionSourceResult& result,
                                 const LogSink& log);

// Certificates first; the appended records when they held no description.
bool LoadEmbeddedResponse(const DescriptionSourceOptions& options, DescriptionSourceResult& result, const LogSink& log);

// The sources in their order: "responsefile"; in background mode the game's
// default description file; otherwise the program file. Start error 1 when
// none gave a description.
StartCheck FindDownloadDescription(const DescriptionSourceOptions& options, DescriptionSourceResult& result,
                                   const LogSink& log);

}  // namespace Quillmar::App
