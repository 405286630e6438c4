/*
 * Runs one prepared request to its end on the calling thread and reports to its DownloadCallback.
 * RunTransfer hooks HeaderLine and BodyChunk to the handle and Drive pumps it; libcurl calls both
 * hooks from inside curl_multi_perform, on the same thread, so they change the Request without a
 * lock. OnHeadersDone marks the final reply, and only then does BodyChunk pass data on. A result
 * decided on the way ends the transfer and wins over libcurl's own code. OnComplete comes last,
 * after the request is freed.
 */
#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string_view>

#include <openssl/crypto.h>

#include "core/time/Clock.h"
#include "core/url/Request.h"
#include "core/url/RequestText.h"
#include "core/url/Results.h"

namespace Quillmar::URL {

namespace {

// Longest wait between two looks at IsCancelled and the time-out.
constexpr std::uint64_t kPollStepMilliseconds = 100;

// The first decision stands. A hook that stops the transfer makes libcurl report a write error,
// which must not replace the reason recorded here.
void Decide(Request& request, ResultCode result) {
    if (request.hasResult) return;
    request.hasResult = true;
    request.result = result;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// nameLength counts the colon, so it is 14 for "Last-Modified:". The view points into libcurl's
// buffer, which is why HeaderLine copies it.
std::string_view HeaderValue(std::string_view line, std::size_t nameLength) {
    std::string_view value = line.substr(nameLength);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
        value.remove_suffix(1);
    return value;
}

// 304 is not among these, so it reaches StatusResult as a final reply and becomes NotModified.
bool IsFollowedRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The end of one reply's headers. Interim replies (1xx) and redirects the
// handle follows are skipped; for the final reply the callback learns the
// status and, for 2xx, the headers it asks about. Returns false to end the
// transfer after the headers.
bool OnHeadersDone(Request& request) {
    long status = 0;
    curl_easy_getinfo(request.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status <= 199) return true;
    // Without a Location there is nothing to follow, so a bare 302 counts as final and ends as
    // Failure.
    if (IsFollowedRedirect(status) && request.blockHasLocation) return true;

    DownloadCallback& callback = *request.callback;
    request.finalReply = true;
    callback.OnStatus(static_cast<std::int32_t>(status));
    callback.OnStatusText(request.statusText.c_str());
    ResultCode statusResult = StatusResult(status);
    if (statusResult != ResultCode::Success) {
        // The false makes HeaderLine return 0, and libcurl then stops before the body of the error
        // reply reaches BodyChunk.
        Decide(request, statusResult);
        return false;
    }
    if (!request.lastModified.empty()) callback.OnLastModified(request.lastModified.c_str());
    // libcurl gives -1 when the length is unknown, as with a chunked body; announcedLength then
    // stays -1 and RunTransfer skips its length check.
    curl_off_t length = -1;
    if (curl_easy_getinfo(request.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
        request.announcedLength = length;
        callback.OnContentLength(length);
    }
    if (!callback.WantsBody()) {
        // A body the caller does not want is not read, nor its length checked.
        Decide(request, ResultCode::Success);
        return false;
    }
    return true;
}

std::size_t HeaderLine(char* data, std::size_t size, std::size_t count, void* user) {
    Request& request = *static_cast<Request*>(user);
    const std::size_t length = size * count;
    std::string_view line(data, length);
    request.lastActivity = Time::GetMilliseconds();
    if (!request.responseStarted) {
        request.responseStarted = true;
        request.callback->OnResponseStart();
    }
    if (request.finalReply) return length;  // trailers
    // A status line starts a new reply. Without the reset, the Location and Last-Modified of a
    // redirect would be taken for those of the reply after it.
    if (StartsWithNoCase(line, "HTTP/")) {
        request.blockHasLocation = false;
        request.lastModified.clear();
        request.statusText = std::string(ReasonPhrase(line));
    } else if (line == "\r\n" || line == "\n") {
        if (!OnHeadersDone(request)) return 0;
    } else if (StartsWithNoCase(line, "Last-Modified:")) {
        request.lastModified = std::string(HeaderValue(line, std::strlen("Last-Modified:")));
    } else if (StartsWithNoCase(line, "Location:")) {
        request.blockHasLocation = true;
    }
    return length;
}

std::size_t BodyChunk(char* data, std::size_t size, std::size_t count, void* user) {
    Request& request = *static_cast<Request*>(user);
    const std::size_t length = size * count;
    request.lastActivity = Time::GetMilliseconds();
    // The body of a followed redirect is dropped, but its full length is returned because a
    // smaller count would abort the transfer.
    if (!request.finalReply) return length;
    if (request.hasResult) return 0;
    DownloadCallback& callback = *request.callback;
    if (!callback.OnData(std::span(reinterpret_cast<const std::byte*>(data), length))) {
        Decide(request, ResultCode::DataRefused);
        return 0;
    }
    if (callback.IsCancelled()) {
        Decide(request, ResultCode::Cancelled);
        return 0;
    }
    request.receivedBytes += static_cast<std::int64_t>(length);
    return length;
}

// Sending a body and finishing the connect count as signs of life for the
// time-out, as arriving bytes do.
void NoteProgress(Request& request, curl_off_t& uploaded, curl_off_t& connectTime) {
    curl_off_t value = 0;
    if (curl_easy_getinfo(request.easy, CURLINFO_SIZE_UPLOAD_T, &value) == CURLE_OK && value != uploaded) {
        uploaded = value;
        request.lastActivity = Time::GetMilliseconds();
    }
    if (curl_easy_getinfo(request.easy, CURLINFO_CONNECT_TIME_T, &value) == CURLE_OK && value != connectTime) {
        connectTime = value;
        request.lastActivity = Time::GetMilliseconds();
    }
}

// Drives the handle until it is done, cancelled or silent for too long.
// Returns the handle's own outcome when it ended by itself.
CURLcode Drive(Request& request) {
    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), &curl_multi_cleanup);
    if (!multi || curl_multi_add_handle(multi.get(), request.easy) != CURLM_OK) return CURLE_OUT_OF_MEMORY;

    CURLcode outcome = CURLE_OK;
    curl_off_t uploaded = 0;
    curl_off_t connectTime = 0;
    request.lastActivity = Time::GetMilliseconds();
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            outcome = CURLE_FAILED_INIT;
            break;
        }
        if (!running) {
            int left = 0;
            // The outcome waits in the message queue. If it were not read, outcome would stay
            // CURLE_OK and a failed connect would look like Success.
            while (CURLMsg* message = curl_multi_info_read(multi.get(), &left))
                if (message->msg == CURLMSG_DONE) outcome = message->data.result;
            break;
        }
        if (request.hasResult) break;
        if (request.callback->IsCancelled()) {
            Decide(request, ResultCode::Cancelled);
            break;
        }
        NoteProgress(request, uploaded, connectTime);
        std::uint64_t wait = kPollStepMilliseconds;
        if (request.timeoutMilliseconds > 0) {
            // The limit is on silence, not on total time: header lines and body chunks reset
            // lastActivity, so a long download may outlast it. With a limit of 250 and 200 silent,
            // the wait shrinks from 100 to 50.
            std::uint64_t silent = Time::GetMilliseconds() - request.lastActivity;
            std::uint64_t limit = static_cast<std::uint64_t>(request.timeoutMilliseconds);
            if (silent >= limit) {
                Decide(request, ResultCode::TimedOut);
                break;
            }
            wait = std::min(wait, limit - silent);
        }
        // Socket activity ends the wait early, so its length only bounds how late a cancel or a
        // time-out is noticed.
        curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait), nullptr);
    }
    // The easy handle must leave the multi handle before either is cleaned up: multi goes when
    // this function returns, the easy handle later with the Request.
    curl_multi_remove_handle(multi.get(), request.easy);
    return outcome;
}

}  // namespace

void RunTransfer(std::unique_ptr<Request> request) {
    curl_easy_setopt(request->easy, CURLOPT_HEADERFUNCTION, &HeaderLine);
    curl_easy_setopt(request->easy, CURLOPT_HEADERDATA, request.get());
    curl_easy_setopt(request->easy, CURLOPT_WRITEFUNCTION, &BodyChunk);
    curl_easy_setopt(request->easy, CURLOPT_WRITEDATA, request.get());

    const CURLcode outcome = Drive(*request);
    DownloadCallback& callback = *request->callback;
    if (!request->hasResult) {
        Decide(*request, TransferResult(outcome));
        // With 1000 bytes announced and 900 received, Success becomes Incomplete. The result is
        // assigned directly because Decide would keep the one just recorded.
        if (request->result == ResultCode::Success && callback.WantsBody() && request->announcedLength > 0 &&
            request->receivedBytes != request->announcedLength)
            request->result = ResultCode::Incomplete;
    }
    // The result is copied out because the request is freed before the callback hears of it. The
    // callback object may delete itself in OnComplete, as FunctionDownload does, so nothing may
    // use it after that call.
    const ResultCode result = request->result;
    request.reset();
    // TLS keeps state per thread; a pool worker may live on to the end of the
    // process, so the state goes with the request.
    OPENSSL_thread_stop();
    callback.OnComplete(result);
}

}  // namespace Quillmar::URL
