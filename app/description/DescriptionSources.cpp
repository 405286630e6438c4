/*
 * Finds the download description and, with it, a cookie, a pane address and a download mode.
 * FindDownloadDescription chooses between a description file and the program file; in the program
 * file, certificates are tried before appended records. The embedded steps write into one shared
 * result, so a cookie or pane address found by a certificate pass without a description stays
 * unless a later step replaces it. The named cookie file is read at the end of each embedded pass
 * and so overrides embedded cookies; it is not read when the description comes from a file.
 */
#include "app/description/DescriptionSources.h"

#include "app/description/AppendedRecords.h"
#include "app/description/CookieText.h"
#include "app/description/ElfImage.h"
#include "app/description/PaneAddress.h"
#include "app/description/PeImage.h"
#include "app/description/ReadOnlyFile.h"

#include <algorithm>
#include <cerrno>
#include <array>
#include <optional>

namespace Quillmar::App {
namespace {

constexpr std::uint16_t kCookieCertificate = 5;
constexpr std::uint16_t kPaneCertificate = 6;

// Description certificate types in the order they are tried, with the
// largest data each may hold (its buffer less the 8-byte entry header).
struct DescriptionCertificate {
    std::uint16_t type;
    std::size_t maxData;
};
// The order is the priority. A type 7 entry with more than 204792 bytes of data is passed over,
// and type 8 is tried next.
constexpr std::array<DescriptionCertificate, 3> kDescriptionCertificates = {{
    {7, 204800 - 8},
    {8, 0x100000 - 8},
    {9, 0x200000 - 8},
}};
constexpr std::size_t kMaxCookieCertificateData = 2048 - 8;
constexpr std::size_t kMaxPaneCertificateData = 512 - 8;

std::vector<char> AsChars(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Gives the first match in table order. Later entries of the same type are not tried, even when
// the first proves too large or unreadable.
std::optional<CertificateEntry> FirstOfType(const std::vector<CertificateEntry>& entries, std::uint16_t type) {
    const auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.type == type; });
    if (it == entries.end()) return std::nullopt;
    return *it;
}

void ReadCookieFileIfNamed(const DescriptionSourceOptions& options, DescriptionSourceResult& result,
                           const LogSink& log) {
    if (options.cookieFile.empty()) return;
    // ReadCookieFile's result is ignored below, so this case needs its own flag: it makes
    // FindDownloadDescription drop the description and fail the start.
    if (IsPresentButNotRegular(options.cookieFile)) {
        result.cookieFileRefused = true;
        return;
    }
    ReadCookieFile(options.cookieFile, result.cookieName, result.cookieData, log);
}

std::string NotRegularText(const std::string& what, const std::filesystem::path& file) {
    return what + " \"" + file.string() + "\" is not a regular file; it is not read.\n";
}

void HandleRecord(const ReadOnlyFile& file, const AppendedRecord& record, const DescriptionSourceOptions& options,
                  DescriptionSourceResult& result, const LogSink& log) {
    if (record.tag == kModeRecordTag) {
        std::array<std::uint8_t, 4> mode{};
        // At most 4 bytes are read into a zeroed buffer, so a short payload is extended with
        // zeros: the single byte 02 gives mode 2. Bytes after the fourth are ignored, which is why
        // this branch needs no size limit.
        const auto used = std::span(mode).first(std::min<std::size_t>(4, record.payloadLength));
        if (file.ReadAt(record.payloadOffset, used)) result.downloadMode = std::int32_t(Le32(mode, 0));
        return;
    }
    // The limit is tested before the payload is loaded, as a trailer can state a length of up to 2
    // GiB.
    if (record.payloadLength > kMaxDescriptionBytes) {
        LogLine(log,
                "An appended record of " + std::to_string(record.payloadLength) + " bytes is too large; ignored.\n");
        // An oversized description still displaces the one found before it, just as an unreadable
        // one does below.
        if (record.tag == kDescriptionRecordTag) result.description.clear();
        return;
    }
    const auto payload = file.ReadRange(record.payloadOffset, record.payloadLength);
    // An unreadable payload empties the description, but leaves a cookie or pane address found so
    // far as it was.
    switch (record.tag) {
    case kDescriptionRecordTag:
        // A record nearer the start of the file replaces one found before it.
        result.description = payload ? AsChars(*payload) : std::vector<char>{};
        break;
    case kCookieRecordTag:
        // Records arrive from the end of the file backwards, so the accepted cookie nearest the
        // start wins; a refused one leaves the earlier cookie in place.
        if (payload) ApplyCookieText(TextOfBytes(*payload), result.cookieName, result.cookieData, log);
        break;
    case kPaneRecordTag:
        if (payload) SetPaneUrlIfAllowed(TextOfBytes(*payload), options.allowedPaneDomains, result.paneUrl, log);
        break;
    default: break;
    }
}

}  // namespace

std::string_view DefaultResponseName(std::int32_t gameId) {
    switch (gameId) {
    case 1: return "Vyr.tfil";
    case 2: return "Gravenholt III.tfil";
    case 3: return "DR2.tfil";
    // An empty view tells the caller that there is no default file. The names are literals, so the
    // returned view stays valid.
    default: return {};
    }
}

std::vector<char> LoadResponseFile(const std::filesystem::path& file, const LogSink& log) {
    const auto opened = ReadOnlyFile::Open(file);
    if (!opened) {
        // errno must be read before another call can change it. EINVAL stands for a file that is
        // not regular; other failures to open return empty without a log line.
        if (errno == EINVAL) LogLine(log, NotRegularText("The download description", file));
        return {};
    }
    if (opened->Size() > kMaxDescriptionBytes) {
        LogLine(log, "The download description \"" + file.string() + "\" is larger than " +
                         std::to_string(kMaxDescriptionBytes) + " bytes; it is not read.\n");
        return {};
    }
    const auto bytes = opened->ReadRange(0, opened->Size());
    return bytes ? AsChars(*bytes) : std::vector<char>{};
}

bool ResponseFromCertificates(const DescriptionSourceOptions& options, DescriptionSourceResult& result,
                              const LogSink& log) {
    const auto file = ReadOnlyFile::Open(options.programFile);
    if (!file) {
        LogLine(log, "Loading response from certificates failed with message:\nFailed to open process image.\n");
        return false;
    }
    const auto entries = EnumerateCertificates(*file);
    bool found = false;
    for (const DescriptionCertificate& kind : kDescriptionCertificates) {
        const auto entry = FirstOfType(entries, kind.type);
        if (!entry) continue;
        // An entry that is too large or unreadable does not end the search; the loop goes on to
        // the next type.
        if (auto data = ReadCertificateData(*file, *entry, kind.maxData)) {
            result.description = AsChars(*data);
            found = true;
            break;
        }
    }
    // The pane address and cookie are taken even when no description was found, and are kept for
    // the appended-record pass that follows.
    if (const auto pane = FirstOfType(entries, kPaneCertificate)) {
        if (const auto data = ReadCertificateData(*file, *pane, kMaxPaneCertificateData))
            SetPaneUrlIfAllowed(TextOfBytes(*data), options.allowedPaneDomains, result.paneUrl, log);
    }
    if (const auto cookie = FirstOfType(entries, kCookieCertificate)) {
        // The entry's presence alone sets the mode, so it holds even if the cookie text is then
        // refused. A mode record read later can still replace it.
        result.downloadMode = kCookieAuthorisedMode;
        if (const auto data = ReadCertificateData(*file, *cookie, kMaxCookieCertificateData))
            ApplyCookieText(TextOfBytes(*data), result.cookieName, result.cookieData, log);
    }
    ReadCookieFileIfNamed(options, result, log);
    return found;
}

void ResponseFromAppendedRecords(const DescriptionSourceOptions& options, DescriptionSourceResult& result,
                                 const LogSink& log) {
    // Only the description is reset. LoadEmbeddedResponse judges this pass by whether the
    // description is empty, so an old one must not remain.
    result.description.clear();
    if (const auto file = ReadOnlyFile::Open(options.programFile)) {
        // For an unrecognised program format the image end is 0, so the backward scan may run
        // almost to the start of the file.
        for (const AppendedRecord& record : FindAppendedRecords(*file, ProgramImageEnd(*file)))
            HandleRecord(*file, record, options, result, log);
    }
    ReadCookieFileIfNamed(options, result, log);
}

bool LoadEmbeddedResponse(const DescriptionSourceOptions& options, DescriptionSourceResult& result,
                          const LogSink& log) {
    if (ResponseFromCertificates(options, result, log)) return true;
    ResponseFromAppendedRecords(options, result, log);
    return !result.description.empty();
}

StartCheck FindDownloadDescription(const DescriptionSourceOptions& options, DescriptionSourceResult& result,
                                   const LogSink& log) {
    result.responseFile = options.responseFile;
    // Decided before the default name is filled in, so background mode with an unknown game still
    // counts as a file source and does not fall back to the program file.
    const bool fromFile = !result.responseFile.empty() || options.backgroundMode;
    if (result.responseFile.empty() && options.backgroundMode)
        result.responseFile = std::string(DefaultResponseName(options.gameId));

    if (fromFile) {
        // In background mode without a known game there is no file to read.
        result.description =
            result.responseFile.empty() ? std::vector<char>{} : LoadResponseFile(result.responseFile, log);
    } else {
        // The return value is not needed: the tests below look at the result itself.
        LoadEmbeddedResponse(options, result, log);
    }

    // Tested before the empty description, so that the error names the cookie file as the cause
    // even when a description was found.
    if (result.cookieFileRefused) {
        result.description.clear();
        return {kStartErrorNoDescription, NotRegularText("The cookie file", options.cookieFile)};
    }
    if (result.description.empty()) {
        const std::string source = !fromFile ? std::string("the program file") : "\"" + result.responseFile + "\"";
        return {kStartErrorNoDescription, "No download description was found in " + source + ".\n"};
    }
    return {};
}

}  // namespace Quillmar::App
