/*
 * Looks up English window texts by key and maps condition numbers to such keys. ConditionText
 * chains the two steps: the number selects a key in kConditionKeys, and UiText finds the text for
 * it in kEnglishTexts. Both tables are constants, so the lookups share no changing state and need
 * no setup.
 */
#include "ui/win32ui/UiText.h"

#include <array>
#include <utility>

namespace Download {
namespace {

// The size must follow the number of entries. Too small a size does not compile; too large a one
// adds empty pairs, and an empty key would then match one of them instead of yielding "{}".
constexpr std::array<std::pair<std::string_view, std::string_view>, 28> kEnglishTexts = {{
    {"Title", "Quillmar Downloader"},
    {"BackgroundTitle", "Quillmar Background Downloader"},
    {"Error", "Error"},
    {"Cancel", "&Cancel"},
    {"Close", "&Close"},
    {"Waiting", "Waiting..."},
    {"Closing", "Closing..."},
    {"ChooseDestinationDirectory", "Choose a destination directory:"},
    {"InvalidPath", "Invalid path chosen!  Please choose again."},
    {"Initializing", "Initializing \"%s\"..."},
    {"CheckingExisting", "Checking \"%s\"..."},
    {"Downloading", "Downloading \"%s\"..."},
    {"DownloadComplete", "Finished downloading \"%s\"."},
    {"Failed", "Failed to download \"%s\"."},
    {"AlertNone", "No problems detected."},
    {"AlertFirewall", "Your computer appears to be behind a firewall."},
    {"AlertTrackerNotResponding", "The tracker is not responding."},
    {"AlertNoDirectDownload", "No direct download server is responding."},
    {"AlertListeningPort", "A listening port could not be opened."},
    {"AlertProblemsSaving", "There were multiple problems saving data."},
    {"AlertPeerToPeerDisabled", "Note: Peer-to-Peer networking is disabled."},
    {"AlertIncompatibleNetworkCardPeerToPeerDisabled", "An incompatible network driver was detected, peer to peer is disabled."},
    {"AlertIncompatibleNetworkCardPeerToPeerEnabled", "An incompatible network driver was detected and peer to peer is enabled."},
    {"AlertDataVerificationError", "Data verification failed."},
    {"AlertTrackerError", "There was an error talking to the server."},
    {"AlertConnectionLost", "Lost Internet Connection!"},
    {"DownloadNotAuthorized", "This download is not authorized."},
    {"DownloadExpired", "This download has expired."},
}};

// Condition codes 0..16 and the keys of their lines.
constexpr std::array<std::string_view, 17> kConditionKeys = {
    "AlertNone", "AlertFirewall", "AlertTrackerNotResponding", "AlertNoDirectDownload",
    "AlertListeningPort", "AlertProblemsSaving", "AlertPeerToPeerDisabled",
    "AlertIncompatibleNetworkCardPeerToPeerDisabled", "AlertIncompatibleNetworkCardPeerToPeerEnabled",
    "AlertDataVerificationError", "AlertDataVerificationError", "AlertTrackerError", "DownloadNotAuthorized",
    "DownloadExpired", "AlertTrackerError", "AlertConnectionLost", "InsufficientSpaceFree",
};

}  // namespace

// Searches from the top with an exact, case-sensitive comparison, so the first of two equal keys
// would win. A "%s" in the text is returned unfilled: "Downloading" yields a template, not a
// finished line.
std::string UiText(std::string_view key)
{
    for (const auto& [name, text] : kEnglishTexts) {
        if (name == key) return std::string(text);
    }
    return "{" + std::string(key) + "}";
}

// The position in the table is the code, so entries must not be reordered; codes 9 and 10 share
// one key, as do 11 and 14. The view refers to a string literal and stays valid after the call.
std::string_view ConditionTextKey(int code)
{
    // Negative codes must be turned away before the cast to size_t, which would make them huge
    // indexes.
    if (code < 0 || code >= static_cast<int>(kConditionKeys.size())) return {};
    return kConditionKeys[static_cast<std::size_t>(code)];
}

std::string ConditionText(int code)
{
    // The empty key is caught here because UiText would answer "{}" for it. Code 2 gives
    // "AlertTrackerNotResponding" and so "The tracker is not responding."; code 17 gives an empty
    // string.
    const std::string_view key = ConditionTextKey(code);
    return key.empty() ? std::string() : UiText(key);
}

}  // namespace Download
