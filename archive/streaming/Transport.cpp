/*
 * Fetches byte ranges over HTTP and checks them before they reach the caller's buffer. HttpFetch
 * turns a range into pieces, Download requests each with retries, and UnpackBlocks verifies and
 * strips the digests of chunked content. The callback collects the reply under its own lock and
 * wakes the waiting thread on completion. It is reused between attempts, so Reset has to come
 * before each send and Wait before the results are read.
 */
#include "archive/streaming/Transport.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "core/error/ErrorCodes.h"
#include "core/error/ThreadErrorState.h"
#include "core/hash/MD5.h"
#include "core/string/Format.h"
#include "core/url/Url.h"

namespace Quillmar::Streaming::Transport {

namespace {

constexpr std::uint32_t kDigestText = 32;

enum class Reason { kNone, kNotStarted, kShort, kFailed, kDigest, kCopied };

// The result code only refines the text of kFailed; the other reasons have one fixed text.
const char* ReasonText(Reason reason, URL::ResultCode result) {
    switch (reason) {
    case Reason::kNotStarted: return "DownloadURL failed with no error";
    case Reason::kShort: return "Downloaded smaller than expected";
    case Reason::kFailed:
        return result == URL::ResultCode::TimedOut   ? "DownloadURL failed - Timed out"
               : result == URL::ResultCode::NotFound ? "DownloadURL failed - File not found"
                                                     : "DownloadURL failed";
    case Reason::kDigest: return "MD5 check failed";
    case Reason::kCopied: return "Copied smaller than expected";
    default: return "Unknown error";
    }
}

void PushFailure(Reason reason, URL::ResultCode result, const std::string& url) {
    char text[2048];
    String::Format(text, sizeof text, "%s - %s", ReasonText(reason, result), url.c_str());
    Error::Push(static_cast<std::int32_t>(result), text, Error::kSourceStreamingFetch);
}

void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }

// One request of the fetch: a URL and a byte range of it, the bytes it must give.
struct Piece {
    // The first byte and length count bytes in the remote file, so for chunked content they
    // include the digests.
    std::string url;
    std::uint64_t first = 0;
    std::uint64_t length = 0;
    // Chunked content: the blocks it holds, to be checked and packed.
    std::uint32_t blockSize = 0;
    std::uint64_t blocks = 0;
    std::uint64_t lastBlockSize = 0;
};

}  // namespace

// Expects blocks that are each followed by their digest, compared without regard to case. Two
// blocks of 100 and a last one of 50 need a body of 132 + 132 + 82 = 346 bytes; a shorter or
// longer body fails. After a failure, data may hold the blocks checked so far.
bool UnpackBlocks(std::string_view body, std::uint32_t blockSize, std::uint64_t blocks, std::uint64_t lastBlockSize,
                  std::string& data) {
    data.clear();
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < blocks; ++i) {
        const std::uint64_t size = i + 1 == blocks ? lastBlockSize : blockSize;
        if (at + size + kDigestText > body.size()) return false;
        MD5Hash hash;
        MD5::HashBuffer(hash.bytes, body.data() + at, size);
        char text[kDigestText + 1];
        hash.ToString(text, sizeof text);
        if (strncasecmp(text, body.data() + at + size, kDigestText) != 0) return false;
        data.append(body.substr(at, size));
        at += size + kDigestText;
    }
    return at == body.size();
}

namespace {

// Tries a piece until its status, length and digests all pass, and otherwise returns the reason of
// the last attempt. Data is to be used only with kNone.
Reason Download(const Piece& piece, std::int32_t retries, std::string& data, URL::ResultCode& result) {
    TransportHttpCallback callback;
    callback.SetTimeout(State().timeoutMilliseconds);
    // The range's end is inclusive: 100 bytes from 0 are 0 to 99. A length of 0 would wrap, but
    // HttpFetch returns before making such a piece.
    callback.SetRange({piece.first, piece.first + piece.length - 1});
    Reason reason = Reason::kNotStarted;
    // A retry count of 0 or less still gives one attempt.
    for (std::int32_t attempt = 0; attempt < std::max(retries, 1); ++attempt) {
        callback.Reset();
        if (!State().cookieName.empty() && !State().cookieValue.empty())
            callback.SetCookie(State().cookieName, State().cookieValue);
        if (!URL::SendRequest(piece.url, callback)) {
            reason = Reason::kNotStarted;
            Pause();
            continue;
        }
        // The callback must outlive the request: the wait is kept even with the no-wait flag.
        callback.Wait();
        result = callback.Result();
        // A reply of the whole file counts only when the range starts it.
        const bool whole = callback.Status() == 200 && piece.first == 0;
        if (!callback.Succeeded() || (callback.Status() != 206 && !whole)) {
            reason = Reason::kFailed;
            // Doubles the wait for the next attempt at this piece; the next piece starts again
            // from the configured timeout.
            if (result == URL::ResultCode::TimedOut) callback.SetTimeout(callback.Timeout() * 2);
            Pause();
            continue;
        }
        if (callback.Target().size() != piece.length) {
            reason = Reason::kShort;
            continue;
        }
        if (piece.blockSize == 0) {
            data = callback.Target();
            return Reason::kNone;
        }
        if (UnpackBlocks(callback.Target(), piece.blockSize, piece.blocks, piece.lastBlockSize, data))
            return Reason::kNone;
        reason = Reason::kDigest;
    }
    return reason;
}

// The requests for a range: one of the URL, or one per chunk file touched,
// widened to the whole blocks the range lies in (skip: the bytes before the
// range in the first block).
std::vector<Piece> PiecesOf(const std::string& url, std::uint64_t offset, std::uint64_t length, const Chunking& c,
                            std::uint64_t& skip) {
    // With blocks of 100, 4 per file, and 200 bytes wanted at 350, the range touches blocks 3 to 5
    // and skip is 50. Block 3 is the last of file ".0", at byte 396 for 132 bytes; blocks 4 and 5
    // open file ".1", at byte 0 for 264.
    skip = 0;
    if (c.size == 0 || c.count == 0) return {{url, offset, length}};
    std::vector<Piece> pieces;
    const std::uint64_t firstBlock = offset / c.size;
    const std::uint64_t lastBlock = (offset + length - 1) / c.size;
    skip = offset - firstBlock * c.size;
    for (std::uint64_t block = firstBlock; block <= lastBlock;) {
        const std::uint64_t file = block / c.count;
        const std::uint64_t lastInFile = std::min(lastBlock, (file + 1) * c.count - 1);
        Piece piece;
        char name[32];
        String::Format(name, sizeof name, ".%d", static_cast<int>(file));
        piece.url = url + name;
        piece.blockSize = c.size;
        piece.blocks = lastInFile - block + 1;
        piece.first = (block - file * c.count) * (c.size + kDigestText);
        // Falls below the block size only at the content's final block: with 1050 bytes in blocks
        // of 100, block 10 holds 50.
        piece.lastBlockSize = std::min<std::uint64_t>(c.size, c.dataSize - lastInFile * c.size);
        piece.length = (piece.blocks - 1) * (c.size + kDigestText) + piece.lastBlockSize + kDigestText;
        pieces.push_back(piece);
        block = lastInFile + 1;
    }
    return pieces;
}

}  // namespace

TransportState& State() {
    static TransportState state;
    return state;
}

void TransportHttpCallback::SetCookie(std::string name, std::string value) {
    cookieName_ = std::move(name);
    cookieValue_ = std::move(value);
}

void TransportHttpCallback::Reset() {
    std::lock_guard guard(lock_);
    target_.clear();
    received_ = 0;
    // Without this, Wait would return at once on the previous attempt's completion.
    done_ = false;
    overflow_ = false;
    status_ = 0;
    result_ = URL::ResultCode::Failure;
    success_ = false;
}

void TransportHttpCallback::Wait() {
    std::unique_lock guard(lock_);
    // The condition also covers a completion that arrives before the wait begins. There is no time
    // limit here, so the wait ends only through OnComplete.
    completed_.wait(guard, [this] { return done_; });
}

void TransportHttpCallback::GetRange(std::int64_t& start, std::int64_t& end) {
    start = static_cast<std::int64_t>(range_.first);
    end = static_cast<std::int64_t>(range_.last);
}

void TransportHttpCallback::GetCookie(const char*& name, const char*& value) {
    name = cookieName_.empty() ? nullptr : cookieName_.c_str();
    value = cookieValue_.empty() ? nullptr : cookieValue_.c_str();
}

// Keeps no more than the range asked for: with 80 of 100 bytes received, a chunk of 50 adds 20.
// This is what cuts a whole-file reply down to the range.
bool TransportHttpCallback::OnData(std::span<const std::byte> chunk) {
    std::lock_guard guard(lock_);
    const std::uint64_t wanted = range_.last - range_.first + 1;
    const std::uint64_t taken = std::min<std::uint64_t>(chunk.size(), wanted - received_);
    target_.append(reinterpret_cast<const char*>(chunk.data()), taken);
    received_ += taken;
    if (taken < chunk.size() || received_ == wanted) overflow_ = true;
    return true;
}

void TransportHttpCallback::OnComplete(URL::ResultCode result) {
    std::lock_guard guard(lock_);
    result_ = result;
    // A cancelled request counts as a success here; Download still checks the status and length,
    // so an incomplete body is rejected.
    success_ = result == URL::ResultCode::Success || result == URL::ResultCode::Cancelled;
    done_ = true;
    completed_.notify_all();
}

// Copies the pieces in order and stops at the first that fails, so the buffer may be partly filled
// when it returns false.
bool HttpFetch(const std::string& url, std::uint8_t* buffer, std::uint64_t offset, std::uint64_t length,
               std::int32_t retries, const Chunking& chunking) {
    if (length == 0) return true;
    // Chunked content has a known size, which the last block's length is worked out from, so a
    // range beyond it is refused before any request.
    if (chunking.size > 0 && offset + length > chunking.dataSize) return false;
    std::uint64_t skip = 0;
    std::uint64_t copied = 0;
    for (const Piece& piece : PiecesOf(url, offset, length, chunking, skip)) {
        std::string data;
        URL::ResultCode result = URL::ResultCode::Failure;
        const Reason reason = Download(piece, retries, data, result);
        if (reason != Reason::kNone) {
            PushFailure(reason, result, piece.url);
            return false;
        }
        // Leaves out the bytes before the range in the first block and those after it in the last.
        // For 200 bytes at 350 in blocks of 100, a first piece of 100 gives 50 and a second of 200
        // gives 150.
        const std::uint64_t take =
            std::min<std::uint64_t>(data.size() - std::min<std::uint64_t>(skip, data.size()), length - copied);
        std::memcpy(buffer + copied, data.data() + skip, take);
        copied += take;
        // Only the first piece can start before the range.
        skip = 0;
    }
    if (copied != length) {
        PushFailure(Reason::kCopied, URL::ResultCode::Failure, url);
        return false;
    }
    return true;
}

}  // namespace Quillmar::Streaming::Transport
