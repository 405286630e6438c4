// The localized text builders, in the locales where their output differs.

#include "common/locale/StringTable.h"
#include "ui/text/ErrorTexts.h"
#include "ui/text/LocalizedText.h"
#include "ui/text/SizeTexts.h"
#include "ui/text/StatusInfoTexts.h"

#include <gtest/gtest.h>

#include <limits>

namespace Download {
namespace {

using Quillmar::App::Locale;
using Quillmar::App::StringTable;

// Every test starts in enUS and leaves the process's table there.
class TextBuilders : public testing::Test {
protected:
    void SetUp() override { StringTable::Process().SetCurrentLocale(Locale::enUS); }
    void TearDown() override { StringTable::Process().SetCurrentLocale(Locale::enUS); }
    // The locale is process-wide state, so a test may switch it freely and leave the reset to
    // TearDown.
    static void Use(Locale locale) { StringTable::Process().SetCurrentLocale(locale); }
};

TEST_F(TextBuilders, LookupGivesTheCurrentLocalesTextOrTheKeyInBraces) {
    EXPECT_EQ(GetLocalizedString("Error"), "Error");
    // An unknown key stays visible in the output, and formatting it with arguments gives the same
    // braces.
    EXPECT_EQ(GetLocalizedString("Foo"), "{Foo}");
    EXPECT_EQ(FormatLocalizedText("Foo", 1), "{Foo}");
    // The ampersand that marks the menu's access key is kept in the text.
    EXPECT_EQ(GetMenuText("MenuFile"), "&File");
    Use(Locale::deDE);
    EXPECT_EQ(GetLocalizedString("Error"), "Fehler");
    // The quotation marks come from the template; the argument is the bare name.
    EXPECT_EQ(FormatLocalizedText("Downloading", std::string("Spiel")), "\"Spiel\" wird heruntergeladen...");
}

TEST_F(TextBuilders, FormatByteSize) {
    struct Case {
        std::int64_t bytes;
        bool dash;
        Locale locale;
        const char* text;
    };
    // The dash flag matters for zero only: 512 with the flag set still prints as a size. Precision
    // shrinks as the number grows, as in 5.00, 12.3 and 512, where 12595 / 1024 = 12.2998 rounds
    // to 12.3. Zero is shown in KB, and 1024 is the first value to leave bytes. Gigabytes are the
    // largest unit, so 1024 GB stays as it is, and the largest 64-bit value, just under 2^63,
    // divided by 2^30 rounds up to 8589934592. The decimal comma and the unit names depend on the
    // locale.
    const Case cases[] = {
        {0, true, Locale::enUS, "--"},
        {0, false, Locale::enUS, "0.00 KB"},
        {5, false, Locale::enUS, "5.00 bytes"},
        {512, true, Locale::enUS, "512 bytes"},
        {1023, false, Locale::enUS, "1023 bytes"},
        {1024, false, Locale::enUS, "1.00 KB"},
        {12595, false, Locale::enUS, "12.3 KB"},
        {1572864, false, Locale::enUS, "1.50 MB"},
        {1536, false, Locale::deDE, "1,50 KB"},
        {1536, false, Locale::frFR, "1.50 Ko"},
        {1024ll << 30, false, Locale::enUS, "1024 GB"},
        {5000ll << 30, false, Locale::enUS, "5000 GB"},
        {std::numeric_limits<std::int64_t>::max(), false, Locale::enUS, "8589934592 GB"},
        {100, false, Locale::deDE, "100 Bytes"},
    };
    for (const Case& c : cases) {
        Use(c.locale);
        EXPECT_EQ(FormatByteSize(c.bytes, c.dash), c.text) << c.bytes;
    }
}

TEST_F(TextBuilders, FormatTransferRate) {
    struct Case {
        std::uint32_t rate;
        Locale locale;
        const char* text;
    };
    // Unlike sizes, rates keep two decimals whatever their magnitude, and small ones are in KB/s,
    // never bytes. The step to MB/s comes only above 1048576: that exact value is still 1024.00
    // KB/s, and one byte more is 1.00 MB/s. The largest 32-bit rate is 4095.9999 MB/s, which
    // rounds to 4096.00.
    const Case cases[] = {
        {0, Locale::enUS, "0.00 KB/s"},
        {1536, Locale::enUS, "1.50 KB/s"},
        {1048576, Locale::enUS, "1024.00 KB/s"},
        {1048577, Locale::enUS, "1.00 MB/s"},
        {std::numeric_limits<std::uint32_t>::max(), Locale::enUS, "4096.00 MB/s"},
        {1536, Locale::deDE, "1,50 KB/s"},
    };
    for (const Case& c : cases) {
        Use(c.locale);
        EXPECT_EQ(FormatTransferRate(c.rate), c.text) << c.rate;
    }
}

TEST_F(TextBuilders, FormatTimeRemainingRoundsToMinutesAndHours) {
    struct Case {
        std::int64_t seconds;
        const char* text;
    };
    // Values are rounded to the nearest unit with halves going up. 90 seconds is 1.5 minutes and
    // becomes 2, while 5399 seconds is 89.98 minutes and becomes 90. From 5400 seconds, 1.5 hours,
    // the text counts hours. Negative input falls into the lowest text. The hour count is capped
    // at the largest 32-bit integer, which the last case reaches; the case before it, 2147483647 /
    // 3600 = 596523.2, is still below the cap.
    const Case cases[] = {
        {-5, "Less than 2 minutes"},
        {0, "Less than 2 minutes"},
        {89, "Less than 2 minutes"},
        {90, "About 2 minutes"},
        {5399, "About 90 minutes"},
        {5400, "About 2 hours"},
        {std::numeric_limits<std::int32_t>::max(), "About 596523 hours"},
        {std::numeric_limits<std::int64_t>::max(), "About 2147483647 hours"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatTimeRemaining(c.seconds), c.text) << c.seconds;
}

TEST_F(TextBuilders, FormatProgressText) {
    // Without a total there is nothing to compare with, so the text is empty even though a time is
    // given.
    EXPECT_EQ(FormatProgressText(1024, 0, 100), "");
    // Zero seconds means that no time is known, and the time part is left out along with its dash.
    EXPECT_EQ(FormatProgressText(1024, 2048, 0), "1.00 KB of 2.00 KB");
    EXPECT_EQ(FormatProgressText(0, 1572864, 5400), "0.00 KB of 1.50 MB - About 2 hours");
    Use(Locale::deDE);
    // Sizes, joining word and time must all follow the locale, since each comes from its own
    // template.
    EXPECT_EQ(FormatProgressText(1536, 1572864, 90), "1,50 KB von 1,50 MB - Etwa 2 Minuten");
}

TEST_F(TextBuilders, StatusInfoLines) {
    EXPECT_EQ(FormatCompletedInfo(1024, 2048, 50), "Completed: 1.00 KB of 2.00 KB (50%)");
    EXPECT_EQ(FormatDownloadedInfo(1572864), "Downloaded: 1.50 MB");
    EXPECT_EQ(FormatUploadedInfo(0), "Uploaded: 0.00 KB");
    EXPECT_EQ(FormatDownloadRateInfo(1536), "Download Rate: 1.50 KB/s");
    EXPECT_EQ(FormatUploadRateInfo(2097152), "Upload Rate: 2.00 MB/s");
    EXPECT_EQ(FormatPeerIDInfo("-XQ3000-a"), "Peer ID: -XQ3000-a");
    EXPECT_EQ(FormatDownloadHashInfo("00ff"), "Download Hash: 00ff");
    EXPECT_EQ(FormatLocalAddressInfo("10.0.0.1", 6881), "Local Address: 10.0.0.1:6881");
    // The third argument drops the label and leaves the bare value.
    EXPECT_EQ(FormatLocalAddressInfo("10.0.0.1", 6881, true), "10.0.0.1:6881");
    // With no address the port is dropped too, so no lone ":6881" appears after the label.
    EXPECT_EQ(FormatLocalAddressInfo("", 6881), "Local Address: ");
    EXPECT_EQ(FormatLocalAddressInfo("", 6881, true), "");
    // The value is cut to 31 characters. This address has 33 by itself, so its last two digits and
    // the whole port are lost.
    EXPECT_EQ(FormatLocalAddressInfo("2001:db8:85a3::8a2e:370:7334:1234", 6881, true),
              "2001:db8:85a3::8a2e:370:7334:12");
    // The public address line leaves out the port it is given, both with and without the label.
    EXPECT_EQ(FormatPublicAddressInfo("203.0.113.5", 6881), "Public Address: 203.0.113.5");
    EXPECT_EQ(FormatPublicAddressInfo("203.0.113.5", 6881, true), "203.0.113.5");
    EXPECT_EQ(FormatDownloadSpeedText(0), "Download Speed: Normal");
    EXPECT_EQ(FormatDownloadSpeedText(1), "Download Speed: Slow");
    EXPECT_EQ(FormatDownloadSpeedText(2), "Download Speed: Fast");
    // A speed code outside 0 to 2 keeps the label and has an empty value.
    EXPECT_EQ(FormatDownloadSpeedText(3), "Download Speed: ");
    Use(Locale::deDE);
    EXPECT_EQ(FormatCompletedInfo(1536, 3072, 50), "Abgeschlossen: 1,50 KB von 3,00 KB (50%)");
}

TEST_F(TextBuilders, EscapeText) {
    struct Case {
        std::string_view bytes;
        bool fileNameRule;
        const char* text;
    };
    // Bytes outside the printable range 0x20 to 0x7E become lower-case hex without a leading zero,
    // so a newline is "a" and not "0a". The file name rule also escapes the nine characters listed
    // here; the colon in "a:b" becomes 3a, giving "a3ab". The result can't be turned back into the
    // bytes, because an escape has no marker. The zero byte needs an explicit length, since a
    // plain literal would end before it.
    const Case cases[] = {
        {"a:b", true, "a3ab"},
        {"a:b", false, "a:b"},
        {"\"*/:<>?\\|", true, "222a2f3a3c3e3f5c7c"},
        {"\"*/:<>?\\|", false, "\"*/:<>?\\|"},
        {"\xE9", false, "e9"},
        {"\n", false, "a"},
        {std::string_view("\0", 1), false, "0"},
        {"\x7F\x1F ~", false, "7f1f ~"},
        {"-XQ3000-\xFF", false, "-XQ3000-ff"},
    };
    for (const Case& c : cases) EXPECT_EQ(EscapeText(c.bytes, c.fileNameRule), c.text) << c.text;
}

TEST_F(TextBuilders, GetErrorText) {
    struct Case {
        int error;
        std::int64_t detail;
        const char* text;
    };
    // The detail counts only for error 5. Details 6 and 128 choose the disk space text, and
    // another value such as 5 is printed in parentheses. Error 2 ignores its detail. Codes 9 and
    // 11 lie among the known ones but get the unknown text with their number, as do 42 and the
    // negative code.
    const Case cases[] = {
        {0, 0, "No error!?!?"},
        {1, 0, "Invalid torrent file."},
        {2, 1 << 20, "Insufficient space, please free up additional space."},
        {3, 0, "Could not connect to tracker!"},
        {4, 0, "Could not initialize storage. You may not have permission to write to the destination path."},
        {5, 6,
         "There is not enough disk space to complete the download. Please make additional space available on "
         "your hard disk and try again."},
        {5, 128,
         "There is not enough disk space to complete the download. Please make additional space available "
         "on your hard disk and try again."},
        {5, 5, "An I/O error has occurred. (5)"},
        {6, 0, "Another copy of the Quillmar Downloader is already downloading that file to that location."},
        {7, 0, "This download is not authorized."},
        {8, 0, "This download requires administrator rights.  Please use an administrator account and try again."},
        {9, 0, "An unknown error has occurred:9"},
        {10, 0,
         "Could not write storage. You may not have permission to write to the destination path. Please check "
         "if another application is running."},
        {11, 0, "An unknown error has occurred:11"},
        {42, 0, "An unknown error has occurred:42"},
        {-3, 0, "An unknown error has occurred:-3"},
    };
    for (const Case& c : cases) EXPECT_EQ(GetErrorText(c.error, c.detail), c.text) << c.error << "/" << c.detail;
    Use(Locale::deDE);
    EXPECT_EQ(GetErrorText(5, 5), "Ein Ein-/Ausgabefehler ist aufgetreten. (5)");
    EXPECT_EQ(GetErrorText(7), "Dieser Download ist nicht autorisiert.");
}

TEST_F(TextBuilders, ConditionTextsAndHelpAddresses) {
    // The position in this array is the condition code, so the order matters. Codes 9 and 10 share
    // a text, and so do 11 and 14.
    const char* const texts[] = {
        "No problems detected.",
        "Your computer appears to be behind a firewall.",
        "The tracker is not responding.",
        "No direct download server is responding.",
        "A listening port could not be opened.",
        "There were multiple problems saving data.",
        "Note: Peer-to-Peer networking is disabled.",
        "An incompatible network driver was detected, peer to peer is disabled.",
        "An incompatible network driver was detected and peer to peer is enabled.",
        "Data verification failed.",
        "Data verification failed.",
        "There was an error talking to the server.",
        "This download is not authorized.",
        "This download has expired.",
        "There was an error talking to the server.",
        "Lost Internet Connection!",
        "Insufficient space, please free up additional space.",
    };
    for (int code = 0; code <= 16; ++code) EXPECT_EQ(GetConditionText(code), texts[code]) << code;
    // Codes just outside either end of the range give an empty text and not an error.
    EXPECT_EQ(GetConditionText(-1), "");
    EXPECT_EQ(GetConditionText(17), "");
    // Code 0 has a text but no help address, as there is no problem to explain.
    EXPECT_EQ(GetConditionHelpUrl(0), "");
    EXPECT_EQ(GetConditionHelpUrl(17), "");
    // A condition's address is the table's value of its key.
    EXPECT_EQ(GetConditionHelpUrl(15), GetLocalizedString("AlertConnectionLostURL"));
    EXPECT_EQ(GetConditionHelpUrl(8), GetLocalizedString("AlertIncompatibleNetworkCardURL"));
}

TEST(TemplateTakes, AcceptsOnlyConversionsThatReadTheirArgumentsKind) {
    struct Case {
        const char* format;
        const char* kinds;
        bool takes;
    };
    // Each letter in kinds stands for one argument: s a string, i an int, l a 64-bit integer, f a
    // floating-point number. Surplus arguments are fine, but a conversion without an argument is
    // not. %ld is refused because the width of long differs between platforms. %n, which writes to
    // memory, and widths or precisions taken from arguments are refused outright. Numbered
    // conversions may reorder or repeat arguments, but they must start at 1, leave no gap and not
    // be mixed with plain ones: "%2$s" alone fails because argument 1 is skipped.
    const Case cases[] = {
        {"plain", "", true},
        {"100%% sure", "", true},
        {"unused %s", "si", true},
        {"no arguments", "s", true},
        {"%s", "s", true},
        {"%d", "s", false},
        {"%s", "i", false},
        {"%s %s", "s", false},
        {"%s of %s (%d%%)", "ssi", true},
        {"%d%%", "i", true},
        {"%-5s|%05d|%.2f|%x|%c", "sifii", true},
        {"%lld %I64d", "ll", true},
        {"%ld", "l", false},
        {"%hd", "i", false},
        {"%zu", "i", false},
        {"%n", "i", false},
        {"%p", "s", false},
        {"%S", "s", false},
        {"%*d", "ii", false},
        {"%.*s", "is", false},
        {"%", "", false},
        {"trailing %", "s", false},
        {"%2$s %1$d", "is", true},
        {"%1$s %1$s", "s", true},
        {"%2$s", "is", false},
        {"%0$s", "s", false},
        {"%1$s %s", "ss", false},
        {"%s %2$s", "ss", false},
        {"%3$s", "ss", false},
    };
    for (const Case& c : cases) EXPECT_EQ(TemplateTakes(c.format, c.kinds), c.takes) << c.format << " / " << c.kinds;
}

TEST(FormatLocalizedText, ATranslationWithOtherArgumentsFallsBackToEnglish) {
    // A table of its own keeps these broken texts out of the process's table.
    Quillmar::App::StringTableSourceEntry entries[3] = {{"Greeting", {}}, {"Broken", {}}, {"Plain", {}}};
    entries[0].texts.fill("Hello %s, %d new");
    entries[0].texts[2] = "%d neue, hallo %s";  // deDE: arguments swapped
    // The English text is unusable as well, so the fallback has nothing to offer and the key in
    // braces is the result.
    entries[1].texts.fill("%s %n");
    // The single percent sign at the end is an incomplete conversion; a literal one must be
    // written "%%".
    entries[2].texts.fill("50%");
    const StringTable table(entries, Locale::deDE);
    using Detail::FormatTemplateIn;
    // The German text would read the string as a number, so the English one is used although the
    // table's locale is deDE.
    EXPECT_EQ(FormatTemplateIn(table, 1024, "Greeting", "si", "Ana", 3), "Hello Ana, 3 new");
    EXPECT_EQ(FormatTemplateIn(table, 1024, "Broken", "s", "x"), "{Broken}");
    EXPECT_EQ(FormatTemplateIn(table, 1024, "Plain", ""), "{Plain}");
    EXPECT_EQ(FormatTemplateIn(table, 1024, "Missing", ""), "{Missing}");
    // The limit counts the terminator: 8 leaves room for the 7 characters of "Hello A".
    EXPECT_EQ(FormatTemplateIn(table, 8, "Greeting", "si", "Ana", 3), "Hello A");
}

// The templates the builders fill, with the kinds of their arguments: every
// locale's text of each must take them.
TEST(FormatLocalizedText, EveryLocalesTemplatesTakeTheirBuildersArguments) {
    struct Use {
        const char* key;
        const char* kinds;
    };
    // Sizes and rates reach their templates as finished text, hence "s" even for "Kilobytes"; only
    // plain numbers, such as the percentage in "CompletedInfo", are "i".
    const Use uses[] = {
        {"Initializing", "s"},
        {"CheckingExisting", "s"},
        {"Downloading", "s"},
        {"DownloadComplete", "s"},
        {"Failed", "s"},
        {"CompletedInfo", "ssi"},
        {"DownloadedInfo", "s"},
        {"UploadedInfo", "s"},
        {"DownloadRateInfo", "s"},
        {"UploadRateInfo", "s"},
        {"PeerIDInfo", "s"},
        {"LocalAddressInfo", "s"},
        {"PublicAddressInfo", "s"},
        {"DownloadHashInfo", "s"},
        {"DownloadSpeed", "s"},
        {"Bytes", "s"},
        {"Kilobytes", "s"},
        {"Megabytes", "s"},
        {"Gigabytes", "s"},
        {"AboutXHours", "i"},
        {"AboutXMinutes", "i"},
        {"DownloadedInfo2", "ss"},
        {"InsufficientSpaceFree", "s"},
        {"IOError2", "i"},
    };
    const StringTable& table = StringTable::Process();
    for (std::size_t index = 0; index < Quillmar::App::kLocaleCount; ++index) {
        const auto locale = static_cast<Locale>(index);
        for (const Use& use : uses) {
            // The lookup names its locale, so the loop doesn't touch the current one.
            const std::string* text = table.Find(locale, use.key);
            // This has to be an ASSERT, because the pointer is dereferenced next.
            ASSERT_NE(text, nullptr) << use.key;
            EXPECT_TRUE(TemplateTakes(*text, use.kinds)) << Quillmar::App::LocaleName(locale) << " " << use.key;
        }
    }
}

}  // namespace
}  // namespace Download
