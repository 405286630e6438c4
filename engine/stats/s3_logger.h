#pragma once
// The uploader of statistics reports: one signed PUT per report to the
// storage service, sent by the core HTTP client on its own threads. A reply
// other than 200 is logged with its status text; there is no retry.

#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "engine/stats/LogCallback.h"
#include "engine/stats/SignedPut.h"

namespace Quillmar::Engine::Stats {

class s3_logger : public std::enable_shared_from_this<s3_logger> {
public:
    // Called once, when the reply of an upload has been handled.
    using SubmitCallback = std::function<void()>;

    s3_logger(StorageCredentials credentials, std::shared_ptr<LogCallback> log);

    // The callback for the next put's reply; an empty one for none.
    void set_submit_callback(SubmitCallback callback);

    // Sends the body to the url ("http://" storage host "/" key) with the
    // Host header `host` and the signature over `resource`, dated `now`.
    // Nothing is sent without both credentials or with an url the client
    // refuses; the pending callback is then called at once.
    void put(const std::string& host, const std::string& resource, const std::string& url, std::string body,
             std::time_t now);

    // Milliseconds allowed to connect and between two pieces of the reply.
    static constexpr int kTimeoutMilliseconds = 30000;

private:
    class Upload;

    // What the reply came to: the status code (0 without a reply), its
    // status text and the client's result.
    void on_response(int status, const std::string& statusText, int result, const SubmitCallback& callback) const;

    const StorageCredentials credentials_;
    const std::shared_ptr<LogCallback> log_;
    std::mutex mutex_;
    SubmitCallback pending_;
};

}  // namespace Quillmar::Engine::Stats
