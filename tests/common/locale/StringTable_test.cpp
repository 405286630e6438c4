// The locales, the language-id and name tables, and the built-in table.

#include "common/locale/StringTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace Quillmar::App {
namespace {

// Every key the program's texts are looked up by.
const char* const kKeys[] = {
    "AboutXHours",
    "AboutXMinutes",
    "AdvancedOptions",
    "AdvancedOptionsMenu",
    "AlertAlreadyRunningURL",
    "AlertConnectionLost",
    "AlertConnectionLostURL",
    "AlertCouldNotInitializeStorageURL",
    "AlertDataVerificationError",
    "AlertDataVerificationErrorURL",
    "AlertDownloadExpiredURL",
    "AlertDownloadNotAuthorizedURL",
    "AlertDownloaderCorrupted",
    "AlertDownloaderCorruptedURL",
    "AlertFirewall",
    "AlertFirewallURL",
    "AlertIncompatibleNetworkCard",
    "AlertIncompatibleNetworkCardPeerToPeerDisabled",
    "AlertIncompatibleNetworkCardPeerToPeerEnabled",
    "AlertIncompatibleNetworkCardURL",
    "AlertInsufficientSpace",
    "AlertInsufficientSpaceURL",
    "AlertInvalidDestinationURL",
    "AlertListeningPort",
    "AlertListeningPortURL",
    "AlertNoDirectDownload",
    "AlertNoDirectDownloadURL",
    "AlertNone",
    "AlertPeerToPeerDisabled",
    "AlertPeerToPeerDisabledURL",
    "AlertProblemsSaving",
    "AlertProblemsSavingURL",
    "AlertTrackerError",
    "AlertTrackerErrorURL",
    "AlertTrackerNotResponding",
    "AlertTrackerNotRespondingURL",
    "AlreadyRunning",
    "AutomaticApplyPatch",
    "AutomaticApplyPatchInfo",
    "BackgroundTitle",
    "BadDataFromTracker",
    "BadDriver",
    "Bytes",
    "Calculating",
    "Cancel",
    "CancelDownloading",
    "CancelMac",
    "CheckingExisting",
    "ChooseDestinationDirectory",
    "ClickHereHavingProblems",
    "ClickHereMoreInfo",
    "Close",
    "Closing",
    "ColumnBadPieces",
    "ColumnChoked",
    "ColumnConnection",
    "ColumnDone",
    "ColumnDownActive",
    "ColumnDownRate",
    "ColumnDownTotal",
    "ColumnInterested",
    "ColumnLocal",
    "ColumnPeerID",
    "ColumnQueued",
    "ColumnTime",
    "ColumnUpActive",
    "ColumnUpRate",
    "ColumnUpTotal",
    "Completed",
    "CompletedInfo",
    "ConnectionInfo",
    "ConnectionInfoTitle",
    "ConnectionLost",
    "CopyMsgCopied",
    "CopyMsgOf",
    "CopyrightInfo",
    "CouldNotConnectToTracker",
    "CouldNotInitializeStorage",
    "CouldNotStartServer",
    "CouldNotWriteStorage",
    "CouldnotConnectHeader",
    "CouldnotConnectMessage",
    "Q3Class",
    "Q3Title",
    "DataCorruptedOnDisk",
    "Day",
    "Days",
    "DetectedCard",
    "DisablePeerToPeer",
    "DoesntReplyLauncher",
    "DownloadComplete",
    "DownloadCompletedIn",
    "DownloadExpired",
    "DownloadFromParent",
    "DownloadFromParentDR2",
    "DownloadHashInfo",
    "DownloadNotAuthorized",
    "DownloadRate",
    "DownloadRateInfo",
    "DownloadSpeed",
    "DownloadSpeedFast",
    "DownloadSpeedNormal",
    "DownloadSpeedSlow",
    "DownloadTimeInfo",
    "Downloaded",
    "DownloadedInfo",
    "DownloadedInfo2",
    "Downloading",
    "DriverDate",
    "EnableSafeMode",
    "Error",
    "ErrorTitle",
    "EstimatedTimeInfo",
    "EstimatedTimeLeft",
    "FAQURL",
    "FailToLaunch",
    "Failed",
    "Finished",
    "FinishedMac",
    "FirewallMessage",
    "FirewallURL",
    "GetPieceFailedHashCheck",
    "Gigabytes",
    "HTTPDirectDownload",
    "HelpLabel",
    "Hour",
    "Hours",
    "IOError",
    "IOError2",
    "Initializing",
    "InstallMac",
    "InsufficientSpace",
    "InsufficientSpaceFree",
    "InsufficientSpaceFree2",
    "InvalidPath",
    "InvalidResponseData",
    "KeyDoesNotMatch",
    "Kilobytes",
    "LegalFAQURL",
    "LegalLink",
    "LegalWarning",
    "LessThan2Minutes",
    "LicenseAccept",
    "LicenseDecline",
    "LicenseWindowTitle",
    "LocalAddressInfo",
    "Log",
    "Megabytes",
    "MenuAboutDownloader",
    "MenuAdvanced",
    "MenuBringAllToFront",
    "MenuClose",
    "MenuConnectionInfo",
    "MenuCopy",
    "MenuCut",
    "MenuDelete",
    "MenuEdit",
    "MenuExit",
    "MenuFile",
    "MenuHelp",
    "MenuHideDownloader",
    "MenuHideOthers",
    "MenuLog",
    "MenuMinimize",
    "MenuPaste",
    "MenuPreferences",
    "MenuQuitDownloader",
    "MenuRedo",
    "MenuSelectAll",
    "MenuServices",
    "MenuShowAll",
    "MenuShowFolder",
    "MenuShowInFinder",
    "MenuTechSupportPage",
    "MenuUndo",
    "MenuView",
    "MenuWindow",
    "MenuZoom",
    "Minute",
    "Minutes",
    "MoreInfo",
    "MustBeAdmin",
    "NetworkCardDriverLink",
    "NewVersion",
    "NoBgDownload",
    "NoDownload",
    "NoError",
    "OK",
    "OnlineStoreAuthFailure",
    "PatchMac",
    "Pause",
    "PeerIDInfo",
    "PieceFailedHashCheck",
    "PortLabel",
    "PreferencesEnableBackgroundDownloadingCheckbox",
    "PreferencesEnableBackgroundDownloadingInfo",
    "PreferencesEnableBackgroundDownloadingInfoDR2",
    "PreferencesEnableBackgroundDownloadingURL",
    "PreferencesEnableFullSpeed",
    "PreferencesEnableFullSpeedInfo",
    "PreferencesEnableFullSpeedURL",
    "PreferencesEnablePeerCheckbox",
    "PreferencesEnablePeerInfo",
    "PreferencesEnablePeerURL",
    "PreferencesWindowTitle",
    "PublicAddressInfo",
    "Quit",
    "ReconnectedToTracker",
    "RestoreDefaults",
    "Resume",
    "RunningUntilClosed",
    "DR2Class",
    "DR2Title",
    "SafeMode",
    "SafeModeWarning",
    "SaveButton",
    "SavePrompt",
    "Second",
    "Seconds",
    "SoftwareUpdate",
    "SystemRequired",
    "TechSupportBackgroundLink",
    "TechSupportLink",
    "Title",
    "TransferRateInfo",
    "TransferredInfo",
    "UnitsPerSecond",
    "UnknownError",
    "UnknownWarning",
    "UpdaterTitle",
    "UploadRate",
    "UploadRateInfo",
    "Uploaded",
    "UploadedInfo",
    "Verifying",
    "Waiting",
    "Warning",
    "VyrClass",
    "VyrTitle",
};

TEST(LocaleCode, IsTheNameAsABigEndianWord) {
    // The first letter lands in the highest byte: e, n, U, S are 65, 6E, 55, 53 in hexadecimal,
    // which gives 0x656E5553. The case of the letters counts, since it changes the bytes.
    EXPECT_EQ(LocaleCode(Locale::enUS), 0x656E5553);
    EXPECT_EQ(LocaleCode(Locale::zhTW), 0x7A685457);
}

TEST(LocaleFromLangId, MapsTheListedIdsAndElseEnglish) {
    struct Case {
        int langId;
        Locale locale;
    };
    // Ids are matched whole, not by their language part. 3084 is 0x0C0C and shares the low bits
    // 0x0C with 1036 (0x040C, French), yet it falls to English because it is not listed. Likewise
    // 3082 and 2058 have the same language part and lead to two different Spanish locales. Zero, a
    // negative id and 65535 take the same way out to English.
    const Case cases[] = {
        {1042, Locale::koKR}, {2057, Locale::enGB}, {3082, Locale::esES}, {2058, Locale::esMX}, {1036, Locale::frFR},
        {1031, Locale::deDE}, {2052, Locale::zhCN}, {1028, Locale::zhTW}, {1049, Locale::ruRU}, {1029, Locale::csCZ},
        {1040, Locale::itIT}, {1041, Locale::jaJP}, {1045, Locale::plPL}, {1046, Locale::ptBR}, {2070, Locale::ptPT},
        {1033, Locale::enUS}, {0, Locale::enUS},    {-1, Locale::enUS},   {3084, Locale::enUS}, {65535, Locale::enUS},
    };
    // Comparing the names instead of the enum values makes a failure print the two locales in
    // readable form, next to the id that caused it.
    for (const Case& c : cases) EXPECT_EQ(LocaleName(LocaleFromLangId(c.langId)), LocaleName(c.locale)) << c.langId;
}

TEST(LocaleFromName, MatchesTheGroupsIgnoringCase) {
    struct Case {
        const char* name;
        Locale locale;
    };
    // Each locale answers to a group of spellings, compared as whole names without regard to case:
    // "dede" matches deDE. "enTW" and "enCN" belong to the two Chinese locales in spite of their
    // first letters. A bare "de" or an unlisted region such as "de_AT" is not taken as German and
    // gives English, as do the empty and the unknown name.
    const Case cases[] = {
        {"English", Locale::enUS}, {"english", Locale::enUS}, {"en_US", Locale::enUS},   {"Korean", Locale::koKR},
        {"ko_KR", Locale::koKR},   {"FRENCH", Locale::frFR},  {"fr_FR", Locale::frFR},   {"German", Locale::deDE},
        {"dede", Locale::deDE},    {"de_DE", Locale::deDE},   {"Spanish", Locale::esES}, {"es_ES", Locale::esES},
        {"enTW", Locale::zhTW},    {"zh_TW", Locale::zhTW},   {"enCN", Locale::zhCN},    {"zh_CN", Locale::zhCN},
        {"en_GB", Locale::enGB},   {"esMX", Locale::esMX},    {"Russian", Locale::ruRU}, {"ru_RU", Locale::ruRU},
        {"cs_CZ", Locale::csCZ},   {"it_IT", Locale::itIT},   {"ja_JP", Locale::jaJP},   {"pl_PL", Locale::plPL},
        {"pt_BR", Locale::ptBR},   {"ptPT", Locale::ptPT},    {"", Locale::enUS},        {"Klingon", Locale::enUS},
        {"de", Locale::enUS},      {"de_AT", Locale::enUS},
    };
    for (const Case& c : cases) EXPECT_EQ(LocaleName(LocaleFromName(c.name)), LocaleName(c.locale)) << c.name;
    // A null name is accepted and counts as unknown, so a caller may pass on a missing setting
    // without testing it first.
    EXPECT_EQ(LocaleFromName(nullptr), Locale::enUS);
}

TEST(LocaleFromEnvironment, TakesTheFirstSetVariableWithoutCodesetOrModifier) {
    struct Case {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        Locale locale;
    };
    // The variables are asked in the order of the columns, and a null or empty one is passed over.
    // The first one with content decides even if its name is unknown: "C" in the first column
    // gives English although the third says German. What follows a dot or an at sign is cut before
    // the lookup, so "pt_BR.ISO-8859-1@latin" becomes "pt_BR", and ".UTF-8" becomes an empty name,
    // which gives English.
    const Case cases[] = {
        {nullptr, nullptr, "de_DE.UTF-8", Locale::deDE},
        {nullptr, nullptr, "fr_FR@euro", Locale::frFR},
        {nullptr, nullptr, "pt_BR.ISO-8859-1@latin", Locale::ptBR},
        {nullptr, nullptr, "ja_JP", Locale::jaJP},
        {nullptr, "ko_KR.UTF-8", "de_DE.UTF-8", Locale::koKR},
        {"zh_TW.Big5", "ko_KR.UTF-8", "de_DE.UTF-8", Locale::zhTW},
        {"", "", "ru_RU.KOI8-R", Locale::ruRU},
        {"C", nullptr, "de_DE.UTF-8", Locale::enUS},
        {nullptr, nullptr, "POSIX", Locale::enUS},
        {nullptr, nullptr, "C.UTF-8", Locale::enUS},
        {nullptr, nullptr, "en_AU.UTF-8", Locale::enUS},
        {nullptr, nullptr, ".UTF-8", Locale::enUS},
        {nullptr, nullptr, nullptr, Locale::enUS},
    };
    for (const Case& c : cases) {
        // A missing variable is printed as a dash, which keeps it apart in the failure text from
        // one that is set but empty.
        EXPECT_EQ(LocaleName(LocaleFromEnvironment(c.lcAll, c.lcMessages, c.lang)), LocaleName(c.locale))
            << (c.lcAll ? c.lcAll : "-") << " " << (c.lcMessages ? c.lcMessages : "-") << " "
            << (c.lang ? c.lang : "-");
    }
}

TEST(StringTable, HoldsEveryKeyInEveryLocale) {
    // The process-wide table is reached through a const reference, so the tests that use it can
    // read it but not change its current locale for others.
    const StringTable& table = StringTable::Process();
    // Building a set drops the order of kKeys, which is not strictly alphabetical, and lets the
    // later comparison disregard the order in which the table lists its keys.
    const std::set<std::string_view> expected(std::begin(kKeys), std::end(kKeys));
    // Checks the list itself before the table: a key written twice in kKeys would shrink the set
    // below 239 and stop the test here. A new key needs its entry in kKeys and a higher number on
    // this line.
    ASSERT_EQ(expected.size(), 239u);
    for (std::size_t index = 0; index < kLocaleCount; ++index) {
        // The cast relies on the Locale values running from 0 up to kLocaleCount without a gap.
        const Locale locale = static_cast<Locale>(index);
        const std::vector<std::string_view> keys = table.Keys(locale);
        // Set equality fails in both directions, on a key that a locale lacks and on one that
        // kKeys does not know.
        EXPECT_EQ(std::set<std::string_view>(keys.begin(), keys.end()), expected) << LocaleName(locale);
    }
}

TEST(StringTable, FillsEachLocaleFromItsOwnColumn) {
    const StringTable& table = StringTable::Process();
    // Find returns a pointer that is null for an unknown key. The lines that dereference it at
    // once therefore use keys from kKeys, which the test above looks for in each locale.
    EXPECT_EQ(*table.Find(Locale::enUS, "Title"), "Quillmar Downloader");
    EXPECT_EQ(*table.Find(Locale::deDE, "Error"), "Fehler");
    // The British spelling with an s shows that enGB has a column of its own and does not borrow
    // the enUS text.
    EXPECT_EQ(*table.Find(Locale::enGB, "DownloadNotAuthorized"), "This download is not authorised.");
    // csCZ carries the English texts, and so do the locales without translations.
    EXPECT_EQ(*table.Find(Locale::csCZ, "Error"), "Error");
    EXPECT_EQ(*table.Find(Locale::zhTW, "AlertNone"), "No problems detected.");
    // Texts are taken as the data file gives them: the two characters \n stay.
    EXPECT_NE(table.Find(Locale::enUS, "BadDriver")->find("enabled. \\n\\nFor more"), std::string::npos);
    // The two spaces after the exclamation mark belong to the text; runs of blanks are not folded
    // when the table is filled.
    EXPECT_EQ(*table.Find(Locale::enUS, "InvalidPath"), "Invalid path chosen!  Please choose again.");
    // An unknown key gives null, not an empty text and not the key itself, so a caller has to test
    // the pointer.
    EXPECT_EQ(table.Find(Locale::enUS, "Foo"), nullptr);
}

TEST(StringTable, ALaterEntryOfTheSameKeyReplacesTheText) {
    // An entry is a key with one text for each locale. The tests fill the whole column array at
    // once and then change single columns.
    StringTableSourceEntry first{"Key", {}};
    StringTableSourceEntry second{"Key", {}};
    first.texts.fill("old");
    second.texts.fill("new");
    second.texts[2] = "neu";  // deDE's column
    // The order in this array is what decides: the entry read last wins, so swapping the two would
    // bring back "old".
    const StringTableSourceEntry source[] = {first, second};
    // The second argument is the locale the table starts in, and the Find overload without a
    // locale uses it.
    const StringTable table(source, Locale::deDE);
    // The starting locale deDE selects column 2, where the later entry says "neu".
    EXPECT_EQ(*table.Find("Key"), "neu");
    // Naming a locale overrides the current one. Getting "new" here shows that the later entry
    // replaced the other columns as well, not just the German one.
    EXPECT_EQ(*table.Find(Locale::ptPT, "Key"), "new");
}

TEST(StringTable, SetLocaleByNameResetsToEnglishForAnUnknownName) {
    // A table of its own, built from the same source, because this test changes the current locale
    // and must not do so on the table that the process shares.
    StringTable table(StringTableSource(), Locale::enUS);
    table.SetLocaleByName("enTW");
    EXPECT_EQ(table.CurrentLocale(), Locale::zhTW);
    table.SetLocaleByName("german");
    EXPECT_EQ(*table.Find("Error"), "Fehler");
    // The table stands at German at this moment. An unknown name moves it to English instead of
    // leaving the earlier choice in place.
    table.SetLocaleByName("Elvish");
    // GetCurrentLocale returns the four letters packed into a number, here those of enUS, whereas
    // CurrentLocale returns the enum value.
    EXPECT_EQ(table.GetCurrentLocale(), 0x656E5553);
    // Leaves English first; otherwise the reset by the null name on the next line would change
    // nothing and prove nothing.
    table.SetLocaleByName("deDE");
    table.SetLocaleByName(nullptr);
    EXPECT_EQ(table.CurrentLocale(), Locale::enUS);
    // A language id sets the locale too: 1029 stands for csCZ, whose column carries the English
    // texts, so the lookup that follows gives an English sentence.
    table.PickLocaleFromLangId(1029);
    EXPECT_EQ(table.CurrentLocale(), Locale::csCZ);
    EXPECT_EQ(*table.Find("InvalidResponseData"), "Invalid torrent file.");
}

}  // namespace
}  // namespace Quillmar::App
