/*
 * Checks the pure helpers behind a request, with no server involved. One group covers text:
 * building a range value, accepting a URL and taking the reason phrase from a status line. The
 * other maps HTTP status codes and libcurl transfer codes to the same ResultCode.
 */
#include "core/url/RequestText.h"
#include "core/url/Results.h"

#include <gtest/gtest.h>

namespace Quillmar::URL {
namespace {

TEST(RequestText, RangeValues) {
    struct Case {
        std::int64_t start;
        std::int64_t end;
        const char* value;
    };
    // With neither end set the value is empty, while an end alone starts at 0. The last row lies
    // beyond 32 bits, so offsets past 4 GiB must keep all their digits.
    const Case cases[] = {
        {-1, -1, ""},
        {0, 99, "bytes=0-99"},
        {100, -1, "bytes=100-"},
        {-1, 99, "bytes=0-99"},
        {5000000000, 5000000099, "bytes=5000000000-5000000099"},
    };
    for (const Case& c : cases) EXPECT_EQ(RangeValue(c.start, c.end), c.value) << c.start << " " << c.end;
}

TEST(RequestText, OnlyHttpAndHttpsUrlsAreSent) {
    struct Case {
        const char* url;
        bool sent;
    };
    // The scheme is compared without regard to case and must be present. A tab or line break
    // refuses the URL even when the scheme is right.
    const Case cases[] = {
        {"http://127.0.0.1/a", true},
        {"HTTPS://127.0.0.1:8443/a?b=c", true},
        {"http://127.0.0.1/update/Downloader.ini", true},
        {"file:///etc/passwd", false},
        {"ftp://127.0.0.1/", false},
        {"gopher://127.0.0.1/", false},
        {"dict://127.0.0.1/", false},
        {"127.0.0.1/a", false},
        {"", false},
        {"http://127.0.0.1/a\nb", false},
        {"http://127.0.0.1/a\tb", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsHttpUrl(c.url), c.sent) << c.url;
}

TEST(RequestText, ReasonPhrases) {
    // Blanks around the phrase are dropped but those inside it stay, as in "Access  Denied". A
    // line without a phrase gives an empty string and must not borrow text from the next line.
    const std::pair<const char*, const char*> cases[] = {
        {"HTTP/1.1 404 Not Found\r\n", "Not Found"},
        {"HTTP/1.1  403   Access  Denied \t\r\n", "Access  Denied"},
        {"HTTP/1.0 200 OK\n", "OK"},
        {"HTTP/2 200 \r\n", ""},
        {"HTTP/1.1 500\r\n", ""},
        {"HTTP/1.1\r\n", ""},
        {"HTTP/1.1 200\r\nX: 1 2\r\n", ""},  // the first line only
        {"", ""},
    };
    for (const auto& [line, phrase] : cases) EXPECT_EQ(ReasonPhrase(line), phrase) << line;
}

TEST(Results, StatusCodes) {
    struct Case {
        long status;
        ResultCode result;
    };
    // The whole 2xx range is Success, up to 299. Codes with no result of their own, such as 302,
    // 401 and even 0, fall back to Failure.
    const Case cases[] = {
        {200, ResultCode::Success},   {204, ResultCode::Success},     {206, ResultCode::Success},
        {299, ResultCode::Success},   {304, ResultCode::NotModified}, {400, ResultCode::BadRequest},
        {403, ResultCode::Forbidden}, {404, ResultCode::NotFound},    {302, ResultCode::Failure},
        {401, ResultCode::Failure},   {500, ResultCode::Failure},     {0, ResultCode::Failure},
    };
    for (const Case& c : cases) EXPECT_EQ(StatusResult(c.status), c.result) << c.status;
}

// Name resolution cannot be staged without a network; the mapping stands in.
TEST(Results, TransferOutcomes) {
    struct Case {
        CURLcode code;
        ResultCode result;
    };
    // CURLE_OK speaks only for the transfer, as an HTTP error reply can also end that way; the
    // status is mapped separately by StatusResult. Codes without a result of their own become
    // Failure.
    const Case cases[] = {
        {CURLE_OK, ResultCode::Success},
        {CURLE_OPERATION_TIMEDOUT, ResultCode::TimedOut},
        {CURLE_COULDNT_RESOLVE_HOST, ResultCode::HostNotResolved},
        {CURLE_COULDNT_CONNECT, ResultCode::CannotConnect},
        {CURLE_PARTIAL_FILE, ResultCode::Incomplete},
        {CURLE_UNSUPPORTED_PROTOCOL, ResultCode::Failure},
        {CURLE_PEER_FAILED_VERIFICATION, ResultCode::Failure},
        {CURLE_TOO_MANY_REDIRECTS, ResultCode::Failure},
        {CURLE_RECV_ERROR, ResultCode::Failure},
    };
    for (const Case& c : cases) EXPECT_EQ(TransferResult(c.code), c.result) << c.code;
}

}  // namespace
}  // namespace Quillmar::URL
