/*
 * Wraps a plain function and its userData as a DownloadCallback and hands it to StartRequest,
 * which runs the transfer on the default pool. The function gets the body chunk by chunk with
 * false as its fourth argument, then one last call with no data, true and the outcome. Both entry
 * points return once the transfer is started or refused, so true says nothing about how it ends.
 */
#include <cstdio>
#include <memory>

#include "core/url/Request.h"
#include "core/url/Url.h"

namespace Quillmar::URL {

namespace {

constexpr std::int32_t kDefaultTimeoutMilliseconds = 60000;

// The simple download as a request of the core client. It owns itself from
// the start of the transfer until its completion.
class FunctionDownload final : public DownloadCallback {
public:
    FunctionDownload(OsDownloadFunction function, void* userData, std::int32_t timeout, const std::atomic<bool>* cancel)
        : function_(function), userData_(userData), timeout_(timeout), cancel_(cancel) {}

    std::int32_t GetTimeout() override { return timeout_; }
    bool IsCancelled() override { return cancel_ && cancel_->load(); }
    void OnStatus(std::int32_t code) override { status_ = code; }

    bool OnData(std::span<const std::byte> chunk) override {
        return function_(userData_, chunk.data(), chunk.size(), false, OsDownloadResult::Success);
    }

    // A 500 reply prints 500; when no final reply came, status_ is still 0 and the numeric
    // ResultCode is printed. A refused chunk or a cancel comes from the caller's side and prints
    // nothing.
    void OnComplete(ResultCode result) override {
        OsDownloadResult outcome = Translate(result);
        if (outcome != OsDownloadResult::Success && result != ResultCode::DataRefused &&
            result != ResultCode::Cancelled) {
            // The failing status, or else what ended the transfer.
            const bool failingStatus = status_ != 0 && (status_ < 200 || status_ > 299);
            std::fprintf(stderr, "\nhttp error code = %d\n", failingStatus ? status_ : static_cast<int>(result));
        }
        // The delete below destroys the members, so what the last call needs is copied first.
        OsDownloadFunction function = function_;
        void* userData = userData_;
        delete this;
        function(userData, nullptr, 0, true, outcome);
    }

private:
    static OsDownloadResult Translate(ResultCode result) {
        switch (result) {
        case ResultCode::Success: return OsDownloadResult::Success;
        case ResultCode::NotFound: return OsDownloadResult::NotFound;
        case ResultCode::TimedOut:
        case ResultCode::CannotConnect: return OsDownloadResult::Unreachable;
        // A body cut short, or one the function refused, is not a download.
        default: return OsDownloadResult::Failure;
        }
    }

    const OsDownloadFunction function_;
    void* const userData_;
    const std::int32_t timeout_;
    const std::atomic<bool>* const cancel_;
    std::int32_t status_ = 0;
};

}  // namespace

// A null cancel means the download cannot be cancelled; otherwise the flag is read on the worker
// and must stay alive until the transfer ends. A timeout of zero or less becomes 60000, while 1500
// stays 1500.
bool OsUrlDownloadNonBlocking(std::string_view url, OsDownloadFunction function, void* userData,
                              std::int32_t timeoutMilliseconds, const std::atomic<bool>* cancel) {
    if (!function) return false;
    auto download = std::make_unique<FunctionDownload>(
        function, userData, timeoutMilliseconds > 0 ? timeoutMilliseconds : kDefaultTimeoutMilliseconds, cancel);
    // On refusal the unique_ptr still owns the object and frees it. After success the worker may
    // already have deleted it, so nothing below may touch it.
    if (!StartRequest(url, *download, kSimpleReadSize)) return false;
    download.release();  // deleted by its completion
    return true;
}

bool OsUrlDownload(std::string_view url, OsDownloadFunction function, void* userData) {
    return OsUrlDownloadNonBlocking(url, function, userData, kDefaultTimeoutMilliseconds);
}

}  // namespace Quillmar::URL
