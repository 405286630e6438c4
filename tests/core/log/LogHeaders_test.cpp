/*
 * Checks the header texts and the line stamp against fixed times, where the first time in the
 * header data is the log's start and the second is the current moment.
 */
#include "core/log/LogHeaders.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/core/log/support/LogTestSupport.h"

namespace Quillmar::Log {
namespace {

TEST(LogHeaders, BannerShowsTheStartTimeToTenThousandthsAndTheSystem) {
    const HeaderInfo info{Testing::FixedTime(), Testing::FixedTime() + 86400LL * 1000000000, "host-a"};
    EXPECT_EQ(NewFileHeader(info), Testing::ExpectedBanner("2024-03-05 06:07:08.1234", "host-a"));
}

TEST(LogHeaders, ReopenHeaderShowsTodaysDate) {
    const HeaderInfo info{Testing::FixedTime(), Testing::FixedTime() + 86400LL * 1000000000, "host-a"};
    EXPECT_EQ(ReopenHeader(info), Testing::ExpectedDateHeader("2024-03-06", "host-a"));
}

// The system text alone is twice the limit, so the result stops one byte below kMaxHeaderBytes.
TEST(LogHeaders, HeaderWithAnOverlongSystemTextIsCut) {
    const std::string system(2 * kMaxHeaderBytes, 'x');
    const std::string header = NewFileHeader(HeaderInfo{Testing::FixedTime(), Testing::FixedTime(), system});
    EXPECT_EQ(header.size(), kMaxHeaderBytes - 1);
}

TEST(LogHeaders, LineStampIsUtcTimeOfDay) {
    struct Case {
        CoreTime offsetNanoseconds;
        const char* stamp;
    };
    // Adding 40000 ns gives .123496789, which rounding would show as .1235. The last offset is
    // 17:52:51, which takes 06:07:08 to 23:59:59 and leaves the fraction alone.
    const Case cases[] = {
        {0, "06:07:08.1234 "},
        {40000, "06:07:08.1234 "},      // .12349...: cut, not rounded
        {876543211, "06:07:09.0000 "},  // exactly the next second
        {(17LL * 3600 + 52 * 60 + 51) * 1000000000, "23:59:59.1234 "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LineStamp(Testing::FixedTime() + c.offsetNanoseconds), c.stamp) << c.offsetNanoseconds;
}

}  // namespace
}  // namespace Quillmar::Log
