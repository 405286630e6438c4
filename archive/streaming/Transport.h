#pragma once
// The streaming transport: ranged downloads through the core HTTP client,
// one blocking fetch at a time per caller, with retries, a growing time-out
// on time-outs and, for content stored in chunk files, a digest check of
// every block.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "core/url/DownloadCallback.h"

namespace Quillmar::Streaming::Transport {

// Applied to every request (one process-wide state, made on first use).
struct TransportState {
    std::int32_t timeoutMilliseconds = 10000;
    bool noWait = false;
    // Sent as one cookie (name, value) when both are set.
    std::string cookieName;
    std::string cookieValue;
};
TransportState& State();

// One ranged download into a byte string: at most the range's length is
// kept, and the download ends (cancelled, which counts as success) once the
// range is complete.
class TransportHttpCallback final : public URL::DownloadCallback {
public:
    struct Range {
        std::uint64_t first = 0;
        std::uint64_t last = 0;
    };

    void SetRange(Range range) { range_ = range; }
    void SetCookie(std::string name, std::string value);
    void SetTimeout(std::int32_t milliseconds) { timeout_ = milliseconds; }
    std::int32_t Timeout() const { return timeout_; }
    // Clears what a previous download left.
    void Reset();
    // Until OnComplete.
    void Wait();
    bool NoWait() const { return State().noWait; }

    const std::string& Target() const { return target_; }
    URL::ResultCode Result() const { return result_; }
    bool Succeeded() const { return success_; }
    std::int32_t Status() const { return status_; }

    void GetRange(std::int64_t& start, std::int64_t& end) override;
    bool IsCancelled() override { return overflow_; }
    std::int32_t GetTimeout() override { return timeout_; }
    void GetCookie(const char*& name, const char*& value) override;
    void OnStatus(std::int32_t code) override { status_ = code; }
    bool OnData(std::span<const std::byte> chunk) override;
    void OnComplete(URL::ResultCode result) override;

private:
    std::string target_;
    std::string cookieName_, cookieValue_;
    std::uint64_t received_ = 0;
    Range range_;
    std::int32_t timeout_ = 10000;
    std::mutex lock_;
    std::condition_variable completed_;
    bool done_ = false;
    std::atomic<bool> overflow_{false};
    std::atomic<std::int32_t> status_{0};
    URL::ResultCode result_ = URL::ResultCode::Failure;
    bool success_ = false;
};

// Content stored in chunk files "<url>.<n>" (n from 0) of `count` blocks of
// `size` bytes, each block followed by its MD5 in 32 hexadecimal
// characters; only the content's last block is shorter. Size 0: one file.
struct Chunking {
    std::uint32_t size = 0;
    std::uint32_t count = 0;
    std::uint64_t dataSize = 0;  // the whole content's size
};

// A chunk file's body: `blocks` blocks of blockSize bytes (the last one
// lastBlockSize), each followed by its MD5 in 32 hexadecimal characters.
// False unless the body is exactly that and every digest matches; data gets
// the blocks without their digests.
bool UnpackBlocks(std::string_view body, std::uint32_t blockSize, std::uint64_t blocks, std::uint64_t lastBlockSize,
                  std::string& data);

// Fetches [offset, offset + length) of the content at url into buffer,
// trying each request up to `retries` times: one ranged request of the URL,
// or of every chunk file the range touches, widened to whole blocks whose
// digests are checked. A failure pushes "<reason> - <url>" (source 21) with
// the client's result code.
bool HttpFetch(const std::string& url, std::uint8_t* buffer, std::uint64_t offset, std::uint64_t length,
               std::int32_t retries, const Chunking& chunking = {});

}  // namespace Quillmar::Streaming::Transport
