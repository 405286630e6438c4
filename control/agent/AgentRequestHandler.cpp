/*
 * Maps a request's method and path to a reply, passing commands on to AgentControl and counting
 * pause and resume requests for the status page. Handle answers the simple paths itself and leaves
 * the background download path to HandleBackgroundDownload, which chooses by the "action"
 * parameter. The two atomic counters are the only members that change, so no lock is taken here.
 */
#include "control/agent/AgentRequestHandler.h"

#include "core/thread/Sync.h"

#include <string_view>

namespace Agent {
namespace {

constexpr std::string_view kShutdownPage =
    "<head><title>We be done</title></head><body><h1>Agent is shutting down</h1></body>";
constexpr std::string_view kPausePage = "<head><title>Waiting</title></head><body><h1>The wait is on!</h1></body>";
constexpr std::string_view kResumePage =
    "<head><title>Slurping data</title></head><body><h1>All pipes open and operational!</h1></body>";
constexpr std::string_view kCancelPage =
    "<head><title>Canceling</title></head><body><h1>Canceling all download sessions.</h1></body>";

}  // namespace

// The control object is kept by reference and must outlive the handler.
AgentRequestHandler::AgentRequestHandler(AgentControl& control, std::int32_t processId)
    : control_(control), processId_(processId) {}

bool AgentRequestHandler::Handle(const HttpRequest& request, HttpReply& reply) {
    const std::string_view path = request.GetPath();
    const int method = request.GetMethod();
    // The method counts only for "/": GET returns the process id and DELETE asks for the close.
    // The two paths further down accept whatever method arrives, and only the cancel path is
    // compared without case.
    if (method == kMethodGet && path == "/") {
        reply.SetBody("{\"pid\":" + std::to_string(processId_) + "}");
    } else if (method == kMethodDelete && path == "/") {
        control_.RequestAppClose();
        reply.SetBody("");
    } else if (path == "/prelim/bgdl") {
        HandleBackgroundDownload(request, reply);
    } else if (EqualsNoCase(path, "/quillmar/cancel")) {
        control_.RequestAppClose();
        reply.SetBody(kCancelPage);
    }
    // A request that matched no branch leaves the reply as it was passed in.
    return true;
}

void AgentRequestHandler::HandleBackgroundDownload(const HttpRequest& request, HttpReply& reply) {
    const std::string action = request.GetParameter("action");
    if (action == "shutdown") {
        control_.RequestAppClose();
        reply.SetBody(kShutdownPage);
    } else if (action == "pause") {
        control_.PauseSession(request.GetParameter("session"));
        // Counts requests, not sessions: pausing the same session twice adds two.
        Quillmar::Sync::AtomicIncrement(pauseRequests_);
        reply.SetBody(kPausePage);
    } else if (action == "resume") {
        control_.ResumeSession(request.GetParameter("session"));
        Quillmar::Sync::AtomicIncrement(resumeRequests_);
        reply.SetBody(kResumePage);
    } else {
        // A missing or unknown action changes nothing and shows the status page.
        reply.SetBody(StatusPage());
    }
}

std::string AgentRequestHandler::StatusPage() const {
    // Each counter is read once, so the total row agrees with the two rows above it even when
    // another worker counts a request meanwhile.
    const std::int32_t pauses = pauseRequests_.load();
    const std::int32_t resumes = resumeRequests_.load();
    std::string page =
        "<head><meta http-equiv=\"refresh\" content=\"1\" ><title>Current Backgroundownload Status</title></head>"
        "<body><table>";
    page += "<tr><td>Pause Request</td><td>" + std::to_string(pauses) + "</td></tr>\n";
    page += "<tr><td>Resume Request</td><td>" + std::to_string(resumes) + "</td></tr>\n";
    // Widened before the addition, as the sum of two 32-bit counts may not fit in 32 bits.
    page += "<tr><td>Total</td><td>" + std::to_string(static_cast<std::int64_t>(pauses) + resumes) + "</td></tr>\n";
    page += "</table>";
    page += "<p/>Backgrounddownload is currently ";
    // Asked of the control object, because the counters cannot tell: two pauses and one resume may
    // name the same session or different ones.
    page += control_.HasPausedSessions() ? "<b>paused</b>" : "running";
    page += "</body>";
    return page;
}

}  // namespace Agent
