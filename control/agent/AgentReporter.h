#pragma once
// What the agent is told about the download: progress whenever it changes,
// an error once, and at the end the final state, taken from the last status
// name reported. Safe to call from any thread.

#include "common/status/DownloadStatus.h"
#include "control/agent/HTTPCommunicator.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace Agent {

// "Initializing" for states -1 to 2, "Downloading" for 3, "Complete" for 4
// and 6, "Failed" for every other state.
std::string_view AgentStatusName(std::int32_t stateCode);
// 1 for "Initializing" and "Downloading", 2 for "Complete", 3 for
// "Incomplete" (compared without case), 4 for anything else.
std::int32_t FinalStateNumber(std::string_view statusName);

class AgentReporter {
public:
    explicit AgentReporter(HTTPCommunicator& communicator) : communicator_(communicator) {}

    // The record's downloaded and total bytes, its state's name and its rate.
    void ReportProgress(const Download::DownloadStatus& status);
    // Posts a progress report when any of its values differs from the last one posted.
    void PostStatus(std::int64_t downloaded, std::int64_t total, std::string_view statusName, std::uint32_t rate);
    // Posts the error and makes the last status "Failed".
    void PostErrorStatus(std::string_view text, std::int32_t severity);
    // The state number of the final report.
    std::int32_t FinalState() const;

private:
    struct ProgressKey {
        std::int32_t taskId;
        std::int64_t downloaded;
        std::int64_t total;
        std::string statusName;
        std::uint32_t rate;
        friend bool operator==(const ProgressKey&, const ProgressKey&) = default;
    };

    HTTPCommunicator& communicator_;
    mutable std::mutex lock_;
    std::string lastStatusName_;
    std::optional<ProgressKey> lastKey_;
};

}  // namespace Agent
