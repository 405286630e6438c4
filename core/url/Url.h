#pragma once
// The asynchronous HTTP client. One request is one DownloadCallback
// (core/url/DownloadCallback.h); the client speaks http and https only (also
// on redirects, which it follows), verifies certificates, and reaches the
// server directly or through the proxy the environment names (http_proxy,
// https_proxy, no_proxy).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/url/DownloadCallback.h"

namespace Quillmar::URL {

class Session;

// Starts the request on the default thread pool. True when it is under way:
// OnComplete then follows exactly once. False, with no call to OnComplete,
// when the address is not an http or https URL, when a header, cookie or the
// method holds a line break or NUL (or a header name is not one), or when
// the request could not be started.
bool SendRequest(std::string_view url, DownloadCallback& callback);

// The process's session for direct connections (true) or connections through
// the environment's proxy (false), made on first use; null when it cannot be
// made.
Session* GetSession(bool direct);

// The file of certificate authorities https servers are verified against;
// empty (the default) is the system's store. For requests started afterwards.
void SetCertificateAuthorityFile(std::string path);

// The simple download: a GET whose chunks go to a function.
enum class OsDownloadResult : std::int32_t {
    Success = 0,
    Failure = 1,
    Unreachable = 2,  // timed out or could not connect
    NotFound = 3,
};

// Receives each chunk with done false (and result Success), then, last, one
// call with no data, done true and the result. False from a chunk call ends
// the transfer; its result is then Failure.
using OsDownloadFunction = bool (*)(void* userData, const std::byte* data, std::size_t length, bool done,
                                    OsDownloadResult result);

// Starts a GET of the URL through the environment's proxy. A time-out of 0 or
// less is the default of 60000 ms. A failing status or transfer also writes
// "\nhttp error code = %d\n" to standard error. When `cancel` is given and
// turns true, the transfer ends soon with Failure. True when the request was
// started; then the final call follows exactly once.
bool OsUrlDownloadNonBlocking(std::string_view url, OsDownloadFunction function, void* userData,
                              std::int32_t timeoutMilliseconds, const std::atomic<bool>* cancel = nullptr);
bool OsUrlDownload(std::string_view url, OsDownloadFunction function, void* userData);

}  // namespace Quillmar::URL
