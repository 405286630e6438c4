#pragma once
// One synchronous request to the agent on the core HTTP client: a GET whose
// reply is collected in memory (HttpCallback) or a POST of a body with its
// media type (HttpCallbackPOST). The calling thread waits for the reply, and
// never longer than the request's deadline and a second: past the deadline
// the client is told to give up, and a callback the caller stopped waiting
// for stays alive on its own until the client is done with it.

#include "core/string/InlineBuffer.h"
#include "core/url/DownloadCallback.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace Agent {

using SteadyClock = std::chrono::steady_clock;

// The reply of one request: the body followed by a zero byte, its length and
// the HTTP status (0 when none came).
struct ReplyRecord {
    Quillmar::InlineBuffer<char, 1024> body;
    std::int64_t received = 0;
    std::int32_t status = 0;

    void Reset();
    std::string_view Text() const { return {body.Data(), static_cast<std::size_t>(received)}; }
};

struct RequestBounds {
    // Allowed to connect and, afterwards, between two pieces of the reply.
    std::int32_t timeoutMilliseconds = 10'000;
    // The whole request ends by then; default: the time-out from its start.
    SteadyClock::time_point deadline = SteadyClock::time_point::max();
    // Another end, read while the request runs (0: none), in SteadyClock ticks.
    const std::atomic<SteadyClock::rep>* cutOff = nullptr;
    // Longer replies are refused (result 5).
    std::size_t maxReplyBytes = 1 << 20;
};

class HttpCallback : public Quillmar::URL::DownloadCallback {
public:
    explicit HttpCallback(const RequestBounds& bounds);

    const char* GetVerb() override { return "GET"; }
    const char* GetBody() override { return nullptr; }
    const char* GetContentType() override { return nullptr; }
    const char* GetIfModifiedSince() override { return nullptr; }
    const char* GetAuthorization() override { return nullptr; }
    const Quillmar::URL::HeaderMap* GetHeaders() override { return nullptr; }
    std::int32_t GetTimeout() override { return bounds_.timeoutMilliseconds; }
    bool HasPostSendStep() override { return true; }
    void PostSendStep() override;
    bool IsCancelled() override;
    void OnStatus(std::int32_t code) override;
    bool OnData(std::span<const std::byte> chunk) override;
    void OnComplete(Quillmar::URL::ResultCode result) override;

    // Sends the request to the address and waits for it; the result, with the
    // reply copied into the record. A request still running when the wait
    // ends is given up: result 2 (time-out), the record is left empty.
    static Quillmar::URL::ResultCode Run(std::shared_ptr<HttpCallback> callback, std::string_view address,
                                         ReplyRecord& reply);

private:
    SteadyClock::time_point End() const;

    const RequestBounds bounds_;
    std::mutex lock_;
    std::condition_variable completed_;
    bool done_ = false;
    Quillmar::URL::ResultCode result_ = Quillmar::URL::ResultCode::Failure;
    std::int32_t status_ = 0;
    std::string body_;
    // Keeps the callback alive until the client has completed it.
    std::shared_ptr<HttpCallback> self_;
};

class HttpCallbackPOST final : public HttpCallback {
public:
    HttpCallbackPOST(const RequestBounds& bounds, std::string_view body, std::string_view contentType)
        : HttpCallback(bounds), body_(body), contentType_(contentType) {}

    const char* GetVerb() override { return "POST"; }
    const char* GetBody() override { return body_.c_str(); }
    const char* GetContentType() override { return contentType_.c_str(); }

private:
    // Copies: a request given up by its caller may outlive the caller's texts.
    const std::string body_;
    const std::string contentType_;
};

Quillmar::URL::ResultCode HttpGet(std::string_view address, ReplyRecord& reply, RequestBounds bounds = {});
Quillmar::URL::ResultCode HttpPost(std::string_view address, ReplyRecord& reply, std::string_view body,
                                   std::string_view contentType, RequestBounds bounds = {});

}  // namespace Agent
