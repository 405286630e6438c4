// The agent's requests and the handler's answers.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "control/agent/AgentRequestHandler.h"
#include "control/http/RequestParser.h"

namespace Agent {
namespace {

// Feeds written-out request lines through the real parser into the handler, then compares each
// reply, and the calls it caused, with a table. RunSteps makes one recording control and one
// handler and sends its steps in order through Send, so pause counts, paused sessions and close
// requests carry over from step to step. The control is the handler's AgentControl: it logs what
// it is asked to do and answers HasPausedSessions from its own set. No server is started, so the
// tests cover parsing and handling alone.
class RecordingControl final : public AgentControl {
public:
    void RequestAppClose() override { ++closeRequests; }
    void PauseSession(const std::string& session) override {
        calls.push_back("pause " + session);
        paused.insert(session);
    }
    void ResumeSession(const std::string& session) override {
        calls.push_back("resume " + session);
        paused.erase(session);
    }
    // An empty session name is still an entry, so pausing it makes this true. Names are a set, so
    // one resume undoes repeated pauses of the same session.
    bool HasPausedSessions() const override { return !paused.empty(); }

    int closeRequests = 0;
    // Grows on a resume too, unlike the set, so it keeps the order of both kinds of call.
    std::vector<std::string> calls;
    std::set<std::string> paused;
};

constexpr std::int32_t kPid = 4242;

// The reply must match this text byte for byte, including the two different spellings of the
// download word. Total is derived: 1 pause and 1 resume show 2.
std::string StatusPage(int pauses, int resumes, bool paused) {
    return "<head><meta http-equiv=\"refresh\" content=\"1\" ><title>Current Backgroundownload Status</title></head>"
           "<body><table><tr><td>Pause Request</td><td>" +
           std::to_string(pauses) + "</td></tr>\n<tr><td>Resume Request</td><td>" + std::to_string(resumes) +
           "</td></tr>\n<tr><td>Total</td><td>" + std::to_string(pauses + resumes) +
           "</td></tr>\n</table><p/>Backgrounddownload is currently " + (paused ? "<b>paused</b>" : "running") +
           "</body>";
}

const std::string kShutdown = "<head><title>We be done</title></head><body><h1>Agent is shutting down</h1></body>";
const std::string kPause = "<head><title>Waiting</title></head><body><h1>The wait is on!</h1></body>";
const std::string kResume =
    "<head><title>Slurping data</title></head><body><h1>All pipes open and operational!</h1></body>";
const std::string kCancel =
    "<head><title>Canceling</title></head><body><h1>Canceling all download sessions.</h1></body>";

struct Step {
    std::string requestLine;  // method and target
    int status;
    std::string body;
    int closeRequests = 0;  // after this step
    // The whole log since the handler was made, not just this step's part, so later steps repeat
    // earlier entries.
    std::vector<std::string> calls = {};
};

// Adds the version and the blank line, so one Feed must complete the request. The checks are
// EXPECT because ASSERT cannot be used in a function that returns a value.
HttpReply Send(AgentRequestHandler& handler, const std::string& requestLine) {
    RequestParser parser;
    EXPECT_EQ(parser.Feed(requestLine + " HTTP/1.0\r\n\r\n"), ParseState::Complete) << requestLine;
    ReceivedRequest request(1, 0, {});
    request.Record() = std::move(parser.Record());
    HttpReply reply;
    // True is required for the 404 rows as well: a refusal shows in the reply's status, not in the
    // return value.
    EXPECT_TRUE(handler.Handle(request, reply));
    return reply;
}

void RunSteps(const std::vector<Step>& steps) {
    RecordingControl control;
    AgentRequestHandler handler(control, kPid);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.requestLine);
        const HttpReply reply = Send(handler, step.requestLine);
        EXPECT_EQ(reply.status, step.status);
        EXPECT_EQ(reply.body, step.body);
        EXPECT_EQ(control.closeRequests, step.closeRequests);
        EXPECT_EQ(control.calls, step.calls);
    }
}

// Each row on a fresh handler.
TEST(AgentRequestHandlerTest, SingleRequests) {
    // The prelim path must match in letter case, the cancel path need not, and a trailing slash
    // gives 404 on either. An unknown, empty or differently cased action gets the status page
    // rather than an error. At the root the method decides: GET answers, DELETE closes, POST and
    // PUT get 404.
    const std::vector<Step> rows = {
        {"GET /", 200, "{\"pid\":4242}"},
        {"GET /?action=pause", 200, "{\"pid\":4242}"},
        {"DELETE /", 200, "", 1},
        {"POST /", 404, ""},
        {"PUT /", 404, ""},
        {"GET /x", 404, ""},
        {"GET //", 404, ""},
        {"DELETE /x", 404, ""},
        {"GET /prelim/bgdl?action=shutdown", 200, kShutdown, 1},
        {"POST /prelim/bgdl?action=shutdown", 200, kShutdown, 1},
        {"DELETE /prelim/bgdl?action=shutdown", 200, kShutdown, 1},
        {"GET /prelim/bgdl?action=Shutdown", 200, StatusPage(0, 0, false)},
        {"GET /prelim/bgdl", 200, StatusPage(0, 0, false)},
        {"GET /prelim/bgdl?action=", 200, StatusPage(0, 0, false)},
        {"GET /prelim/bgdl?action=status&session=s", 200, StatusPage(0, 0, false)},
        {"GET /Prelim/bgdl?action=shutdown", 404, ""},
        {"GET /PRELIM/BGDL", 404, ""},
        {"GET /prelim/bgdl/?action=shutdown", 404, ""},
        {"GET /prelim/bgdl?action=pause&session=a%20b", 200, kPause, 0, {"pause a%20b"}},
        {"PUT /prelim/bgdl?session=s1&action=resume", 200, kResume, 0, {"resume s1"}},
        {"GET /quillmar/cancel", 200, kCancel, 1},
        {"POST /QUILLMAR/CANCEL?x=1", 200, kCancel, 1},
        {"DELETE /Quillmar/Cancel", 200, kCancel, 1},
        {"GET /quillmar/cancel/", 404, ""},
    };
    for (const Step& row : rows) RunSteps({row});
}

TEST(AgentRequestHandlerTest, PauseWithoutSessionRecordsTheEmptyName) {
    RunSteps({
        {"GET /prelim/bgdl?action=pause", 200, kPause, 0, {"pause "}},
        {"GET /prelim/bgdl", 200, StatusPage(1, 0, true), 0, {"pause "}},
    });
}

// The counts survive the resume while the state returns to running. Reading the page in between
// adds to neither count.
TEST(AgentRequestHandlerTest, PauseThenResumeCountsBothAndRunsAgain) {
    RunSteps({
        {"GET /prelim/bgdl?action=pause&session=s1", 200, kPause, 0, {"pause s1"}},
        {"GET /prelim/bgdl?action=check", 200, StatusPage(1, 0, true), 0, {"pause s1"}},
        {"GET /prelim/bgdl?action=resume&session=s1", 200, kResume, 0, {"pause s1", "resume s1"}},
        {"GET /prelim/bgdl", 200, StatusPage(1, 1, false), 0, {"pause s1", "resume s1"}},
    });
}

// The session text is kept as sent and never written into a page.
TEST(AgentRequestHandlerTest, SessionTextNeverReachesThePage) {
    RecordingControl control;
    AgentRequestHandler handler(control, kPid);
    Send(handler, "GET /prelim/bgdl?action=pause&session=<script>x</script>");
    const HttpReply page = Send(handler, "GET /prelim/bgdl");
    // StatusPage holds only counts and the state, so equality rules out any echo of the session
    // text.
    EXPECT_EQ(page.body, StatusPage(1, 0, true));
    EXPECT_EQ(control.calls, std::vector<std::string>{"pause <script>x</script>"});
}

}  // namespace
}  // namespace Agent
