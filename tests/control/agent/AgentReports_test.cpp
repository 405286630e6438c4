// What the agent receives: a fake agent on a loopback port records every
// request, and each case compares the requests byte for byte.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "control/agent/AgentJson.h"
#include "control/agent/AgentReporter.h"
#include "control/agent/HTTPCommunicator.h"
#include "tests/control/agent/support/FakeAgent.h"
#include "tests/support/PrivateNetworkEnvironment.h"

namespace Agent {
namespace {

using namespace std::chrono_literals;
using Testing::AgentMode;
using Testing::FakeAgent;
using Testing::RecordedRequest;

constexpr std::uint16_t kAgentPort = 1219;
// The process id goes into the options and appears in the path the agent is addressed by, so this
// number and kPath have to change together.
constexpr std::int32_t kPid = 4321;
const std::string kPath = "/tools/4321/status";
const std::string kMediaType = "application/com.quillmar.agent.v1+json";

bool NoHandler(const HttpRequest&, HttpReply&) { return true; }

// Short limits of one second keep the tests with a failing or silent agent brief. The time bounds
// checked in those tests are built on these values, so raising one means raising the other.
CommunicatorOptions QuickOptions() {
    CommunicatorOptions options;
    options.processId = kPid;
    options.firstReportLimit = 1000ms;
    options.client.requestTimeoutMilliseconds = 1000;
    options.client.drainLimit = 1000ms;
    return options;
}

// One call to the reporter. State 3 is the downloading state, and a non-null error turns the step
// into an error report that ignores the other fields.
struct Step {
    std::int64_t downloaded = 0;
    std::int64_t total = 0;
    std::int32_t state = 3;
    std::int32_t rate = 0;
    const char* error = nullptr;  // an error report instead of progress
};

struct SequenceCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> bodies;  // between the first and the final report
    std::string finalBody;
};

// Takes the numbers as text, so the expected digits are written out in each case and do not pass
// through the number formatting under test.
std::string Progress(const std::string& downloaded, const std::string& total, const std::string& name,
                     const std::string& rate) {
    return "{\"downloaded\":" + downloaded + ",\"filesize\":" + total + ",\"status_string\":\"" + name +
           "\",\"downloadrate\":" + rate + "}";
}

TEST(AgentReportsTest, RecordSequences) {
    // The final report follows the last thing reported: 1 while initializing or downloading, 2
    // when complete, 4 after a failure, an error or no progress at all. A record whose body equals
    // the previous one is not posted, which is why states -1 and 2, both called Initializing, give
    // one post. 12 of 345 and 123 of 45 run together to the same digits 12345 and must still count
    // as different. A rate of -1 comes out as the unsigned 4294967295, and the \a in the error
    // text is dropped.
    const std::vector<SequenceCase> cases = {
        {"stop before any progress", {}, {}, "{\"state\":4}"},
        {"the same record twice posts once",
         {{10, 100, 3, 50}, {10, 100, 3, 50}},
         {Progress("10", "100", "Downloading", "50")},
         "{\"state\":1}"},
        {"a rate falling from 1000 to 100 is posted",
         {{10, 100, 3, 1000}, {10, 100, 3, 100}},
         {Progress("10", "100", "Downloading", "1000"), Progress("10", "100", "Downloading", "100")},
         "{\"state\":1}"},
        {"12 of 345 and 123 of 45 differ",
         {{12, 345, 3, 0}, {123, 45, 3, 0}},
         {Progress("12", "345", "Downloading", "0"), Progress("123", "45", "Downloading", "0")},
         "{\"state\":1}"},
        {"sizes past 32 bits as digits",
         {{3000000000, 5000000000, 3, -1}},
         {Progress("3000000000", "5000000000", "Downloading", "4294967295")},
         "{\"state\":1}"},
        {"initializing", {{0, 0, -1, 0}, {0, 0, 2, 0}}, {Progress("0", "0", "Initializing", "0")}, "{\"state\":1}"},
        {"complete", {{5, 5, 4, 0}}, {Progress("5", "5", "Complete", "0")}, "{\"state\":2}"},
        {"seeding counts as complete", {{5, 5, 6, 0}}, {Progress("5", "5", "Complete", "0")}, "{\"state\":2}"},
        {"other states fail", {{1, 5, 5, 0}}, {Progress("1", "5", "Failed", "0")}, "{\"state\":4}"},
        {"an error after progress",
         {{1, 5, 3, 7}, {0, 0, 0, 0, "Disk\tfull\a \"C:\\\" \xC3\xA9\n"}},
         {Progress("1", "5", "Downloading", "7"),
          "{\"error\":\"Disk\\tfull \\\"C:\\\\\\\" \xC3\xA9\\n\",\"errorseverity\":1}"},
         "{\"state\":4}"},
    };
    for (const SequenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new agent for each case, so the recorded requests belong to this case alone.
        FakeAgent agent(kAgentPort, AgentMode::Ok);
        ASSERT_TRUE(agent.Listening());
        HTTPCommunicator communicator(QuickOptions());
        ASSERT_TRUE(communicator.Start(kAgentPort, 42, NoHandler, 0, kStartControlServer | kStartCommClient));
        // The control server picks its port at run time; the value is kept because the first
        // report has to announce it.
        const std::uint16_t serverPort = communicator.ServerPort();
        ASSERT_NE(serverPort, 0);
        ASSERT_NE(serverPort, kAgentPort);
        EXPECT_EQ(communicator.GetTaskId(), 42);
        AgentReporter reporter(communicator);
        std::size_t expected = 1;  // the first report
        for (const Step& step : c.steps) {
            // The count is taken before the step so that the wait below looks for one more
            // request. A repeated record posts nothing; the wait then just runs out after 300 ms
            // and its result is not checked.
            const std::size_t before = agent.Requests().size();
            if (step.error) {
                reporter.PostErrorStatus(step.error, 1);
            } else {
                Download::DownloadStatus status;
                status.SetDownloadedBytes(step.downloaded);
                status.SetTotalBytes(step.total);
                status.SetStateCode(step.state);
                status.SetDownloadRate(step.rate);
                reporter.ReportProgress(status);
            }
            // One request at a time reaches the agent, so none replaces another.
            agent.WaitForRequests(before + 1, 300ms);
        }
        expected += c.bodies.size() + 1;
        // Stop sends the final report, so the list of requests is complete only after it.
        // FinalState is read from the reporter at this point, when it has seen the last step.
        communicator.Stop(reporter.FinalState(), true);

        const std::vector<RecordedRequest> requests = agent.Requests();
        // Must end the test on a mismatch: the expected count is at least 2, and the slice from
        // the second to the last but one below needs a first and a last element.
        ASSERT_EQ(requests.size(), expected);
        std::vector<std::string> bodies;
        for (const RecordedRequest& request : requests) {
            EXPECT_EQ(request.method, "POST");
            EXPECT_EQ(request.path, kPath);
            EXPECT_EQ(request.contentType, kMediaType);
            bodies.push_back(request.body);
        }
        EXPECT_EQ(bodies.front(), "{\"state\":1,\"comminfo\":{\"port\":" + std::to_string(serverPort) + "}}");
        EXPECT_EQ(std::vector<std::string>(bodies.begin() + 1, bodies.end() - 1), c.bodies);
        EXPECT_EQ(bodies.back(), c.finalBody);
    }
}

TEST(AgentReportsTest, NoAgentListeningLetsTheStartGoOn) {
    HTTPCommunicator communicator(QuickOptions());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(communicator.Start(kAgentPort, 1, NoHandler, 0, kStartControlServer | kStartCommClient));
    // A refused connection should end the start at once; the bound allows the full one-second
    // limit and some slack.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
    // The control server runs on, and later posts are dropped without a word.
    EXPECT_NE(communicator.ServerPort(), 0);
    AgentReporter reporter(communicator);
    reporter.PostStatus(1, 2, "Downloading", 3);
    // Stop reports success even though there is nobody to take the final report.
    EXPECT_TRUE(communicator.Stop(reporter.FinalState(), true));

    // Queued, the first report cannot fail the start.
    HTTPCommunicator queued(QuickOptions());
    EXPECT_TRUE(queued.Start(kAgentPort, 1, NoHandler, 0, kStartControlServer | kStartCommClient | kQueueFirstReport));
}

// With no agent on its port, the server takes that port itself: the link
// would talk to itself, so it is given up.
TEST(AgentReportsTest, ServerOnTheAgentsPortFailsTheStart) {
    HTTPCommunicator communicator(QuickOptions());
    EXPECT_FALSE(communicator.Start(1119, 1, NoHandler, 0, kStartControlServer | kStartCommClient));
    // In contrast to a start with no agent listening, the server does not run on here: its port is
    // back to 0 and a direct Post is refused.
    EXPECT_EQ(communicator.ServerPort(), 0);
    EXPECT_FALSE(communicator.Post(kPath, "{}", kMediaType));
}

TEST(AgentReportsTest, FailedPostsAreNotRetried) {
    FakeAgent agent(kAgentPort, AgentMode::ServerError);
    HTTPCommunicator communicator(QuickOptions());
    // The request arrives and is recorded, but the error reply makes the first report a failure
    // and so the start returns false.
    EXPECT_FALSE(communicator.Start(kAgentPort, 1, NoHandler, 0, kStartControlServer | kStartCommClient));
    AgentReporter reporter(communicator);
    reporter.PostStatus(1, 2, "Downloading", 3);
    // The second request is the progress: a failed first report does not keep later ones from
    // being sent.
    ASSERT_TRUE(agent.WaitForRequests(2, 2000ms));
    communicator.Stop(reporter.FinalState(), true);
    // First report, progress and final report make three; a retry of one of them would raise the
    // count.
    EXPECT_EQ(agent.Requests().size(), 3u);
}

// An agent that takes the connection and never answers: the start gives up
// on the first report, and the shutdown ends within its deadline, having
// tried the final report first.
TEST(AgentReportsTest, SilentAgentCannotHoldTheShutdown) {
    FakeAgent agent(kAgentPort, AgentMode::Silent);
    HTTPCommunicator communicator(QuickOptions());
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(communicator.Start(kAgentPort, 1, NoHandler, 0, kStartControlServer | kStartCommClient));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
    AgentReporter reporter(communicator);
    reporter.PostStatus(1, 2, "Downloading", 3);
    reporter.PostErrorStatus("e", 1);
    // Makes sure the progress has reached the agent and is stuck waiting for its reply before the
    // shutdown is timed.
    ASSERT_TRUE(agent.WaitForRequests(2, 2000ms));
    start = std::chrono::steady_clock::now();
    communicator.Stop(reporter.FinalState(), true);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3000ms);
    const std::vector<RecordedRequest> requests = agent.Requests();
    // Guards the access to the second request. Two are certain after the wait above; how many more
    // arrive depends on the deadline.
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[1].body,
              "{\"downloaded\":1,\"filesize\":2,\"status_string\":\"Downloading\",\"downloadrate\":3}");
}

// Against a slow agent, progress waiting in the queue gives way to newer
// progress: the agent gets the newest, not one post per second of backlog.
TEST(AgentReportsTest, WaitingProgressGivesWayToTheNewest) {
    // Each reply takes 200 ms, far longer than making the ten posts below, so posts pile up behind
    // the one under way.
    FakeAgent agent(kAgentPort, AgentMode::Ok, 200ms);
    HTTPCommunicator communicator(QuickOptions());
    ASSERT_TRUE(communicator.Start(kAgentPort, 1, NoHandler, 0, kStartControlServer | kStartCommClient));
    AgentReporter reporter(communicator);
    // The downloaded count differs in each call, so none of these is left out as a repeat; what
    // goes missing was replaced in the queue.
    for (int i = 1; i <= 10; ++i) reporter.PostStatus(i, 10, "Downloading", 0);
    reporter.PostErrorStatus("late", 1);
    // The error posted last sets the final state to 4 although the last progress still said
    // Downloading.
    communicator.Stop(reporter.FinalState(), true);
    std::vector<std::string> bodies;
    for (const RecordedRequest& request : agent.Requests()) bodies.push_back(request.body);
    // Four are the first report, the newest progress, the final report and the error. A fifth
    // appears when an older progress had already left the queue.
    ASSERT_GE(bodies.size(), 4u);
    EXPECT_LE(bodies.size(), 5u);
    EXPECT_EQ(bodies.back(), "{\"error\":\"late\",\"errorseverity\":1}");
    // The last progress sent is the newest; the older ones that waited were
    // dropped (one may have been on its way already when newer ones came).
    std::vector<std::string> progress;
    for (const std::string& body : bodies)
        if (body.find("\"downloaded\"") != std::string::npos) progress.push_back(body);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(),
              "{\"downloaded\":10,\"filesize\":10,\"status_string\":\"Downloading\",\"downloadrate\":0}");
    // The final report went at the stop, ahead of the error that waited; it
    // follows the progress only when that was already on its way.
    const auto finalReport = std::find(bodies.begin(), bodies.end(), "{\"state\":4}");
    EXPECT_NE(finalReport, bodies.end());
}

TEST(AgentReportsTest, StatusNamesAndFinalStates) {
    // States from -1 to 2 count as initializing, and 6 is reported as complete like 4. Values
    // outside the known ones, below as well as above, give Failed.
    const struct {
        std::int32_t state;
        const char* name;
    } names[] = {{-2, "Failed"},      {-1, "Initializing"}, {0, "Initializing"}, {1, "Initializing"},
                 {2, "Initializing"}, {3, "Downloading"},   {4, "Complete"},     {5, "Failed"},
                 {6, "Complete"},     {7, "Failed"}};
    for (const auto& n : names) EXPECT_EQ(AgentStatusName(n.state), n.name) << n.state;
    // Case is ignored but the whole name must match: "Complete " with a trailing blank falls to 4,
    // the answer for unknown and empty names.
    const struct {
        const char* name;
        std::int32_t state;
    } finals[] = {{"Initializing", 1}, {"downloading", 1}, {"COMPLETE", 2}, {"Incomplete", 3}, {"Failed", 4}, {"", 4},
                  {"Complete ", 4}};
    for (const auto& f : finals) EXPECT_EQ(FinalStateNumber(f.name), f.state) << f.name;
}

TEST(AgentReportsTest, JsonStrings) {
    // The length 7 is given because the text holds a zero byte, where a plain literal would end
    // after x. Control characters without a short escape are dropped, while 0x7F, the slash and
    // UTF-8 bytes pass unchanged.
    const struct {
        std::string text;
        std::string json;
    } cases[] = {
        {"", "\"\""},
        {"plain", "\"plain\""},
        {"a\\b\"c", "\"a\\\\b\\\"c\""},
        {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
        {std::string("x\0y\x01\x07\x1f\x7f", 7), "\"xy\x7f\""},
        {"\xE6\x97\xA5\xC3\xA9/", "\"\xE6\x97\xA5\xC3\xA9/\""},
    };
    for (const auto& c : cases) {
        std::string out;
        AppendJsonString(out, c.text);
        EXPECT_EQ(out, c.json);
    }
    EXPECT_EQ(FinalReportBody(3), "{\"state\":3}");
    // 2147483648 is one more than a signed 32-bit number can hold, and 4294967295 is the largest
    // unsigned one; both must come out as plain digits, and a negative total keeps its sign.
    EXPECT_EQ(ProgressBody(2147483648LL, -1, "x", 4294967295u),
              "{\"downloaded\":2147483648,\"filesize\":-1,\"status_string\":\"x\",\"downloadrate\":4294967295}");
}

}  // namespace
}  // namespace Agent
