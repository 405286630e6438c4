#include "control/agent/HttpCallback.h"

#include "core/url/Url.h"

#include <algorithm>
#include <cstring>

namespace Agent {

using Quillmar::URL::ResultCode;

namespace {

// How long the caller waits past the deadline for the client to notice it.
constexpr std::chrono::seconds kGrace{1};

RequestBounds WithDeadline(RequestBounds bounds) {
    if (bounds.deadline == SteadyClock::time_point::max() && bounds.timeoutMilliseconds > 0)
        bounds.deadline = SteadyClock::now() + std::chrono::milliseconds(bounds.timeoutMilliseconds);
    return bounds;
}

}  // namespace

void ReplyRecord::Reset() {
    body.Resize(1);
    body[0] = '\0';
    received = 0;
    status = 0;
}

HttpCallback::HttpCallback(const RequestBounds& bounds) : bounds_(WithDeadline(bounds)) {}

SteadyClock::time_point HttpCallback::End() const {
    SteadyClock::time_point end = bounds_.deadline;
    if (bounds_.cutOff) {
        const SteadyClock::rep cutOff = bounds_.cutOff->load();
        if (cutOff != 0) end = std::min(end, SteadyClock::time_point(SteadyClock::duration(cutOff)));
    }
    return end;
}

bool HttpCallback::IsCancelled() { return SteadyClock::now() >= End(); }

void HttpCallback::PostSendStep() {
    std::unique_lock lock(lock_);
    // The end may move closer while waiting (a cut-off set by another thread),
    // so the wait is taken in short steps.
    while (!done_) {
        const SteadyClock::time_point end = End();
        if (end != SteadyClock::time_point::max() && SteadyClock::now() >= end + kGrace) return;
        completed_.wait_for(lock, std::chrono::milliseconds(50));
    }
}

void HttpCallback::OnStatus(std::int32_t code) {
    std::lock_guard lock(lock_);
    status_ = code;
}

bool HttpCallback::OnData(std::span<const std::byte> chunk) {
    if (chunk.empty()) return true;
    std::lock_guard lock(lock_);
    if (chunk.size() > bounds_.maxReplyBytes - std::min(body_.size(), bounds_.maxReplyBytes)) return false;
    body_.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    return true;
}

void HttpCallback::OnComplete(ResultCode result) {
    {
        std::lock_guard lock(lock_);
        result_ = result;
        done_ = true;
        completed_.notify_all();
    }
    // The client makes no further call; when the caller has stopped waiting,
    // this was the last reference and the callback goes now.
    std::shared_ptr<HttpCallback> last = std::move(self_);
}

ResultCode HttpCallback::Run(std::shared_ptr<HttpCallback> callback, std::string_view address, ReplyRecord& reply) {
    reply.Reset();
    callback->self_ = callback;
    // On success the post-send step has waited for the reply.
    if (!Quillmar::URL::SendRequest(address, *callback)) {
        callback->self_.reset();
        return ResultCode::Failure;
    }
    std::lock_guard lock(callback->lock_);
    if (!callback->done_) return ResultCode::TimedOut;
    const std::string& body = callback->body_;
    if (!reply.body.Resize(body.size() + 1)) return ResultCode::DataRefused;
    if (!body.empty()) std::memcpy(reply.body.Data(), body.data(), body.size());
    reply.body[body.size()] = '\0';
    reply.received = static_cast<std::int64_t>(body.size());
    reply.status = callback->status_;
    // The only cancel is the deadline's.
    return callback->result_ == ResultCode::Cancelled ? ResultCode::TimedOut : callback->result_;
}

ResultCode HttpGet(std::string_view address, ReplyRecord& reply, RequestBounds bounds) {
    return HttpCallback::Run(std::make_shared<HttpCallback>(bounds), address, reply);
}

ResultCode HttpPost(std::string_view address, ReplyRecord& reply, std::string_view body, std::string_view contentType,
                    RequestBounds bounds) {
    return HttpCallback::Run(std::make_shared<HttpCallbackPOST>(bounds, body, contentType), address, reply);
}

}  // namespace Agent
