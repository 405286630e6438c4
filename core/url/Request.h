#pragma once
// One request on its way: its handle, what the caller asked for and what the
// reply has shown so far. Made by PrepareRequest on the caller's thread, then
// owned by the transfer job.

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/url/DownloadCallback.h"

namespace Quillmar::URL {

// Chunk sizes: the core client reads up to 16416 bytes at a time, the simple
// download 16384.
inline constexpr std::size_t kCoreReadSize = 16416;
inline constexpr std::size_t kSimpleReadSize = 16384;

struct Request {
    Request() = default;
    ~Request();
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    DownloadCallback* callback = nullptr;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    // Texts the handle points at for the whole transfer.
    std::string url;
    std::string body;
    std::string verb;
    std::string cookie;

    std::int32_t timeoutMilliseconds = 0;
    bool hasPostSendStep = false;

    // The reply.
    bool responseStarted = false;
    bool finalReply = false;  // the headers of the final reply are in
    bool blockHasLocation = false;
    std::string statusText;  // the reason phrase of the latest status line
    std::string lastModified;
    std::int64_t announcedLength = -1;
    std::int64_t receivedBytes = 0;
    // A result decided by the client itself (status, refusal, cancel,
    // time-out); otherwise the transfer's outcome decides.
    bool hasResult = false;
    ResultCode result = ResultCode::Success;
    std::uint64_t lastActivity = 0;  // milliseconds
};

// Asks the callback for the request, in the documented order, and builds the
// handle. Null when the request cannot be sent.
std::unique_ptr<Request> PrepareRequest(std::string_view url, DownloadCallback& callback, std::size_t readSize);

// Runs the transfer to its end on the calling thread and completes the
// callback.
void RunTransfer(std::unique_ptr<Request> request);

// Prepares the request and runs it on the default pool; the caller's
// PostSendStep follows. See SendRequest.
bool StartRequest(std::string_view url, DownloadCallback& callback, std::size_t readSize);

}  // namespace Quillmar::URL
