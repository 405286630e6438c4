/*
 * Checks the signed HTTP PUT at three depths: the date, Base64 and digest helpers against fixed
 * values, the layout of a whole request, and its signature against the one botocore computes in a
 * Python process. A request is built as one string, which Parse splits into request line, headers
 * and body. The signature test hands the parsed headers on to the script, so both signers work on
 * the same date, type and digest.
 */
#include "engine/stats/SignedPut.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "tests/support/TemporaryFolder.h"
#include "tests/support/WholeFile.h"

namespace Quillmar::Engine::Stats {
namespace {

// 2026-12-19 07:05:09 UTC, a Saturday.
constexpr std::time_t kTime = 1797663909;

struct ParsedRequest {
    std::string requestLine;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // Takes the first header whose name matches exactly, case included. A missing header gives an
    // empty string, the same as an empty value.
    std::string Header(const std::string& name) const {
        for (const auto& [key, value] : headers)
            if (key == name) return value;
        return {};
    }
};

ParsedRequest Parse(const std::string& text) {
    ParsedRequest parsed;
    const std::size_t end = text.find("\r\n\r\n");
    EXPECT_NE(end, std::string::npos);
    parsed.body = text.substr(end + 4);
    std::size_t position = text.find("\r\n");
    parsed.requestLine = text.substr(0, position);
    // The line break of the last header is the first half of the mark found at end, so the headers
    // stop at end + 2. In "P\r\nA: 1\r\n\r\nxy" end is 7: the one header runs from 3 to 7,
    // position moves on to 9, which ends the loop, and the body starts at 11.
    for (position += 2; position < end + 2;) {
        const std::size_t next = text.find("\r\n", position);
        const std::string line = text.substr(position, next - position);
        const std::size_t colon = line.find(": ");
        parsed.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
        position = next + 2;
    }
    return parsed;
}

// Standard error is joined to the output, so a Python traceback shows up in the failed comparison.
// The line break that print adds is stripped, or no result would equal the bare header value.
std::string RunPython(const std::string& script, const std::filesystem::path& folder) {
    const auto file = folder / "sign.py";
    Testing::WriteWholeFile(file, script);
    std::FILE* pipe = popen(("python3 '" + file.string() + "' 2>&1").c_str(), "r");
    std::string output;
    char buffer[512];
    for (std::size_t length; (length = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, length);
    pclose(pipe);
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
}

TEST(SignedPut, Dates) {
    EXPECT_EQ(FormatHttpDate(kTime), "Sat, 19 Dec 2026 07:05:09 GMT");
    EXPECT_EQ(FormatHttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(FormatReportTimestamp(kTime), "20261219T070509");
}

TEST(SignedPut, Base64AndContentMd5) {
    // The inputs leave one, two and no bytes over after groups of three, which gives two, one and
    // no '='. For "f", 0x66, the bits 011001 and 10, filled up to 100000, are 25 and 32, hence Z
    // and g.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& [bytes, text] : cases) EXPECT_EQ(Base64(bytes), text);
    // The digest is encoded from its 16 raw bytes, which makes 24 characters; its hex form would
    // make 44.
    EXPECT_EQ(ContentMd5(""), "1B2M2Y8AsgTpgAmY7PhCfg==");
    EXPECT_EQ(ContentMd5("hello"), "XUFAKrxLKna5cZ2REBfFkg==");
}

TEST(SignedPut, RequestFormAndHeaderOrder) {
    const StorageCredentials credentials{"AKIDEXAMPLE000000000", "secret"};
    PutRequest request;
    request.host = "bucket.storage.test";
    // The resource names the bucket and the path does not: the request line carries the path,
    // while the resource goes into the signature.
    request.resource = "/bucket/0123-key";
    request.path = "/0123-key";
    request.body = "<header report_version=\"1\">\n</header>\n";
    request.time = kTime;
    const ParsedRequest parsed = Parse(BuildPutRequest(credentials, request));
    EXPECT_EQ(parsed.requestLine, "PUT /0123-key HTTP/1.1");
    std::vector<std::string> names;
    for (const auto& header : parsed.headers) names.push_back(header.first);
    EXPECT_EQ(names, (std::vector<std::string>{"Host", "Date", "Authorization", "Content-Type", "Content-Length",
                                               "Content-MD5"}));
    EXPECT_EQ(parsed.Header("Host"), "bucket.storage.test");
    EXPECT_EQ(parsed.Header("Date"), "Sat, 19 Dec 2026 07:05:09 GMT");
    EXPECT_EQ(parsed.Header("Content-Type"), "text/plain");
    EXPECT_EQ(parsed.Header("Content-Length"), std::to_string(request.body.size()));
    EXPECT_EQ(parsed.Header("Content-MD5"), ContentMd5(request.body));
    EXPECT_EQ(parsed.body, request.body);
    EXPECT_EQ(parsed.Header("Authorization").rfind("AWS AKIDEXAMPLE000000000:", 0), 0u);
}

// The signature as an independent implementation of the same scheme makes it.
TEST(SignedPut, SignatureMatchesAnIndependentSigner) {
    Testing::TemporaryFolder folder("quillmar-sign");
    const StorageCredentials credentials{"AKIDEXAMPLE000000000", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"};
    for (const std::string& body : {std::string(), std::string("<item timestamp=\"5\">1,2,3,4,0,1,0,</item>\n")}) {
        PutRequest request;
        request.host = "reports.storage.test";
        request.resource = "/reports/abc-127.0.0.1-20261219T070509-XUFAKrxLKna5cZ2REBfFkg==";
        request.path = "/abc-127.0.0.1-20261219T070509-XUFAKrxLKna5cZ2REBfFkg==";
        request.body = body;
        request.time = kTime;
        const ParsedRequest parsed = Parse(BuildPutRequest(credentials, request));
        // The URL is made from the resource, bucket included, because the signer takes what it
        // signs from the URL's path. The host here differs from request.host, which the signature
        // does not depend on.
        const std::string script = "import sys\n"
                                   "try:\n"
                                   "    from botocore.auth import HmacV1Auth\n"
                                   "    from botocore.credentials import Credentials\n"
                                   "    from botocore.awsrequest import AWSRequest\n"
                                   "except ImportError:\n"
                                   "    print('no signer'); sys.exit(0)\n"
                                   "r = AWSRequest(method='PUT', url='http://storage.test" +
                                   request.resource + "', data=" + "bytes.fromhex('" +
                                   [&] {
                                       // Hex keeps the quotes and the line break of the body out
                                       // of the Python source.
                                       std::string hex;
                                       char two[3];
                                       // As unsigned char a byte such as 0xe9 prints as e9; a
                                       // negative char would widen to ffffffe9 and be cut to ff by
                                       // the three-byte buffer.
                                       for (unsigned char c : body) {
                                           std::snprintf(two, sizeof two, "%02x", c);
                                           hex += two;
                                       }
                                       return hex;
                                   }() +
                                   "'))\n"
                                   "r.headers['Date'] = '" +
                                   parsed.Header("Date") +
                                   "'\n"
                                   "r.headers['Content-Type'] = '" +
                                   parsed.Header("Content-Type") +
                                   "'\n"
                                   "r.headers['Content-MD5'] = '" +
                                   parsed.Header("Content-MD5") +
                                   "'\n"
                                   // The signer stamps its own Date header: it is given the one we sent.
                                   "class Signer(HmacV1Auth):\n"
                                   "    def _get_date(self): return '" +
                                   parsed.Header("Date") +
                                   "'\n"
                                   "Signer(Credentials('" +
                                   credentials.accessKeyId + "', '" + credentials.secretKey +
                                   "')).add_auth(r)\n"
                                   "print(r.headers['Authorization'])\n";
        const std::string expected = RunPython(script, folder.Path());
        // GTEST_SKIP returns from the whole test, so the second body is not tried either.
        if (expected == "no signer") GTEST_SKIP() << "python3-botocore is not installed";
        EXPECT_EQ(parsed.Header("Authorization"), expected);
    }
}

}  // namespace
}  // namespace Quillmar::Engine::Stats
