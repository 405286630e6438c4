#include "core/url/Request.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <utility>

#include "core/thread/ThreadPool.h"
#include "core/url/RequestText.h"
#include "core/url/Session.h"
#include "core/url/Url.h"

namespace Quillmar::URL {

namespace {

constexpr long kMaxRedirects = 10;

bool AddHeader(Request& request, const std::string& line) {
    curl_slist* list = curl_slist_append(request.headers, line.c_str());
    if (!list) return false;
    request.headers = list;
    return true;
}

// "Name: value"; an empty value is written "Name;", which is how the handle
// sends a header with nothing after the colon.
bool AddHeader(Request& request, std::string_view name, std::string_view value) {
    std::string line(name);
    if (value.empty()) {
        line += ';';
    } else {
        line += ": ";
        line += value;
    }
    return AddHeader(request, line);
}

bool SafeText(const char* text) { return !text || IsSafeHeaderText(text); }

bool IsNamed(std::string_view name, std::string_view wanted) {
    return name.size() == wanted.size() && std::equal(name.begin(), name.end(), wanted.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

// A fixed header set must be safe text and must not announce another body
// length than the one sent.
bool HeaderLinesFit(const HeaderList& lines, std::size_t bodyLength) {
    for (const auto& [name, value] : lines) {
        if (!IsToken(name) || !IsSafeHeaderText(value)) return false;
        if (IsNamed(name, "Content-Length") && value != std::to_string(bodyLength)) return false;
    }
    return true;
}

// The caller's headers in its order. The handle's own User-Agent, Accept and
// Expect are switched off ("Name:" with nothing after the colon); the Host
// and Content-Length the caller names replace the handle's, and a body's
// length the caller does not name is written by the handle, last.
bool AddHeaderLines(Request& request, const HeaderList& lines, bool hasBody) {
    bool ok = AddHeader(request, std::string("User-Agent:")) && AddHeader(request, std::string("Accept:"));
    bool typed = false;
    for (const auto& [name, value] : lines) {
        ok = ok && AddHeader(request, name, value);
        typed = typed || IsNamed(name, "Content-Type");
    }
    // Without a type of the caller's, none: the handle would claim a form.
    if (hasBody && !typed) ok = ok && AddHeader(request, std::string("Content-Type:"));
    return ok && AddHeader(request, std::string("Expect:"));
}

// The method and body: a body goes with any method; HEAD reads no body.
void SetMethod(Request& request, bool hasBody) {
    CURL* easy = request.easy;
    if (hasBody) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.c_str());
        if (request.verb != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.verb.c_str());
    } else if (request.verb == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (request.verb == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (request.verb == "POST") {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
    } else {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.verb.c_str());
    }
}

}  // namespace

Request::~Request() {
    if (easy) curl_easy_cleanup(easy);
    if (headers) curl_slist_free_all(headers);
}

std::unique_ptr<Request> PrepareRequest(std::string_view url, DownloadCallback& callback, std::size_t readSize) {
    if (!IsHttpUrl(url)) return nullptr;
    auto request = std::make_unique<Request>();
    request->callback = &callback;
    request->url = std::string(url);

    const bool direct = callback.UseDirectConnection();
    request->timeoutMilliseconds = callback.GetTimeout();
    const bool noCookies = callback.NoCookies();
    const char* verb = callback.GetVerb();
    const char* body = callback.GetBody();
    const char* contentType = body ? callback.GetContentType() : nullptr;
    const char* ifModifiedSince = callback.GetIfModifiedSince();
    std::int64_t rangeStart = -1;
    std::int64_t rangeEnd = -1;
    callback.GetRange(rangeStart, rangeEnd);
    const char* cookieName = nullptr;
    const char* cookieValue = nullptr;
    callback.GetCookie(cookieName, cookieValue);
    const char* authorization = callback.GetAuthorization();
    const HeaderMap* extraHeaders = callback.GetHeaders();
    const HeaderList* headerLines = callback.GetHeaderLines();
    request->hasPostSendStep = callback.HasPostSendStep();

    // Outside text must not change the shape of the request.
    if (!verb || !IsToken(verb)) return nullptr;
    if (!SafeText(contentType) || !SafeText(ifModifiedSince) || !SafeText(authorization) || !SafeText(cookieName) ||
        !SafeText(cookieValue))
        return nullptr;
    if (extraHeaders)
        for (const auto& [name, value] : *extraHeaders)
            if (!IsToken(name) || !IsSafeHeaderText(value)) return nullptr;
    if (headerLines && !HeaderLinesFit(*headerLines, body ? std::strlen(body) : 0)) return nullptr;

    Session* session = GetSession(direct);
    if (!session) return nullptr;
    request->easy = curl_easy_init();
    if (!request->easy) return nullptr;
    CURL* easy = request->easy;
    session->Apply(easy);

    request->verb = verb;
    if (body) request->body = body;
    SetMethod(*request, body != nullptr);

    bool headersOk = true;
    if (headerLines) {
        headersOk = AddHeaderLines(*request, *headerLines, body != nullptr);
    } else {
        if (body) headersOk &= AddHeader(*request, "Content-Type", contentType ? contentType : "text/html");
        // The length of the body is sent by the handle itself, as a 64-bit value.
        if (ifModifiedSince && *ifModifiedSince) headersOk &= AddHeader(*request, "If-Modified-Since", ifModifiedSince);
        if (std::string range = RangeValue(rangeStart, rangeEnd); !range.empty())
            headersOk &= AddHeader(*request, "Range", range);
        if (authorization && *authorization) headersOk &= AddHeader(*request, "Authorization", authorization);
        if (extraHeaders)
            for (const auto& [name, value] : *extraHeaders) headersOk &= AddHeader(*request, name, value);
        // A body is sent at once, without waiting for a "100 Continue".
        if (body) headersOk &= AddHeader(*request, std::string("Expect:"));
    }
    if (!headersOk) return nullptr;

    // The cookie belongs to this request alone; nothing keeps it.
    if (!noCookies && cookieName && *cookieName && cookieValue) {
        request->cookie = std::string(cookieName) + "=" + cookieValue;
        curl_easy_setopt(easy, CURLOPT_COOKIE, request->cookie.c_str());
    }

    curl_easy_setopt(easy, CURLOPT_URL, request->url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, request->headers);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(readSize));
    if (request->timeoutMilliseconds > 0)
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request->timeoutMilliseconds));
    return request;
}

bool StartRequest(std::string_view url, DownloadCallback& callback, std::size_t readSize) {
    std::unique_ptr<Request> prepared = PrepareRequest(url, callback, readSize);
    if (!prepared) return false;
    const bool postSendStep = prepared->hasPostSendStep;
    // The job owns the request from here on; a refused job hands it back.
    auto shared = std::make_shared<std::unique_ptr<Request>>(std::move(prepared));
    bool started = Thread::RunOnDefaultPool([shared] {
        RunTransfer(std::move(*shared));
        return 0;
    });
    if (!started) return false;
    // The callback may be gone once the transfer has completed, unless the
    // caller waits in its post-send step.
    if (postSendStep) callback.PostSendStep();
    return true;
}

bool SendRequest(std::string_view url, DownloadCallback& callback) {
    return StartRequest(url, callback, kCoreReadSize);
}

}  // namespace Quillmar::URL
