/*
 * Turns download status into progress and error posts, and remembers the last status name, from
 * which the final state number is worked out. ReportProgress feeds PostStatus; one mutex covers
 * the remembered name, the last key and the post itself, so reports from several threads are
 * queued in the order in which they changed that state.
 */
#include "control/agent/AgentReporter.h"

#include "control/agent/AgentJson.h"
#include "control/http/HttpRequest.h"

namespace Agent {

std::string_view AgentStatusName(std::int32_t stateCode) {
    switch (stateCode) {
    case -1:
    case 0:
    case 1:
    case 2: return "Initializing";
    case 3: return "Downloading";
    case 4:
    case 6: return "Complete";
    default: return "Failed";
    }
}

// AgentStatusName has no "Incomplete", so 3 needs that name to be given to PostStatus directly.
// The empty name held before the first report gives 4.
std::int32_t FinalStateNumber(std::string_view statusName) {
    if (EqualsNoCase(statusName, "Initializing") || EqualsNoCase(statusName, "Downloading")) return 1;
    if (EqualsNoCase(statusName, "Complete")) return 2;
    if (EqualsNoCase(statusName, "Incomplete")) return 3;
    return 4;
}

void AgentReporter::ReportProgress(const Download::DownloadStatus& status) {
    PostStatus(status.GetDownloadedBytes(), status.GetTotalBytes(), AgentStatusName(status.GetStateCode()),
               static_cast<std::uint32_t>(status.GetDownloadRate()));
}

void AgentReporter::PostStatus(std::int64_t downloaded, std::int64_t total, std::string_view statusName,
                               std::uint32_t rate) {
    // The task id is part of the key, so the same numbers under a new task are posted again.
    ProgressKey key{communicator_.GetTaskId(), downloaded, total, std::string(statusName), rate};
    std::lock_guard lock(lock_);
    // Set ahead of the duplicate check, because an error in between changes this name but leaves
    // lastKey_ alone.
    lastStatusName_ = statusName;
    if (lastKey_ == key) return;
    communicator_.Post(ReportPath(communicator_.ProcessId()), ProgressBody(downloaded, total, statusName, rate),
                       std::string(kAgentMediaType), true);
    lastKey_ = std::move(key);
}

void AgentReporter::PostErrorStatus(std::string_view text, std::int32_t severity) {
    std::lock_guard lock(lock_);
    lastStatusName_ = "Failed";
    communicator_.Post(ReportPath(communicator_.ProcessId()), ErrorBody(text, severity), std::string(kAgentMediaType));
}

std::int32_t AgentReporter::FinalState() const {
    std::lock_guard lock(lock_);
    return FinalStateNumber(lastStatusName_);
}

}  // namespace Agent
