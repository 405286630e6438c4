// Which requests count as sent by a web page or for another host.

#include <gtest/gtest.h>

#include "control/http/RequestOrigin.h"

namespace Agent {
namespace {

TEST(RequestOriginTest, HostOriginAndFetchHeaders) {
    // The port is compared as text, so 01120 is foreign although its value is 1120. A missing
    // Host, or a right name without a port, passes. Origin and Sec-Fetch-Site count by their
    // presence alone, whatever their value, even beside a correct Host.
    const struct {
        // Compares names without case, which lets the lower-case rows match.
        std::map<std::string, std::string, NoCaseLess> headers;
        bool foreign;
    } cases[] = {
        {{}, false},
        {{{"Host", "127.0.0.1:1120"}}, false},
        {{{"host", "LocalHost:1120"}}, false},
        {{{"Host", "127.0.0.1"}}, false},
        {{{"Host", "localhost"}}, false},
        {{{"Host", "127.0.0.1:1119"}}, true},
        {{{"Host", "127.0.0.1:01120"}}, true},
        {{{"Host", "127.0.0.1:"}}, true},
        {{{"Host", "evil:1120"}}, true},
        {{{"Host", "evil.example"}}, true},
        {{{"Host", "localhost.evil:1120"}}, true},
        {{{"Host", "127.0.0.2:1120"}}, true},
        {{{"Host", ""}}, true},
        {{{"Host", "127.0.0.1:1120"}, {"Origin", "http://127.0.0.1:1120"}}, true},
        {{{"origin", "null"}}, true},
        {{{"Sec-Fetch-Site", "same-origin"}}, true},
        {{{"sec-fetch-site", "none"}}, true},
    };
    for (const auto& c : cases) {
        RequestRecord record;
        record.headers = c.headers;
        // Rows have no name, so their headers label a failure.
        std::string shown;
        for (const auto& [name, value] : c.headers) shown += name + ": " + value + "; ";
        EXPECT_EQ(IsFromOtherOrigin(record, 1120), c.foreign) << shown;
    }
}

}  // namespace
}  // namespace Agent
