/*
 * Answers the client's questions from the stored plan and records what the client reports. Each
 * override first logs its name and calling thread through Record, then returns a plan value or
 * stores its argument. OnComplete comes last: it publishes the result under the mutex and wakes
 * WaitForResult, which makes the fields stored before it readable from the test's thread.
 */
#include "tests/core/url/support/RecordingCallback.h"

namespace Quillmar::Testing {

// Returns at once if the result is already there, since the predicate is tested before waiting.
// The lock is released during the wait, so OnComplete can get in. After the limit the return value
// is empty, which compares unequal to every ResultCode.
std::optional<URL::ResultCode> RecordingCallback::WaitForResult(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    done_.wait_for(lock, limit, [this] { return result_.has_value(); });
    return result_;
}

std::vector<RecordingCallback::Call> RecordingCallback::Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void RecordingCallback::Record(const char* name) {
    std::lock_guard lock(mutex_);
    calls_.push_back({name, std::this_thread::get_id()});
}

const char* RecordingCallback::GetIfModifiedSince() {
    Record("GetIfModifiedSince");
    return Text(plan_.ifModifiedSince);
}

bool RecordingCallback::WantsBody() {
    Record("WantsBody");
    return plan_.wantsBody;
}

// Stored without the lock: the test reads it after WaitForResult, which takes the mutex that
// OnComplete released later.
void RecordingCallback::OnLastModified(const char* text) {
    Record("OnLastModified");
    lastModified = text;
}

void RecordingCallback::OnContentLength(std::int64_t length) {
    Record("OnContentLength");
    contentLength = length;
}

void RecordingCallback::OnResponseStart() { Record("OnResponseStart"); }

void RecordingCallback::OnStatus(std::int32_t code) {
    Record("OnStatus");
    status = code;
}

void RecordingCallback::OnStatusText(const char* text) {
    Record("OnStatusText");
    statusText = text;
}

std::int32_t RecordingCallback::GetTimeout() {
    Record("GetTimeout");
    return plan_.timeout;
}

void RecordingCallback::GetRange(std::int64_t& start, std::int64_t& end) {
    Record("GetRange");
    start = plan_.rangeStart;
    end = plan_.rangeEnd;
}

const char* RecordingCallback::GetAuthorization() {
    Record("GetAuthorization");
    return Text(plan_.authorization);
}

// The pointer leads into plan_, which is const and lives as long as this object, so it stays valid
// for the whole request. Null means that the plan has no map.
const URL::HeaderMap* RecordingCallback::GetHeaders() {
    Record("GetHeaders");
    return plan_.headers ? &*plan_.headers : nullptr;
}

const URL::HeaderList* RecordingCallback::GetHeaderLines() {
    Record("GetHeaderLines");
    return plan_.headerLines ? &*plan_.headerLines : nullptr;
}

bool RecordingCallback::IsCancelled() {
    Record("IsCancelled");
    return cancel.load();
}

bool RecordingCallback::HasPostSendStep() {
    Record("HasPostSendStep");
    return waitInPostSendStep;
}

// Blocks its caller until OnComplete has come, or for the default limit of 20 s, so OnComplete has
// to arrive on another thread.
void RecordingCallback::PostSendStep() {
    Record("PostSendStep");
    WaitForResult();
}

const char* RecordingCallback::GetBody() {
    Record("GetBody");
    return Text(plan_.body);
}

const char* RecordingCallback::GetContentType() {
    Record("GetContentType");
    return Text(plan_.contentType);
}

// A given verb wins, then a body means POST even if no reply body is wanted; without either,
// wantsBody decides between GET and HEAD.
const char* RecordingCallback::GetVerb() {
    Record("GetVerb");
    if (plan_.verb) return plan_.verb->c_str();
    if (plan_.body) return "POST";
    return plan_.wantsBody ? "GET" : "HEAD";
}

bool RecordingCallback::UseDirectConnection() {
    Record("UseDirectConnection");
    return plan_.direct;
}

void RecordingCallback::GetCookie(const char*& name, const char*& value) {
    Record("GetCookie");
    name = Text(plan_.cookieName);
    value = Text(plan_.cookieValue);
}

bool RecordingCallback::NoCookies() {
    Record("NoCookies");
    return plan_.noCookies;
}

bool RecordingCallback::OnData(std::span<const std::byte> chunk) {
    Record("OnData");
    // With acceptChunks 2, the chunks that find 0 and 1 stored sizes are taken and the third is
    // refused without being stored. With 0 the first is refused; a negative value accepts
    // everything.
    if (plan_.acceptChunks >= 0 && static_cast<int>(chunkSizes.size()) >= plan_.acceptChunks) return false;
    chunkSizes.push_back(chunk.size());
    body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    return true;
}

// Record must finish before the lock is taken here, because it locks the same non-recursive mutex.
// The counter lets a test notice a second completion.
void RecordingCallback::OnComplete(URL::ResultCode result) {
    Record("OnComplete");
    std::lock_guard lock(mutex_);
    ++completions;
    completedAt = std::chrono::steady_clock::now();
    result_ = result;
    done_.notify_all();
}

}  // namespace Quillmar::Testing
