/*
 * Provides a DownloadCallback for tests: a RequestPlan fixes the answers before the request
 * starts, and the RecordingCallback built from it gives them and keeps what the client reports.
 * The test thread builds the plan, passes the callback to SendRequest, calls WaitForResult and
 * then reads the public fields. While the request runs, only `cancel`, Calls() and WaitForResult
 * are meant for use from the test thread.
 */
#pragma once
// A request whose questions a test answers in advance and whose every call
// the test can read back afterwards.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/url/DownloadCallback.h"

namespace Quillmar::Testing {

// An unset text reaches the client as a null pointer, a set but empty one as an empty string. By
// default the request bypasses proxies, so a test of the proxy has to clear `direct`.
struct RequestPlan {
    std::optional<std::string> verb;  // unset: the base class's choice
    std::optional<std::string> body;
    std::optional<std::string> contentType;
    std::optional<std::string> ifModifiedSince;
    std::optional<std::string> authorization;
    std::optional<URL::HeaderMap> headers;
    std::optional<URL::HeaderList> headerLines;
    std::optional<std::string> cookieName;
    std::optional<std::string> cookieValue;
    bool noCookies = false;
    bool direct = true;
    bool wantsBody = true;
    // In milliseconds, counted from the last data received.
    std::int32_t timeout = 10000;
    std::int64_t rangeStart = -1;
    std::int64_t rangeEnd = -1;
    // OnData refuses the chunk after this many accepted ones (-1: never).
    int acceptChunks = -1;
};

// The client holds a reference to this object until OnComplete, so a test must have its result
// before the object goes out of scope.
class RecordingCallback : public URL::DownloadCallback {
public:
    struct Call {
        std::string name;
        std::thread::id thread;
    };

    // The plan is moved in and const from then on, so the client's threads can read it without the
    // lock.
    explicit RecordingCallback(RequestPlan plan = {}) : plan_(std::move(plan)) {}

    // The result, once OnComplete has come (at most `limit` later).
    std::optional<URL::ResultCode> WaitForResult(std::chrono::milliseconds limit = std::chrono::seconds(20));

    // Atomic because the test sets it while the client's thread is asking IsCancelled.
    std::atomic<bool> cancel{false};

    // Read after WaitForResult.
    std::string body;
    std::vector<std::size_t> chunkSizes;
    // -1 means that no status was reported. In the same way an unset statusText differs from an
    // empty reason phrase.
    std::int32_t status = -1;
    std::optional<std::string> statusText;
    std::string lastModified;
    std::int64_t contentLength = -1;
    int completions = 0;
    std::chrono::steady_clock::time_point completedAt;
    // A copy taken under the lock, so it can be called during the request.
    std::vector<Call> Calls() const;

    const char* GetIfModifiedSince() override;
    bool WantsBody() override;
    void OnLastModified(const char* text) override;
    void OnContentLength(std::int64_t length) override;
    void OnResponseStart() override;
    void OnStatus(std::int32_t code) override;
    void OnStatusText(const char* text) override;
    std::int32_t GetTimeout() override;
    void GetRange(std::int64_t& start, std::int64_t& end) override;
    const char* GetAuthorization() override;
    const URL::HeaderMap* GetHeaders() override;
    const URL::HeaderList* GetHeaderLines() override;
    bool IsCancelled() override;
    bool HasPostSendStep() override;
    void PostSendStep() override;
    const char* GetBody() override;
    const char* GetContentType() override;
    const char* GetVerb() override;
    bool UseDirectConnection() override;
    void GetCookie(const char*& name, const char*& value) override;
    bool NoCookies() override;
    bool OnData(std::span<const std::byte> chunk) override;
    void OnComplete(URL::ResultCode result) override;

    // With a post-send step, SendRequest returns only after OnComplete.
    bool waitInPostSendStep = false;

private:
    void Record(const char* name);
    // The pointer is into the caller's string and stays valid only as long as that string is
    // neither changed nor destroyed; plan_ meets this.
    static const char* Text(const std::optional<std::string>& text) { return text ? text->c_str() : nullptr; }

    const RequestPlan plan_;
    // Guards result_, calls_ and the completion fields; mutable so that the const Calls() can lock
    // it.
    mutable std::mutex mutex_;
    std::condition_variable done_;
    std::optional<URL::ResultCode> result_;
    std::vector<Call> calls_;
};

}  // namespace Quillmar::Testing
