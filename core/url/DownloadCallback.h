#pragma once
// One HTTP request as the caller describes it, and what the client reports
// back. Derive from DownloadCallback, answer the questions the request needs
// (every one has a default but OnData and OnComplete) and start it with
// SendRequest (core/url/Url.h).
//
// The client asks the request questions on the caller's thread, inside
// SendRequest; the reply operations run on the client's reader job and must
// synchronise with the caller. The object must stay alive until OnComplete,
// which comes exactly once when SendRequest returned true, and is the last
// call the client makes on it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace Quillmar::URL {

enum class ResultCode : std::int32_t {
    Success = 0,
    Failure = 1,      // any other transfer error, any other non-2xx status, a failed read
    TimedOut = 2,     // nothing arrived within GetTimeout
    NotFound = 3,     // status 404
    NotModified = 4,  // status 304
    DataRefused = 5,  // OnData returned false
    Forbidden = 6,    // status 403
    HostNotResolved = 7,
    CannotConnect = 8,
    Cancelled = 9,    // IsCancelled returned true
    BadRequest = 10,  // status 400
    Incomplete = 12,  // the body was shorter than the announced Content-Length
};

// Further request headers: name to value.
using HeaderMap = std::map<std::string, std::string>;
// Request headers in the order they are sent: name and value.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

class DownloadCallback {
public:
    virtual ~DownloadCallback();

    // Text of an If-Modified-Since date, or null.
    virtual const char* GetIfModifiedSince();
    // Whether the reply body is read; without a request body this also
    // chooses GET (true) or HEAD (false).
    virtual bool WantsBody();
    // The reply's Last-Modified header (2xx replies only).
    virtual void OnLastModified(const char* text);
    // The reply's Content-Length (2xx replies only, when it has one).
    virtual void OnContentLength(std::int64_t length);
    // The first sign of a reply.
    virtual void OnResponseStart();
    // The status code of the final reply (redirects are followed first).
    virtual void OnStatus(std::int32_t code);
    // Right after OnStatus: the final reply's reason phrase ("Not Found" of
    // "HTTP/1.1 404 Not Found"); empty when the reply has none.
    virtual void OnStatusText(const char* text);
    // Milliseconds allowed to connect and, afterwards, between two pieces of
    // the reply. 0 or less: no limit of the request's own.
    virtual std::int32_t GetTimeout();
    // A byte range to ask for; -1 means that end is open. Both -1: no range.
    virtual void GetRange(std::int64_t& start, std::int64_t& end);
    // Value of an Authorization header, or null.
    virtual const char* GetAuthorization();
    // Further headers, or null.
    virtual const HeaderMap* GetHeaders();
    // The request's whole header set, sent in this order, for servers that
    // check or sign the exact head; it takes the place of every header the
    // client writes itself (Host, User-Agent, Accept, Content-Type,
    // Content-Length, Expect) and of those GetContentType,
    // GetIfModifiedSince, GetRange, GetAuthorization and GetHeaders give. A
    // "Host" header goes first wherever it is listed; a "Content-Length" must
    // be the body's length. Null (the default): the client's own set.
    virtual const HeaderList* GetHeaderLines();
    // Polled while waiting for the reply and after every chunk; true ends the
    // request with ResultCode::Cancelled.
    virtual bool IsCancelled();
    // Whether PostSendStep runs once the request is under way.
    virtual bool HasPostSendStep();
    // Runs on the caller's thread at the end of a successful SendRequest (it
    // may wait for OnComplete).
    virtual void PostSendStep();
    // The request body as a terminated text, or null.
    virtual const char* GetBody();
    // Media type of the body, or null for "text/html".
    virtual const char* GetContentType();
    // The method: "POST" with a body, else "GET" or "HEAD" as WantsBody says.
    virtual const char* GetVerb();
    // Bypass the proxy configuration.
    virtual bool UseDirectConnection();
    // One cookie sent with this request only; both null for none.
    virtual void GetCookie(const char*& name, const char*& value);
    // Send no cookie at all.
    virtual bool NoCookies();
    // One chunk of the reply body; false refuses it and ends the request with
    // ResultCode::DataRefused.
    virtual bool OnData(std::span<const std::byte> chunk) = 0;
    // The end of the request, exactly once.
    virtual void OnComplete(ResultCode result) = 0;
};

}  // namespace Quillmar::URL
