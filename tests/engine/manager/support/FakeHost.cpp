/*
 * Turns each call from the download manager into an entry or counter in one state record, guarded
 * by one mutex. Tests read it from their own thread, either as a copy through Take or by blocking
 * in WaitFor until a condition on it holds. Threads started through the host are kept and joined
 * when it is destroyed.
 */
#include "FakeHost.h"

namespace EngineTest {

FakeHost::~FakeHost() {
    // A body that never returns blocks here, so whatever ends it must happen before the host is
    // destroyed.
    for (std::thread& thread : threads_) thread.join();
}

bool FakeHost::ChooseSavePathFor(std::string& path, int choosePath, const std::string& keyHex) {
    std::lock_guard lock(mutex_);
    state_.savePathQueries.emplace_back(choosePath, keyHex);
    // The query is recorded even when refused, and a refusal leaves path untouched.
    if (!chooseSavePath) return false;
    path = savePath;
    return true;
}

void FakeHost::PublishStatus(Download::DownloadStatusHolder& record) {
    std::lock_guard lock(mutex_);
    ++state_.published;
    state_.lastRecord = *record.Get();
    // Later records do not replace the first non-empty peer list.
    if (state_.firstPeerRows.empty()) state_.firstPeerRows = record.Get()->GetPeerRows();
    changed_.notify_all();
}

void FakeHost::ForwardStatusToLauncher(std::int64_t done, std::int64_t total, std::int32_t rate) {
    std::lock_guard lock(mutex_);
    state_.launcher = {done, total, rate};
}

void FakeHost::ReportAgentProgress(const Download::DownloadStatus&) {
    std::lock_guard lock(mutex_);
    ++state_.agentReports;
}

void FakeHost::NotifyUI(int type, int value) {
    std::lock_guard lock(mutex_);
    state_.events.emplace_back(type, value);
    changed_.notify_all();
}

bool FakeHost::StartApplicationThread(std::function<int()> body, const char* name) {
    std::lock_guard lock(mutex_);
    state_.threadNames.emplace_back(name);
    // The body's return value is dropped. A body that calls a locking host method waits until this
    // function has released the mutex.
    threads_.emplace_back([body = std::move(body)] { body(); });
    return true;
}

void FakeHost::KeepSystemAwake() {
    std::lock_guard lock(mutex_);
    ++state_.keepAwake;
}

void FakeHost::SetUserIdle(bool idle) {
    std::lock_guard lock(mutex_);
    userIdle_ = idle;
    state_.userIdleCalls.push_back(idle);
}

bool FakeHost::IsUserIdle() const {
    std::lock_guard lock(mutex_);
    return userIdle_;
}

void FakeHost::WaitForGameThenNotify() {
    std::lock_guard lock(mutex_);
    ++state_.gameWaits;
}

FakeHost::Snapshot FakeHost::Take() const {
    std::lock_guard lock(mutex_);
    return state_;
}

// The condition runs with the mutex held, so it must use only the snapshot it is given; calling a
// locking host method from it would deadlock. Published records and UI events wake the wait, and
// the condition is tested once more at the limit.
bool FakeHost::WaitFor(const std::function<bool(const Snapshot&)>& done, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return done(state_); });
}

}  // namespace EngineTest
