/*
 * Runs one announce as a blocking call on top of a client that reports through callbacks.
 * HttpAnnounce hands a callback object to the client and sleeps in Wait until OnComplete, while
 * the client's calls collect the status and the body. Cancelling is cooperative: the caller's flag
 * or a passed deadline makes IsCancelled true, and the request then ends through OnComplete like
 * any other. The result code and the status are then mapped to an AnnounceOutcome.
 */
#include "engine/tracker/HttpAnnounce.h"

#include "core/url/Url.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace Quillmar::Engine {
namespace {

using URL::ResultCode;

// How often Wait looks at the clock, so the deadline may be noticed up to this much late.
constexpr std::chrono::milliseconds kCancelPoll{100};

class AnnounceRequestCallback final : public URL::DownloadCallback {
public:
    // `cancel` is kept by reference and must outlive the request.
    AnnounceRequestCallback(std::string userAgent, std::chrono::milliseconds timeout, const std::atomic<bool>& cancel)
        : timeout_(timeout), cancel_(cancel) {
        if (!userAgent.empty()) headers_["User-Agent"] = std::move(userAgent);
    }

    std::int32_t GetTimeout() override { return static_cast<std::int32_t>(timeout_.count()); }
    const URL::HeaderMap* GetHeaders() override { return headers_.empty() ? nullptr : &headers_; }
    bool UseDirectConnection() override { return true; }
    bool NoCookies() override { return true; }
    // The caller's wish and the deadline look the same to the client; HttpAnnounce tells them
    // apart afterwards.
    bool IsCancelled() override { return cancel_ || overdue_; }
    void OnStatus(std::int32_t code) override { status_ = code; }
    bool OnData(std::span<const std::byte> chunk) override {
        // The size is tested before the append, so the body never exceeds the limit; a reply of
        // exactly the limit is accepted, as in ParseAnnounceReply.
        if (body_.size() + chunk.size() > kMaxAnnounceReplyBytes) return false;
        const auto* bytes = reinterpret_cast<const char*>(chunk.data());
        body_.insert(body_.end(), bytes, bytes + chunk.size());
        return true;
    }
    void OnComplete(ResultCode result) override {
        std::lock_guard lock(mutex_);
        result_ = result;
        done_ = true;
        // Notified with the lock held: the waiter cannot see done_, return and destroy this object
        // before the call is over.
        finished_.notify_all();
    }

    // Waits for OnComplete; past the deadline the request is cancelled and
    // its (prompt) end still awaited, since the client uses this object
    // until then.
    ResultCode Wait() {
        const auto deadline = std::chrono::steady_clock::now() + timeout_;
        std::unique_lock lock(mutex_);
        while (!done_) {
            if (std::chrono::steady_clock::now() >= deadline) overdue_ = true;
            // The loop tests done_ again after each wake-up, so early or spurious ones do no harm.
            finished_.wait_for(lock, kCancelPoll);
        }
        return result_;
    }

    int Status() const { return status_; }
    // Has no lock of its own; read it only after Wait has returned.
    const std::vector<char>& Body() const { return body_; }

private:
    const std::chrono::milliseconds timeout_;
    const std::atomic<bool>& cancel_;
    // Atomic because Wait sets it while IsCancelled reads it without the mutex.
    std::atomic<bool> overdue_{false};
    URL::HeaderMap headers_;
    std::atomic<int> status_{0};
    std::vector<char> body_;
    std::mutex mutex_;
    std::condition_variable finished_;
    bool done_ = false;
    ResultCode result_ = ResultCode::Failure;
};

}  // namespace

AnnounceOutcome HttpAnnounce(const std::string& announceUrl, const std::string& userAgent,
                             std::chrono::milliseconds timeout, const std::atomic<bool>& cancel) {
    AnnounceOutcome outcome;
    auto callback = std::make_unique<AnnounceRequestCallback>(userAgent, timeout, cancel);
    // A request that was not accepted is not waited for, since Wait returns only after OnComplete.
    if (!URL::SendRequest(announceUrl, *callback)) {
        outcome.result = AnnounceResult::Unreachable;
        outcome.message = "the announce could not be sent";
        return outcome;
    }
    const ResultCode result = callback->Wait();
    const int status = callback->Status();
    switch (result) {
    case ResultCode::Success: {
        std::string error;
        if (!ParseAnnounceReply(callback->Body(), outcome.reply, error)) {
            outcome.result = AnnounceResult::Malformed;
            outcome.message = error;
        } else {
            TakeAnswer(outcome);
        }
        break;
    }
    case ResultCode::Cancelled:
        // Cancelled by the deadline is a tracker that did not answer in time.
        outcome.result = cancel ? AnnounceResult::Cancelled : AnnounceResult::Unreachable;
        outcome.message = cancel ? "cancelled" : "timed out";
        break;
    // OnData returned false because the body outgrew the limit.
    case ResultCode::DataRefused:
        outcome.result = AnnounceResult::Malformed;
        outcome.message = "the reply is too long";
        break;
    default:
        // The status starts at 0, so a request that ended before any status arrived falls to the
        // branch below.
        if (status >= 300) {
            outcome.result = AnnounceResult::HttpStatus;
            outcome.statusCode = status;
            outcome.message = "HTTP status " + std::to_string(status);
        } else {
            outcome.result = AnnounceResult::Unreachable;
            outcome.message = result == ResultCode::TimedOut ? "timed out" : "could not connect";
        }
        break;
    }
    return outcome;
}

}  // namespace Quillmar::Engine
