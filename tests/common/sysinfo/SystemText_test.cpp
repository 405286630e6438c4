/*
 * Checks the texts made from system facts: operating system names, program version, numbers and
 * the short letters for a peer's origin. Most cases pass in fixed records or values and compare
 * the exact text; the description of the running system is checked by its beginning alone.
 */
#include "common/sysinfo/NumberText.h"
#include "common/sysinfo/OsDescription.h"
#include "common/sysinfo/PeerSource.h"
#include "common/sysinfo/ProgramVersion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace Quillmar::App {
namespace {

TEST(OsDescriptionTest, WindowsVersionTable) {
    struct Case {
        OsVersionRecord version;
        const char* expected;
    };
    // Major and minor version choose the name, and the fourth and fifth numbers form the service
    // pack, so 2 and 1 give "Service Pack 2.1". From 6.2 on the table has no name, and the plain
    // number follows "Windows".
    const Case cases[] = {
        {{4, 0, 1381, 0, 0, 2}, "Windows NT 4.0"},
        {{4, 0, 1381, 6, 0, 2}, "Windows NT 4.0 Service Pack 6"},
        {{3, 51, 0, 0, 0, 2}, "Windows NT 3.51"},
        {{5, 0, 2195, 4, 0, 2}, "Windows 2000 Service Pack 4"},
        {{5, 1, 2600, 3, 0, 2}, "Windows XP Service Pack 3"},
        {{5, 1, 2600, 2, 1, 2}, "Windows XP Service Pack 2.1"},
        {{5, 1, 2600, 0, 1, 2}, "Windows XP"},  // a minor part alone is not shown
        {{5, 2, 3790, 0, 0, 2}, "Windows XP x64"},
        {{6, 0, 6000, 0, 0, 2}, "Windows Vista"},
        {{6, 1, 7600, 1, 0, 2}, "Windows 7 Service Pack 1"},
        {{6, 2, 9200, 0, 0, 2}, "Windows 6.2"},
        {{10, 0, 19045, 0, 0, 2}, "Windows 10.0"},
        {{0, 0, 0, 0, 0, 0}, "Windows NT 0.0"},  // a failed query leaves the record zero
    };
    for (const Case& c : cases) EXPECT_EQ(DescribeWindowsVersion(c.version), c.expected);
}

TEST(OsDescriptionTest, DescribesThisSystem) {
    const std::string text = GetOsDescription();
    // This passes on Linux only, as the kernel name opens the text.
    EXPECT_TRUE(text.starts_with("Linux ")) << text;
}

TEST(ProgramVersionTest, VersionText) {
    EXPECT_EQ(GetProgramVersionText(), "3.0.0.1652");
    EXPECT_TRUE(ProgramFileVersion().IsRead());
    // A fresh record holds -1 in its four parts. One such part is enough to count as unread, as
    // the record with 1, 2, -1, 4 shows.
    const FileVersionRecord unread;
    EXPECT_FALSE(unread.IsRead());
    EXPECT_EQ(FormatFileVersion(unread), "-1.-1.-1.-1");
    EXPECT_FALSE((FileVersionRecord{{1, 2, -1, 4}}.IsRead()));
}

TEST(NumberTextTest, Formats) {
    EXPECT_EQ(FormatInt64(0), "0");
    // The smallest value has no positive counterpart in 64 bits, so a formatter that negates first
    // would overflow.
    EXPECT_EQ(FormatInt64(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(FormatHex64(0), "0");
    EXPECT_EQ(FormatHex64(0xDEADBEEFCAFEull), "deadbeefcafe");
    EXPECT_EQ(FormatHex64(std::numeric_limits<std::uint64_t>::max()), "ffffffffffffffff");
    // The double nearest to 1.005 lies slightly below it, so two decimals give 1.00 and not 1.01.
    EXPECT_EQ(FormatFloat2(1.005), "1.00");
    EXPECT_EQ(FormatFloat2(-2.5), "-2.50");
    // The largest double has 309 digits before the point; the point and two decimals make 312,
    // which a small fixed buffer could not hold.
    EXPECT_EQ(FormatFloat2(std::numeric_limits<double>::max()).size(), 312u);
}

TEST(PeerSourceTest, Letters) {
    struct Case {
        PeerSourceInfo peer;
        const char* expected;
    };
    // The letters are source, connection kind, then L or R for the flag. Two sources at once give
    // x just as none does, and the kind Other adds no letter.
    const Case cases[] = {
        {{kPeerFromTracker, PeerConnectionKind::Utp, true}, "tuL"},
        {{kPeerFromTracker, PeerConnectionKind::BitTorrent, false}, "tTR"},
        {{kPeerFromDht, PeerConnectionKind::BitTorrent, true}, "dTL"},
        {{kPeerFromPex, PeerConnectionKind::BitTorrent, true}, "pTL"},
        {{kPeerFromLocalDiscovery, PeerConnectionKind::BitTorrent, true}, "lTL"},
        {{kPeerFromResumeData, PeerConnectionKind::BitTorrent, true}, "rTL"},
        {{kPeerIncoming, PeerConnectionKind::Utp, false}, "iuR"},
        {{0, PeerConnectionKind::WebSeed, true}, "xDL"},
        {{0, PeerConnectionKind::HttpSeed, true}, "xDL"},
        {{kPeerFromTracker | kPeerFromDht, PeerConnectionKind::BitTorrent, true}, "xTL"},
        {{kPeerFromTracker, PeerConnectionKind::Other, true}, "tL"},
    };
    for (const Case& c : cases) {
        // The leading mark shows that the letters are appended and the text already there is kept.
        std::string text = ">";
        FormatPeerSource(c.peer, text);
        EXPECT_EQ(text, std::string(">") + c.expected);
    }
}

}  // namespace
}  // namespace Quillmar::App
