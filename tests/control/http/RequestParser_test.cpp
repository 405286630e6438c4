// The request parser over raw request bytes.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "control/http/RequestParser.h"

namespace Agent {
namespace {

// A row for a request that does not complete stops after its state; the defaults fill the rest,
// and ExpectRecord does not look at them.
struct ParseCase {
    const char* name;
    std::string bytes;
    ParseState state;
    int method = kMethodOther;
    std::string target = {};
    std::string path = {};
    std::map<std::string, std::string> parameters = {};
    std::string body = {};
};

std::string Repeat(char c, std::size_t count) { return std::string(count, c); }

// Shared by the whole-request and the byte-by-byte test, so a new row is checked both ways. A
// negative length is refused for POST and PUT but ignored for GET. A length of digits only that is
// too big, even 400 nines, is TooLarge, while an empty one or one with other characters is
// Malformed. Method and version must stand in the request line; the same words in a header do not
// count.
const std::vector<ParseCase>& Cases() {
    // The head limit of 10240 includes the closing blank line. In the row at the limit the request
    // line takes 16 bytes, "X: " 3 and the two CRLFs 4, together 23, which leaves 10217 for the
    // value; one more byte is too many. The body limit is 65536, so 65537 is the first length
    // refused, before any body arrives.
    static const std::vector<ParseCase> cases = {
        {"plain get", "GET / HTTP/1.0\r\n\r\n", ParseState::Complete, kMethodGet, "/", "/"},
        {"http 1.1", "GET /x HTTP/1.1\r\nHost: a\r\n\r\n", ParseState::Complete, kMethodGet, "/x", "/x"},
        {"delete", "DELETE / HTTP/1.0\r\n\r\n", ParseState::Complete, kMethodDelete, "/", "/"},
        {"put without body", "PUT /p HTTP/1.0\r\n\r\n", ParseState::Complete, kMethodPut, "/p", "/p"},
        {"query with a name holding an ampersand",
         "GET /q?a=1&b&c=3 HTTP/1.0\r\n\r\n",
         ParseState::Complete,
         kMethodGet,
         "/q?a=1&b&c=3",
         "/q",
         {{"a", "1"}, {"b&c", "3"}}},
        {"trailing name without a value dropped",
         "GET /q?a=1&b HTTP/1.0\r\n\r\n",
         ParseState::Complete,
         kMethodGet,
         "/q?a=1&b",
         "/q",
         {{"a", "1"}}},
        {"no percent-decoding, later duplicate wins",
         "GET /q?s=a%20b&s=c&=e HTTP/1.0\r\n\r\n",
         ParseState::Complete,
         kMethodGet,
         "/q?s=a%20b&s=c&=e",
         "/q",
         {{"s", "c"}, {"", "e"}}},
        {"value keeps its equals signs",
         "GET /q?a==b? HTTP/1.0\r\n\r\n",
         ParseState::Complete,
         kMethodGet,
         "/q?a==b?",
         "/q",
         {{"a", "=b?"}}},
        {"13-byte body",
         "POST /b HTTP/1.0\r\nContent-Length: 13\r\n\r\nthirteen byte",
         ParseState::Complete,
         kMethodPost,
         "/b",
         "/b",
         {},
         "thirteen byte"},
        {"body cut to its length",
         "POST /b HTTP/1.0\r\ncontent-LENGTH: 3\r\n\r\nabcdef",
         ParseState::Complete,
         kMethodPost,
         "/b",
         "/b",
         {},
         "abc"},
        {"body not complete yet", "POST /b HTTP/1.0\r\nContent-Length: 5\r\n\r\nabc", ParseState::NeedMore},
        {"head not complete yet", "GET / HTTP/1.0\r\nHost: x\r\n", ParseState::NeedMore},
        {"negative length on post", "POST / HTTP/1.0\r\nContent-Length: -1\r\n\r\n", ParseState::LengthRequired},
        {"negative length on put", "PUT / HTTP/1.0\r\nContent-Length: -20\r\n\r\nxx", ParseState::LengthRequired},
        {"negative length on get has no body", "GET / HTTP/1.0\r\nContent-Length: -1\r\n\r\n", ParseState::Complete,
         kMethodGet, "/", "/"},
        {"huge length", "POST / HTTP/1.0\r\nContent-Length: 99999999999\r\n\r\n", ParseState::TooLarge},
        {"length past any integer", "POST / HTTP/1.0\r\nContent-Length: " + Repeat('9', 400) + "\r\n\r\n",
         ParseState::TooLarge},
        {"length one past the body limit", "POST / HTTP/1.0\r\nContent-Length: 65537\r\n\r\n", ParseState::TooLarge},
        {"length not only digits", "POST / HTTP/1.0\r\nContent-Length: 12abc\r\n\r\n", ParseState::Malformed},
        {"length with a plus sign", "POST / HTTP/1.0\r\nContent-Length: +1\r\n\r\n", ParseState::Malformed},
        {"empty length", "POST / HTTP/1.0\r\nContent-Length: \r\n\r\n", ParseState::Malformed},
        {"header without colon and space", "GET / HTTP/1.0\r\nHost:x\r\n\r\n", ParseState::Malformed},
        {"patch", "PATCH / HTTP/1.0\r\n\r\n", ParseState::Malformed},
        {"method not at the start", "xGET / HTTP/1.0\r\n\r\n", ParseState::Malformed},
        {"lower-case method", "get / HTTP/1.0\r\n\r\n", ParseState::Malformed},
        {"version only inside a header", "GET /\r\nX: y HTTP/1.0\r\n\r\n", ParseState::Malformed},
        {"method word only inside a header", "PATCH / HTTP/1.0\r\nX: GET y\r\n\r\n", ParseState::Malformed},
        {"unknown version", "GET / HTTP/2.0\r\n\r\n", ParseState::Malformed},
        {"empty target", "GET  HTTP/1.0\r\n\r\n", ParseState::Malformed},
        {"no target", "GET HTTP/1.0\r\n\r\n", ParseState::Malformed},
        {"head at its limit", "GET / HTTP/1.0\r\nX: " + Repeat('a', 10240 - 23) + "\r\n\r\n", ParseState::Complete,
         kMethodGet, "/", "/"},
        {"head one past its limit", "GET / HTTP/1.0\r\nX: " + Repeat('a', 10240 - 22) + "\r\n\r\n",
         ParseState::TooLarge},
        {"20 KB head", "GET / HTTP/1.0\r\nX: " + Repeat('a', 20 * 1024) + "\r\n\r\n", ParseState::TooLarge},
    };
    return cases;
}

void ExpectRecord(const ParseCase& c, RequestParser& parser) {
    // The record is compared only for a completed request; for other states its content is not
    // part of the contract tested here.
    if (c.state != ParseState::Complete) return;
    const RequestRecord& record = parser.Record();
    EXPECT_EQ(record.method, c.method);
    EXPECT_EQ(record.target, c.target);
    EXPECT_EQ(record.path, c.path);
    // Copied into a plain std::map so that it can be compared with the expected one.
    const std::map<std::string, std::string> parameters(record.parameters.begin(), record.parameters.end());
    EXPECT_EQ(parameters, c.parameters);
    EXPECT_EQ(record.body, c.body);
}

TEST(RequestParserTest, WholeRequests) {
    for (const ParseCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        // A new parser for each row, because a parser keeps its final state and would ignore the
        // next request.
        RequestParser parser;
        EXPECT_EQ(parser.Feed(c.bytes), c.state);
        ExpectRecord(c, parser);
    }
}

// The same requests one byte at a time: the head end and the body may be
// split anywhere, and the outcome must not change.
TEST(RequestParserTest, RequestsArrivingByteByByte) {
    for (const ParseCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        RequestParser parser;
        // Feeding goes on after the outcome is settled, as with the "def" behind a three-byte body
        // or the rest of a 20 KB head, so a final state must not change with later bytes.
        for (char byte : c.bytes) parser.Feed(std::string_view(&byte, 1));
        EXPECT_EQ(parser.State(), c.state);
        ExpectRecord(c, parser);
    }
}

TEST(RequestParserTest, BodyCompletesAcrossFeedsAndLaterBytesAreIgnored) {
    RequestParser parser;
    EXPECT_EQ(parser.Feed("POST /b HTTP/1.0\r\nContent-Length: 6\r\n\r\nab"), ParseState::NeedMore);
    EXPECT_EQ(parser.Feed("cd"), ParseState::NeedMore);
    // "ab", "cd" and "ef" make up the six bytes, and "gh" is dropped.
    EXPECT_EQ(parser.Feed("efgh"), ParseState::Complete);
    // A second request on the same parser is not parsed; it repeats Complete and leaves the record
    // alone.
    EXPECT_EQ(parser.Feed("POST / HTTP/1.0\r\n\r\n"), ParseState::Complete);
    EXPECT_EQ(parser.Record().body, "abcdef");
}

TEST(RequestParserTest, HeadersKeepTheirValuesAndMeetWithoutCase) {
    RequestParser parser;
    // "b" and "B" are one header, and "A" holds a second colon and space inside its value.
    ASSERT_EQ(parser.Feed("GET / HTTP/1.0\r\nb: 2\r\nA: one: two\r\nB: 3\r\nc:  spaced \r\n\r\n"),
              ParseState::Complete);
    ReceivedRequest request(7, 0, {});
    request.Record() = std::move(parser.Record());
    // The first spelling of a repeated name stays while the last value wins, hence "b: 3". A name
    // ends at the first colon and space, so "one: two" is whole, and further spaces around a value
    // are kept.
    EXPECT_EQ(request.GetHeaderText(), "A: one: two\nb: 3\nc:  spaced \n");
}

TEST(RequestParserTest, ParameterValuesInNameOrder) {
    RequestParser parser;
    ASSERT_EQ(parser.Feed("GET /?b=2&a=1&B=3 HTTP/1.0\r\n\r\n"), ParseState::Complete);
    // The 5 is the server context that the last check reads back.
    ReceivedRequest request(1, 5, {});
    request.Record() = std::move(parser.Record());
    // Names sort by character code, capitals first: B, a, b give 3, 1, 2.
    EXPECT_EQ(request.GetParameterValues(), "3\n1\n2\n");
    EXPECT_EQ(request.GetParameter("a"), "1");
    // Unlike header names, parameter names keep their case, and an unknown one gives an empty
    // string.
    EXPECT_EQ(request.GetParameter("A"), "");
    EXPECT_EQ(request.GetServerContext(), 5);
}

}  // namespace
}  // namespace Agent
