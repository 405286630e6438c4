// The agent's requests carried out by the controller: close requests reach
// the window's close exactly once each, pause and resume reach the download
// manager's record of paused sessions.

#include "app/controller/AgentCommands.h"
#include "control/agent/AgentRequestHandler.h"
#include "control/http/RequestParser.h"
#include "tests/app/controller/support/ControllerFixture.h"

namespace Quillmar::App::Testing {
namespace {

class AgentCommandsTest : public ControllerTest {
protected:
    // Plays one request through parser and handler without a socket. The blank line after the
    // request line ends the header, so a single Feed must already report Complete. The parser's
    // record is moved into the request, which is why each call builds its own parser, request and
    // reply.
    Agent::HttpReply Send(Agent::AgentRequestHandler& handler, const std::string& requestLine) {
        Agent::RequestParser parser;
        EXPECT_EQ(parser.Feed(requestLine + " HTTP/1.0\r\n\r\n"), Agent::ParseState::Complete);
        Agent::ReceivedRequest request(1, 0, {});
        request.Record() = std::move(parser.Record());
        Agent::HttpReply reply;
        handler.Handle(request, reply);
        return reply;
    }
};

TEST_F(AgentCommandsTest, CloseRequestsAndPausedSessions) {
    int closes = 0;
    MakeApp({}, [&](ApplicationSetup& setup) {
        setup.requestAppClose = [&] {
            ++closes;
            return true;
        };
    });
    AgentCommands commands(*app_);
    Agent::AgentRequestHandler handler(commands, 99);
    // Anything recorded while the application was built is dropped, because the steps below
    // compare the whole journal.
    journal_.Clear();

    const struct {
        const char* requestLine;
        int closes;
        std::vector<std::string> journal;
        // Close count and journal are never reset between steps, so each row expects the running
        // total and the order of rows matters. Three different requests bring the count to 3, and
        // the pause and resume rows must leave it there. The last row names no session, yet it is
        // passed on with nothing after the colon and counts as paused.
        bool paused;
    } steps[] = {
        {"GET /", 0, {}, false},
        {"DELETE /", 1, {}, false},
        {"GET /quillmar/cancel", 2, {}, false},
        {"GET /prelim/bgdl?action=shutdown", 3, {}, false},
        {"GET /prelim/bgdl?action=pause&session=s1", 3, {"PauseSession:s1"}, true},
        {"GET /prelim/bgdl?action=resume&session=s1", 3, {"PauseSession:s1", "ResumeSession:s1"}, false},
        {"GET /prelim/bgdl?action=pause", 3, {"PauseSession:s1", "ResumeSession:s1", "PauseSession:"}, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.requestLine);
        const Agent::HttpReply reply = Send(handler, step.requestLine);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(closes, step.closes);
        EXPECT_EQ(journal_.Entries(), step.journal);
        EXPECT_EQ(commands.HasPausedSessions(), step.paused);
    }
    // Relies on the last step having left something paused: the same path without an action
    // answers with a page that shows the state.
    EXPECT_NE(Send(handler, "GET /prelim/bgdl").body.find("<b>paused</b>"), std::string::npos);
}

}  // namespace
}  // namespace Quillmar::App::Testing
