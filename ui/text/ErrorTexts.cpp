/*
 * Turns error numbers and condition codes into texts of the current locale. Errors go through a
 * switch in which two numbers also put the detail value into a template. Conditions index a table
 * of string keys, and one range check serves both the text and the help-page lookup. Nothing is
 * kept between calls.
 */
#include "ui/text/ErrorTexts.h"

#include "ui/text/LocalizedText.h"
#include "ui/text/SizeTexts.h"

#include <array>
#include <string_view>

namespace Download {
namespace {

constexpr std::size_t kErrorTextSize = 512;

// Both members are string keys, not display texts. An entry's place in kConditions is its code, so
// inserting one in the middle renumbers all that follow.
struct ConditionKeys {
    std::string_view text;
    std::string_view helpUrl;
};

// Condition codes 0..16.
constexpr std::array<ConditionKeys, 17> kConditions = {{
    {"AlertNone", ""},
    {"AlertFirewall", "AlertFirewallURL"},
    {"AlertTrackerNotResponding", "AlertTrackerNotRespondingURL"},
    {"AlertNoDirectDownload", "AlertNoDirectDownloadURL"},
    {"AlertListeningPort", "AlertListeningPortURL"},
    {"AlertProblemsSaving", "AlertProblemsSavingURL"},
    {"AlertPeerToPeerDisabled", "AlertPeerToPeerDisabledURL"},
    {"AlertIncompatibleNetworkCardPeerToPeerDisabled", "AlertIncompatibleNetworkCardURL"},
    {"AlertIncompatibleNetworkCardPeerToPeerEnabled", "AlertIncompatibleNetworkCardURL"},
    {"AlertDataVerificationError", "AlertDataVerificationErrorURL"},
    {"AlertDataVerificationError", "AlertDataVerificationErrorURL"},
    {"AlertTrackerError", "AlertTrackerErrorURL"},
    {"DownloadNotAuthorized", "AlertDownloadNotAuthorizedURL"},
    {"DownloadExpired", "AlertDownloadExpiredURL"},
    {"AlertTrackerError", "AlertTrackerErrorURL"},
    {"AlertConnectionLost", "AlertConnectionLostURL"},
    {"InsufficientSpaceFree", "AlertInsufficientSpaceURL"},
}};

const ConditionKeys* FindCondition(int code) {
    // The check comes before the cast, since a negative code would turn into a huge index.
    if (code < 0 || code >= static_cast<int>(kConditions.size())) return nullptr;
    return &kConditions[static_cast<std::size_t>(code)];
}

}  // namespace

std::string GetErrorText(int error, std::int64_t detail) {
    switch (error) {
    case 0: return GetLocalizedString("NoError");
    case 1: return GetLocalizedString("InvalidResponseData");
    case 2: return FormatLocalizedTextWithin(kErrorTextSize, "InsufficientSpaceFree", FormatByteSize(detail));
    case 3: return GetLocalizedString("CouldNotConnectToTracker");
    case 4: return GetLocalizedString("CouldNotInitializeStorage");
    case 5:
        if (detail == 6 || detail == 128) return GetLocalizedString("InsufficientSpace");
        // The cast makes the argument an 'i'. Passed as 64 bits it would count as an 'l', and a
        // template with "%d" would be refused.
        return FormatLocalizedTextWithin(kErrorTextSize, "IOError2", static_cast<int>(detail));
    case 6: return GetLocalizedString("AlreadyRunning");
    case 7: return GetLocalizedString("DownloadNotAuthorized");
    case 8: return GetLocalizedString("MustBeAdmin");
    case 10: return GetLocalizedString("CouldNotWriteStorage");
    // Also reached by 9, which has no case: the text then ends in "9".
    default: return GetLocalizedString("UnknownError") + std::to_string(error);
    }
}

std::string GetConditionText(int code) {
    const ConditionKeys* keys = FindCondition(code);
    return keys ? GetLocalizedString(keys->text) : std::string();
}

std::string GetConditionHelpUrl(int code) {
    const ConditionKeys* keys = FindCondition(code);
    // A condition without a help key returns early, because looking up an empty key could yield a
    // braced placeholder instead of nothing.
    return keys && !keys->helpUrl.empty() ? GetLocalizedString(keys->helpUrl) : std::string();
}

}  // namespace Download
