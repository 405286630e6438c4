// The control server with the agent's handler, driven by real HTTP clients:
// curl over HTTP/1.0 and HTTP/1.1, a load of 20,000 requests from ab, and a
// web page in headless Chromium that tries to close and pause the program.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "control/agent/AgentRequestHandler.h"
#include "control/http/ControlServer.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/PrivateNetworkEnvironment.h"
#include "tests/support/TemporaryFolder.h"

namespace Agent {
namespace {

using namespace std::chrono_literals;
using Quillmar::Testing::FindProgram;
using Quillmar::Testing::ProgramResult;
using Quillmar::Testing::RunProgram;
using Quillmar::Testing::StartProgram;
using Quillmar::Testing::StopProgram;

class RecordingControl final : public AgentControl {
public:
    void RequestAppClose() override { ++closeRequests; }
    void PauseSession(const std::string& session) override {
        std::lock_guard lock(mutex_);
        calls.push_back("pause " + session);
        paused_.insert(session);
    }
    void ResumeSession(const std::string& session) override {
        std::lock_guard lock(mutex_);
        calls.push_back("resume " + session);
        paused_.erase(session);
    }
    bool HasPausedSessions() const override {
        std::lock_guard lock(mutex_);
        return !paused_.empty();
    }
    std::vector<std::string> Calls() const {
        std::lock_guard lock(mutex_);
        return calls;
    }

    std::atomic<int> closeRequests{0};

private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls;
    std::set<std::string> paused_;
};

std::size_t CountEntries(const char* folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
    return count;
}

// The process's open sockets: what the server's connections hold. Other
// descriptors (a runtime's or a library's files) are not the server's.
std::multiset<std::string> OpenSockets() {
    std::multiset<std::string> sockets;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (target.rfind("socket:", 0) == 0) sockets.insert(target);
    }
    return sockets;
}

class RealClientsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.Start(
            [this](const HttpRequest& request, HttpReply& reply) { return handler_.Handle(request, reply); }, 0));
        base_ = "http://127.0.0.1:" + std::to_string(server_.Port());
    }
    void TearDown() override { server_.Stop(); }

    std::string Ok(const std::string& body) const {
        return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }

    RecordingControl control_;
    AgentRequestHandler handler_{control_, static_cast<std::int32_t>(getpid())};
    ControlServer server_;
    std::string base_;
};

TEST_F(RealClientsTest, CurlRunsEveryCommand) {
    const std::string curl = FindProgram("curl");
    ASSERT_FALSE(curl.empty()) << "curl is not installed";
    const std::string pid = std::to_string(getpid());
    const std::string pause = "<head><title>Waiting</title></head><body><h1>The wait is on!</h1></body>";
    const std::string resume =
        "<head><title>Slurping data</title></head><body><h1>All pipes open and operational!</h1></body>";
    const std::string shutdown = "<head><title>We be done</title></head><body><h1>Agent is shutting down</h1></body>";
    const std::string cancel =
        "<head><title>Canceling</title></head><body><h1>Canceling all download sessions.</h1></body>";
    // After r rounds of one pause and one resume.
    const auto page = [](int r) {
        const std::string n = std::to_string(r);
        return "<head><meta http-equiv=\"refresh\" content=\"1\" ><title>Current Backgroundownload Status</title>"
               "</head><body><table><tr><td>Pause Request</td><td>" +
               n + "</td></tr>\n<tr><td>Resume Request</td><td>" + n + "</td></tr>\n<tr><td>Total</td><td>" +
               std::to_string(2 * r) + "</td></tr>\n</table><p/>Backgrounddownload is currently running</body>";
    };
    const std::string forbidden = "HTTP/1.0 403 Forbidden\r\n\r\n";

    struct Command {
        std::vector<std::string> arguments;  // before the URL
        std::string path;
        std::string reply;
        int closeRequests;  // added by this request
    };
    for (int round = 1; round <= 2; ++round) {
        const char* version = round == 1 ? "--http1.0" : "--http1.1";
        const Command commands[] = {
            {{}, "/", Ok("{\"pid\":" + pid + "}"), 0},
            {{}, "/prelim/bgdl?action=pause&session=s1", Ok(pause), 0},
            {{}, "/prelim/bgdl?action=resume&session=s1", Ok(resume), 0},
            {{}, "/prelim/bgdl", Ok(page(round)), 0},
            {{"-X", "DELETE"}, "/", "HTTP/1.0 200 OK\r\n\r\n", 1},
            {{}, "/prelim/bgdl?action=shutdown", Ok(shutdown), 1},
            {{"-X", "POST", "--data", ""}, "/QUILLMAR/cancel", Ok(cancel), 1},
            {{}, "/Prelim/bgdl?action=shutdown", "HTTP/1.0 404 Not Found\r\n\r\n", 0},
            {{"-H", "Origin: http://evil.example"}, "/quillmar/cancel", forbidden, 0},
            {{"-H", "Host: evil.example:" + std::to_string(server_.Port())}, "/quillmar/cancel", forbidden, 0},
            {{"-X", "DELETE", "-H", "Sec-Fetch-Site: cross-site"}, "/", forbidden, 0},
        };
        for (const Command& command : commands) {
            SCOPED_TRACE(std::string(version) + " " + command.path);
            std::vector<std::string> argv = {curl, "-s", "-i", "--max-time", "10", version};
            argv.insert(argv.end(), command.arguments.begin(), command.arguments.end());
            argv.push_back(base_ + command.path);
            const int closesBefore = control_.closeRequests;
            const ProgramResult result = RunProgram(argv, 20s);
            EXPECT_EQ(result.exitCode, 0) << result.errors;
            EXPECT_EQ(result.output, command.reply);
            EXPECT_EQ(control_.closeRequests - closesBefore, command.closeRequests);
        }
    }
    // Pause and resume of s1 twice, from both rounds, and nothing else.
    EXPECT_EQ(control_.Calls(), (std::vector<std::string>{"pause s1", "resume s1", "pause s1", "resume s1"}));
}

// Every connection gets its reply (or a 408 when the pool is full), and the
// threads and descriptors of the process stay within the pool's bound.
TEST_F(RealClientsTest, LoadFromApacheBench) {
    const std::string ab = FindProgram("ab");
    ASSERT_FALSE(ab.empty()) << "ab (apache2-utils) is not installed";
    const std::size_t threadsBefore = CountEntries("/proc/self/task");
    const std::size_t descriptorsBefore = CountEntries("/proc/self/fd");
    const std::size_t socketsBefore = OpenSockets().size();

    std::atomic<bool> done{false};
    std::size_t mostThreads = 0, mostDescriptors = 0;
    std::thread sampler([&] {
        while (!done) {
            mostThreads = std::max(mostThreads, CountEntries("/proc/self/task"));
            mostDescriptors = std::max(mostDescriptors, CountEntries("/proc/self/fd"));
            std::this_thread::sleep_for(2ms);
        }
    });
    const ProgramResult result = RunProgram({ab, "-n", "20000", "-c", "100", "-s", "30", base_ + "/"}, 240s);
    done = true;
    sampler.join();

    ASSERT_EQ(result.exitCode, 0) << result.output << result.errors;
    const std::size_t summary = result.output.find("Complete requests:");
    std::printf("%s", result.output.substr(summary, result.output.find("Total transferred:") - summary).c_str());
    std::printf("threads %zu -> at most %zu, descriptors %zu -> at most %zu\n", threadsBefore, mostThreads,
                descriptorsBefore, mostDescriptors);
    std::smatch found;
    ASSERT_TRUE(std::regex_search(result.output, found, std::regex(R"(Complete requests:\s+(\d+))")));
    EXPECT_EQ(found[1], "20000");
    // Replies of another length can only be 408s (of a full pool, or of a
    // request that the loaded machine held back past its deadline); nothing
    // failed otherwise.
    if (std::regex_search(result.output, found,
                          std::regex(R"(\(Connect: (\d+), Receive: (\d+), Length: (\d+), Exceptions: (\d+)\))"))) {
        EXPECT_EQ(found[1], "0");
        EXPECT_EQ(found[2], "0");
        EXPECT_EQ(found[4], "0");
        std::smatch non2xx;
        ASSERT_TRUE(std::regex_search(result.output, non2xx, std::regex(R"(Non-2xx responses:\s+(\d+))")));
        EXPECT_LE(std::stoi(found[3]), std::stoi(non2xx[1]));
    }
    const auto limit = static_cast<std::size_t>(server_.WorkerLimit());
    // The sampler itself is one more thread; each job holds one socket.
    EXPECT_LE(mostThreads, threadsBefore + limit + 1);
    EXPECT_LE(mostDescriptors, descriptorsBefore + limit + 4);
    // A job may last as long as its request deadline, its write deadline and
    // its linger together; on a loaded machine the last ones take that long.
    const auto jobBound = 2 * ControlServerOptions{}.requestDeadline + 2s;
    const auto waitEnd = std::chrono::steady_clock::now() + jobBound;
    while (server_.LiveJobs() != 0 && std::chrono::steady_clock::now() < waitEnd) std::this_thread::sleep_for(2ms);
    EXPECT_EQ(server_.LiveJobs(), 0);
    // A job counts as ended just after its socket is closed; a leaked
    // socket never comes back.
    for (int i = 0; i < 1000 && OpenSockets().size() != socketsBefore; ++i) std::this_thread::sleep_for(2ms);
    EXPECT_EQ(OpenSockets().size(), socketsBefore);
    EXPECT_EQ(control_.closeRequests, 0);
}

// A page from another loopback port fires the agent's close and pause
// requests by fetch and by image tags. They reach the server and change
// nothing; the server goes on answering.
TEST_F(RealClientsTest, WebPageInABrowserChangesNothing) {
    const std::string chromium = FindProgram("chromium");
    const std::string python = FindProgram("python3");
    ASSERT_FALSE(chromium.empty()) << "chromium is not installed";
    ASSERT_FALSE(python.empty());

    Quillmar::Testing::TemporaryFolder folder("quillmar-browser");
    std::filesystem::create_directories(folder / "site");
    std::filesystem::create_directories(folder / "profile");
    {
        std::ofstream page(folder / "site" / "page.html");
        page << "<html><body>\n"
             << "<img src=\"" << base_ << "/quillmar/cancel\">\n"
             << "<img src=\"" << base_ << "/prelim/bgdl?action=shutdown\">\n"
             << "<img src=\"" << base_ << "/prelim/bgdl?action=pause&session=img\">\n"
             << "<script>\n"
             << "const sent = [\n"
             << "  fetch('" << base_ << "/prelim/bgdl?action=pause&session=fetch'),\n"
             << "  fetch('" << base_ << "/quillmar/cancel', {mode: 'no-cors'}),\n"
             << "  fetch('" << base_ << "/', {method: 'DELETE'}),\n"
             << "  fetch('" << base_ << "/prelim/bgdl?action=shutdown', {method: 'POST', mode: 'no-cors'}),\n"
             << "];\n"
             << "Promise.allSettled(sent).then(() => { document.title = 'sent'; });\n"
             << "</script></body></html>\n";
    }

    // The page comes from a plain file server on a port of its own.
    const std::uint16_t pagePort = server_.Port() == 8000 ? 8001 : 8000;
    const pid_t pageServer = StartProgram({python, "-m", "http.server", "--bind", "127.0.0.1", std::to_string(pagePort),
                                           "--directory", (folder / "site").string()});
    ASSERT_GT(pageServer, 0);
    // Wait for the file server to listen.
    bool listening = false;
    for (int i = 0; i < 100 && !listening; ++i) {
        const ProgramResult probe = RunProgram({FindProgram("curl"), "-s", "-o", "/dev/null", "--max-time", "1",
                                                "http://127.0.0.1:" + std::to_string(pagePort) + "/page.html"},
                                               5s);
        listening = probe.exitCode == 0;
        if (!listening) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(listening);

    std::vector<std::string> argv = {chromium,
                                     "--headless",
                                     "--disable-gpu",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--user-data-dir=" + (folder / "profile").string(),
                                     "--virtual-time-budget=5000",
                                     "--dump-dom"};
    if (geteuid() == 0) argv.push_back("--no-sandbox");
    argv.push_back("http://127.0.0.1:" + std::to_string(pagePort) + "/page.html");
    const std::int32_t jobsBefore = server_.JobCount();
    const ProgramResult browser = RunProgram(argv, 90s);
    StopProgram(pageServer);

    ASSERT_EQ(browser.exitCode, 0) << browser.errors;
    EXPECT_NE(browser.output.find("<title>sent</title>"), std::string::npos) << browser.output;
    // Seven requests reached the server (the DELETE may first ask for leave
    // with a preflight, which is refused the same way).
    EXPECT_GE(server_.JobCount() - jobsBefore, 6);
    EXPECT_EQ(control_.closeRequests, 0);
    EXPECT_TRUE(control_.Calls().empty());
    EXPECT_FALSE(control_.HasPausedSessions());

    const ProgramResult after = RunProgram({FindProgram("curl"), "-s", "--max-time", "5", base_ + "/"}, 10s);
    EXPECT_EQ(after.output, "{\"pid\":" + std::to_string(getpid()) + "}");
}

}  // namespace
}  // namespace Agent
