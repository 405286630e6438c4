/*
 * Checks three filters: the split of a cookie text into name and data, the hosts allowed for a
 * pane address, and the trackers allowed in a download mode. Outputs start with marker values such
 * as "old", "kept" and "earlier", so a refused input that still wrote something is noticed. The
 * tables pair near misses with accepted forms, which makes them the place to look up the exact
 * rule before changing a filter.
 */
#include "app/description/CookieText.h"
#include "app/description/PaneAddress.h"
#include "app/description/TrackerCheck.h"

#include "tests/app/description/support/Fixtures.h"

#include <gtest/gtest.h>

namespace Quillmar::App {
namespace {

using namespace Testing;

TEST(CookieTextTest, AppliedOnlyWhenSplittableAndSafe) {
    struct Case {
        std::string_view text;
        bool applied;
        const char* name;
        const char* data;
    };
    // The text is split at its first equals sign, so "a=b=c" gives the name "a" and the data
    // "b=c", and either side may be empty. A tab passes, but CR, LF, a zero byte and 0x7F refuse
    // the whole text: a line end would let a cookie add a header line of its own.
    const Case cases[] = {
        {"session=abc123", true, "session", "abc123"},
        {"a=b=c", true, "a", "b=c"},
        {"=value", true, "", "value"},
        {"name=", true, "name", ""},
        {"tab=a\tb", true, "tab", "a\tb"},
        {"no equals sign", false, "old", "kept"},
        {"a=b\r\nX-Injected: 1", false, "old", "kept"},
        {"a=b\n", false, "old", "kept"},
        {std::string_view("a=b\0c", 5), false, "old", "kept"},
        {"a=\x7F", false, "old", "kept"},
    };
    for (const Case& c : cases) {
        std::string name = "old";
        std::string data = "kept";
        std::string logged;
        EXPECT_EQ(ApplyCookieText(c.text, name, data, [&](std::string_view line) { logged += line; }), c.applied)
            << c.text;
        EXPECT_EQ(name, c.name) << c.text;
        EXPECT_EQ(data, c.data) << c.text;
        // A text without an equals sign is refused silently. One that could be split but holds a
        // forbidden character has to leave a log line.
        EXPECT_EQ(logged.empty(), c.applied || c.text.find('=') == std::string_view::npos) << c.text;
    }
}

TEST(CookieTextTest, CookieFile) {
    TemporaryFolder folder;
    struct Case {
        std::string_view contents;
        bool applied;
        const char* data;
    };
    // Line ends at the end of the file are dropped, so "a=b\r\n\r\n" still gives "b". One between
    // two texts remains and refuses the file, as does a file with nothing but a line end.
    const Case cases[] = {
        {"a=b", true, "b"},  {"a=b\n", true, "b"},  {"a=b\r\n\r\n", true, "b"}, {"a=b\nc=d\n", false, "kept"},
        {"", false, "kept"}, {"\n", false, "kept"},
    };
    for (const Case& c : cases) {
        WriteWholeFile(folder / "cookie.txt", c.contents);
        std::string name = "old";
        std::string data = "kept";
        EXPECT_EQ(ReadCookieFile(folder / "cookie.txt", name, data, {}), c.applied) << c.contents;
        EXPECT_EQ(data, c.data) << c.contents;
    }
    std::string name = "old";
    std::string data = "kept";
    EXPECT_FALSE(ReadCookieFile(folder / "missing.txt", name, data, {}));
    // The text is well formed, so its size of 70002 bytes is the reason for the refusal.
    WriteWholeFile(folder / "huge.txt", "a=" + std::string(70000, 'x'));
    EXPECT_FALSE(ReadCookieFile(folder / "huge.txt", name, data, {}));
    EXPECT_EQ(data, "kept");
}

TEST(PaneAddressTest, OnlyAllowedHosts) {
    // Domains are compared without regard to case. The empty entry has to match nothing, since
    // every host name ends with an empty string.
    const std::vector<std::string> domains = {"alpha.test", "Beta.Test", ""};
    struct Case {
        const char* url;
        bool allowed;
    };
    // A host passes when it equals a domain or ends in a dot and the domain: shop.alpha.test does,
    // evilalpha.test does not. Many refused rows hold an allowed name outside the host, in the
    // path, query, fragment or user part, or behind a backslash, which browsers read as a slash. A
    // user part or a closing dot is refused even with an allowed host.
    const Case cases[] = {
        {"http://alpha.test/", true},
        {"http://alpha.test", true},
        {"https://www.alpha.test/news?id=1#top", true},
        {"HTTPS://WWW.BETA.TEST/", true},
        {"http://shop.alpha.test:8080/page", true},
        {"http://alpha.test./", false},
        {"http://evilalpha.test/", false},
        {"http://alpha.test.evil.invalid/", false},
        {"http://evil.invalid/?r=.alpha.test", false},
        {"http://evil.invalid/.alpha.test/", false},
        {"http://evil.invalid#.alpha.test", false},
        {"http://user@alpha.test/", false},
        {"http://alpha.test@evil.invalid/", false},
        {"http://evil.invalid\\.alpha.test/", false},
        {"http://alpha.test:80x/", false},
        {"javascript:x//http://a.alpha.test", false},
        {"httpsss://x.alpha.test/", false},
        {"ftp://alpha.test/", false},
        {"http:///alpha.test/", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsPaneUrlAllowed(c.url, domains), c.allowed) << c.url;
    // An empty list allows nothing, rather than everything.
    EXPECT_FALSE(IsPaneUrlAllowed("http://alpha.test/", {}));
}

TEST(PaneAddressTest, SetOnlyWhenAllowed) {
    const std::vector<std::string> domains = {"alpha.test"};
    std::string pane = "earlier";
    int lines = 0;
    // A refusal keeps the earlier address and writes one line.
    SetPaneUrlIfAllowed("http://evil.invalid/", domains, pane, [&](std::string_view) { ++lines; });
    EXPECT_EQ(pane, "earlier");
    EXPECT_EQ(lines, 1);
    SetPaneUrlIfAllowed("http://alpha.test/pane", domains, pane, {});
    EXPECT_EQ(pane, "http://alpha.test/pane");
}

TEST(TrackerCheckTest, ModeOneAcceptsOnlyServiceTrackers) {
    const std::vector<std::string> hosts = {"t1.service.test", "t2.service.test"};
    const auto allowed = ServiceTrackerAddresses(hosts);
    ASSERT_EQ(allowed.size(), 2u);
    // The scheme, the port and the path are added to the bare host name.
    EXPECT_EQ(allowed[0], "http://t1.service.test:3724/announce");

    struct Case {
        std::int32_t mode;
        std::vector<std::string> announce;
        bool allAllowed;
        int error;
    };
    // The whole address is compared, ignoring case, so another port or an added "?x" is already
    // foreign, and one foreign entry fails the list. In modes 0 and 2 a foreign tracker gives no
    // error, although AreTrackersAllowed, which is not told the mode, still answers false.
    const Case cases[] = {
        {1, {}, true, 0},
        {1, {"http://t1.service.test:3724/announce"}, true, 0},
        {1, {"HTTP://T2.SERVICE.TEST:3724/ANNOUNCE", "http://t1.service.test:3724/announce"}, true, 0},
        {1, {"http://t1.service.test:3724/announce", "http://foreign.invalid:3724/announce"}, false, 7},
        {1, {"http://t1.service.test:80/announce"}, false, 7},
        {1, {"http://t1.service.test:3724/announce?x"}, false, 7},
        {0, {"http://foreign.invalid/announce"}, false, 0},
        {2, {"http://foreign.invalid/announce"}, false, 0},
    };
    for (const Case& c : cases) {
        const StartCheck check = CheckTrackersForMode(c.mode, c.announce, allowed);
        EXPECT_EQ(check.error, c.error);
        EXPECT_EQ(AreTrackersAllowed(c.announce, allowed), c.allAllowed);
        if (c.error != 0) {
            // Looks for the last address of the list, so a new failing row has to put its foreign
            // tracker at the end.
            EXPECT_NE(check.logText.find(c.announce.back()), std::string::npos) << check.logText;
        }
    }
    // Without configured hosts nothing but an empty list passes in mode 1.
    EXPECT_EQ(CheckTrackersForMode(1, std::vector<std::string>{"http://t1.service.test:3724/announce"}, {}).error, 7);
}

}  // namespace
}  // namespace Quillmar::App
