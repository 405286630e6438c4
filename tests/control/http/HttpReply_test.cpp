// Status lines and replies as they go on the wire.

#include <gtest/gtest.h>

#include "control/http/HttpReply.h"
#include "control/http/ReasonPhrases.h"

namespace Agent {
namespace {

// A known code gets its phrase, while any code without one here, be it 299, 0 or 508, becomes a
// full 500 line. The negative -404 shows that the sign is not dropped before the lookup.
TEST(HttpReplyTest, StatusLines) {
    const struct {
        int code;
        const char* line;
    } cases[] = {
        {100, "HTTP/1.0 100 Continue\r\n"},
        {200, "HTTP/1.0 200 OK\r\n"},
        {404, "HTTP/1.0 404 Not Found\r\n"},
        {408, "HTTP/1.0 408 Request Timeout\r\n"},
        {411, "HTTP/1.0 411 Length Required\r\n"},
        {413, "HTTP/1.0 413 Request Entity Too Large\r\n"},
        {418, "HTTP/1.0 418 I'm a teapot\r\n"},
        {449, "HTTP/1.0 449 Retry With\r\n"},
        {510, "HTTP/1.0 510 Not Extended\r\n"},
        {299, "HTTP/1.0 500 Internal Server Error\r\n"},
        {0, "HTTP/1.0 500 Internal Server Error\r\n"},
        {-404, "HTTP/1.0 500 Internal Server Error\r\n"},
        {508, "HTTP/1.0 500 Internal Server Error\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(StatusLine(c.code), c.line) << c.code;
}

TEST(HttpReplyTest, Replies) {
    // An untouched reply is a 404.
    HttpReply notFound;
    EXPECT_EQ(FormatReply(notFound), "HTTP/1.0 404 Not Found\r\n\r\n");

    HttpReply body;
    // SetBody turns the status to 200 and appends: 9 and 4 characters give the length 13.
    body.SetBody("thirteen ");
    body.SetBody("byte");
    EXPECT_EQ(FormatReply(body), "HTTP/1.0 200 OK\r\nContent-Length: 13\r\n\r\nthirteen byte");

    HttpReply empty;
    // Even an empty body changes 404 to 200, but adds no Content-Length.
    empty.SetBody("");
    EXPECT_EQ(FormatReply(empty), "HTTP/1.0 200 OK\r\n\r\n");

    HttpReply unknown;
    // The replacement by 500 happens when formatting, since status takes any number.
    unknown.status = 299;
    EXPECT_EQ(FormatReply(unknown), "HTTP/1.0 500 Internal Server Error\r\n\r\n");

    EXPECT_EQ(FormatStatusOnly(411), "HTTP/1.0 411 Length Required\r\n\r\n");
}

}  // namespace
}  // namespace Agent
