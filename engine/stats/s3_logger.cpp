#include "engine/stats/s3_logger.h"

#include <utility>

#include "core/url/Url.h"

namespace Quillmar::Engine::Stats {

namespace {

// The log line is formatted into 2000 bytes, its terminator included.
constexpr std::size_t kLogLineLimit = 2000 - 1;

}  // namespace

// One request on its way. It keeps itself (and its uploader) alive until the
// client's last call, OnComplete.
class s3_logger::Upload final : public URL::DownloadCallback {
public:
    Upload(std::shared_ptr<const s3_logger> owner, URL::HeaderList headers, std::string body, SubmitCallback callback)
        : owner_(std::move(owner)),
          headers_(std::move(headers)),
          body_(std::move(body)),
          callback_(std::move(callback)) {}

    // True when the request is under way.
    static bool Start(std::shared_ptr<Upload> upload, const std::string& url) {
        Upload& self = *upload;
        self.self_ = std::move(upload);
        if (URL::SendRequest(url, self)) return true;
        self.self_.reset();
        return false;
    }

    const char* GetVerb() override { return "PUT"; }
    const char* GetBody() override { return body_.c_str(); }
    const URL::HeaderList* GetHeaderLines() override { return &headers_; }
    std::int32_t GetTimeout() override { return kTimeoutMilliseconds; }
    bool UseDirectConnection() override { return true; }
    bool NoCookies() override { return true; }
    // Only the status matters; an error document is not read.
    bool WantsBody() override { return false; }
    void OnStatus(std::int32_t code) override { status_ = code; }
    void OnStatusText(const char* text) override { statusText_ = text; }
    bool OnData(std::span<const std::byte>) override { return true; }

    void OnComplete(URL::ResultCode result) override {
        owner_->on_response(status_, statusText_, static_cast<int>(result), callback_);
        // The last the client does with this object.
        std::shared_ptr<Upload> keep = std::move(self_);
    }

private:
    const std::shared_ptr<const s3_logger> owner_;
    const URL::HeaderList headers_;
    const std::string body_;
    const SubmitCallback callback_;
    std::int32_t status_ = 0;
    std::string statusText_;
    std::shared_ptr<Upload> self_;
};

s3_logger::s3_logger(StorageCredentials credentials, std::shared_ptr<LogCallback> log)
    : credentials_(std::move(credentials)), log_(std::move(log)) {}

void s3_logger::set_submit_callback(SubmitCallback callback) {
    std::lock_guard lock(mutex_);
    pending_ = std::move(callback);
}

void s3_logger::put(const std::string& host, const std::string& resource, const std::string& url, std::string body,
                    std::time_t now) {
    SubmitCallback callback;
    {
        std::lock_guard lock(mutex_);
        callback = std::move(pending_);
        pending_ = nullptr;
    }
    if (!credentials_.accessKeyId.empty() && !credentials_.secretKey.empty()) {
        PutRequest request;
        request.host = host;
        request.resource = resource;
        request.time = now;
        request.body = std::move(body);
        URL::HeaderList headers = PutHeaders(credentials_, request);
        auto upload =
            std::make_shared<Upload>(shared_from_this(), std::move(headers), std::move(request.body), callback);
        if (Upload::Start(std::move(upload), url)) return;
    }
    if (callback) callback();
}

void s3_logger::on_response(int status, const std::string& statusText, int result,
                            const SubmitCallback& callback) const {
    if (status != 200 && log_) {
        // Without a reply there is no status text: the client's result says
        // what happened instead.
        const std::string reason = status != 0 ? statusText : "no reply (result " + std::to_string(result) + ")";
        std::string line = "Statistics logging error: " + reason;
        if (line.size() > kLogLineLimit) line.resize(kLogLineLimit);
        log_->log(line);
    }
    if (callback) callback();
}

}  // namespace Quillmar::Engine::Stats
