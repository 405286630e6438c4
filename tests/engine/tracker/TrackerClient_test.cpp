/*
 * Runs a TrackerClient against scripted HTTP servers on this machine and checks both sides of the
 * exchange. RequestLog keeps what the tracker received, and Outcomes collects what the client
 * reported through its callback. The tests wait for a number of entries in either one before they
 * go on, which also fixes the order of the announces. They cover the event sequence, the kinds of
 * failure and the move to the next tracker.
 */
#include "engine/tracker/TrackerClient.h"
#include "tests/engine/tracker/support/Outcomes.h"

#include "tests/support/ScriptedServer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace Quillmar::Engine {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using Testing::ScriptedServer;

// A limit for waits, not a pause: a wait ends as soon as its condition holds, so only a failing
// test takes this long.
constexpr auto kBound = 30s;

// The length is taken from the real body, so a reply cut short in a test is complete as HTTP and
// broken only as bencoding.
std::string HttpReply(std::string_view status, std::string_view body) {
    return "HTTP/1.1 " + std::string(status) + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + std::string(body);
}

using TrackerTesting::Outcomes;

// Request lines a scripted tracker saw.
class RequestLog {
public:
    // Called from the tracker's handler while the test may be waiting in WaitFor, so both lists
    // are changed under the mutex and stay in step: index i is the same request in each.
    void Add(const std::string& head) {
        std::lock_guard lock(mutex_);
        lines_.push_back(head.substr(0, head.find("\r\n")));
        heads_.push_back(head);
        changed_.notify_all();
    }
    // Returns a copy, so the caller can read it while requests keep coming. After a timeout it
    // holds fewer than count lines, so the size has to be checked before indexing.
    std::vector<std::string> WaitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, kBound, [&] { return lines_.size() >= count; });
        return lines_;
    }
    // Does not wait, and at() throws for a request not yet seen; call it after WaitFor has
    // returned enough lines.
    std::string Head(std::size_t i) {
        std::lock_guard lock(mutex_);
        return heads_.at(i);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::vector<std::string> heads_;
};

TrackerClient::Options BaseOptions(std::vector<std::string> trackers, Outcomes& outcomes) {
    TrackerClient::Options options;
    options.trackers = std::move(trackers);
    options.infoHash.fill('i');
    // Eight bytes long; the first test relies on this when it cuts the prefix off with substr(8).
    options.peerIdPrefix = "-XQ300\xab-";
    options.userAgent = "Agent/1";
    options.listenPort = [] { return 6881; };
    options.figures = [] {
        TrackerClient::Figures figures;
        figures.downloaded = 2048;
        figures.left = 100;
        figures.direct = 1048576;
        return figures;
    };
    // Holds a reference, so the outcomes must outlive the client. The tests declare them before
    // the client, which makes them be destroyed after it.
    options.onOutcome = [&outcomes](const AnnounceOutcome& outcome) { outcomes.Add(outcome); };
    options.httpTimeout = 10s;
    // Short retry times, so a test with a failing tracker does not have to sit through long
    // pauses.
    options.firstRetry = 50ms;
    options.longestRetry = 100ms;
    return options;
}

TEST(TrackerClient, StartedCompletedAndStoppedAnnouncesCarryTheFigures) {
    RequestLog log;
    ScriptedServer tracker([&log](ScriptedServer::Connection& connection) {
        log.Add(connection.Request());
        // An interval of 3600 keeps regular announces out of the test, so the three requests are
        // the three events. In "T-75:peers6:" the id is T-7, then 5 is the length of "peers" and 6
        // that of one peer. The s suffix keeps the zero bytes, and the final "e" stands apart so
        // that it does not join the escape before it.
        connection.Send(HttpReply("200 OK", "d8:intervali3600e10:tracker id3:T-75:peers6:\x7f\0\0\x01\x1a\xe1"
                                            "e"s));
    });
    Outcomes outcomes;
    TrackerClient client(BaseOptions({tracker.Url("/announce")}, outcomes));
    client.Start();
    // Waiting here ensures that the first reply has been handled before Completed is called, so
    // its tracker id is known for the next request.
    ASSERT_EQ(1u, outcomes.WaitFor(1).size());
    client.Completed();
    ASSERT_EQ(2u, outcomes.WaitFor(2).size());
    client.Stop(10s);

    const std::vector<std::string> lines = log.WaitFor(3);
    ASSERT_EQ(3u, lines.size());
    const std::string id(client.PeerId().begin(), client.PeerId().end());
    EXPECT_EQ(0u, id.find("-XQ300\xab-"));
    // The hash consists of the letter i, which needs no encoding. Of the peer id only the 0xab in
    // the prefix is encoded; the rest is expected as it stands.
    const std::string common = "GET /announce?info_hash=iiiiiiiiiiiiiiiiiiii&peer_id=-XQ300%AB-" + id.substr(8) +
                               "&port=6881&uploaded=0&downloaded=2048&left=100&corrupt=0&redundant=0&compact=1";
    EXPECT_EQ(0u, lines[0].find(common + "&numwant=200&key=")) << lines[0];
    EXPECT_NE(std::string::npos, lines[0].find("&no_peer_id=1&direct=1048576&supportcrypto=1&event=started HTTP/1.1"))
        << lines[0];
    // The tracker id of the first reply goes with the later announces.
    EXPECT_NE(std::string::npos, lines[1].find("&direct=1048576&supportcrypto=1&trackerid=T-7&event=completed "))
        << lines[1];
    // A client that stops asks for no peers, so numwant is 0 here instead of 200.
    EXPECT_EQ(0u, lines[2].find(common + "&numwant=0&key=")) << lines[2];
    EXPECT_NE(std::string::npos, lines[2].find("&trackerid=T-7&event=stopped ")) << lines[2];
    EXPECT_NE(std::string::npos, log.Head(0).find("\r\nUser-Agent: Agent/1\r\n"));

    const AnnounceOutcome first = outcomes.WaitFor(2)[0];
    EXPECT_EQ(AnnounceResult::Reply, first.result);
    EXPECT_EQ(tracker.Url("/announce"), first.trackerUrl);
    ASSERT_EQ(1u, first.reply.peers.size());
    EXPECT_EQ(6881, first.reply.peers[0].port());
}

TEST(TrackerClient, WhatEachKindOfFailureIsReportedAs) {
    struct Case {
        const char* name;
        std::string reply;
        AnnounceResult result;
        int statusCode;
        std::string message;
    };
    // A refusal keeps the HTTP status 200 and carries the tracker's own words. A body that cannot
    // be read reports status 0 although HTTP said 200. An empty message in a row means that the
    // text is not compared.
    const Case cases[] = {
        {"not found", HttpReply("404 Not Found", ""), AnnounceResult::HttpStatus, 404, "HTTP status 404"},
        {"expired", HttpReply("410 Gone", ""), AnnounceResult::HttpStatus, 410, "HTTP status 410"},
        {"bad request", HttpReply("400 Bad Request", ""), AnnounceResult::HttpStatus, 400, "HTTP status 400"},
        {"refusal", HttpReply("200 OK", "d14:failure reason7:go awaye"), AnnounceResult::Failure, 200, "go away"},
        {"cut short", HttpReply("200 OK", "d8:intervali9"), AnnounceResult::Malformed, 0, ""},
        {"not a dictionary", HttpReply("200 OK", "i5e"), AnnounceResult::Malformed, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer tracker([&c](ScriptedServer::Connection& connection) { connection.Send(c.reply); });
        Outcomes outcomes;
        TrackerClient client(BaseOptions({tracker.Url("/announce")}, outcomes));
        client.Start();
        const std::vector<AnnounceOutcome> seen = outcomes.WaitFor(1);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(c.result, seen[0].result);
        EXPECT_EQ(c.statusCode, seen[0].statusCode);
        if (!c.message.empty()) EXPECT_EQ(c.message, seen[0].message);
        EXPECT_TRUE(seen[0].reply.peers.empty());
    }
}

TEST(TrackerClient, ASilentTrackerIsUnreachableAndTheNextOneIsAskedAndKept) {
    // A port that was listening a moment ago: nothing answers there now.
    std::string closed;
    {
        // The server lives only within this block. Its end frees the port, while the address
        // copied from it remains for the client to try.
        ScriptedServer gone([](ScriptedServer::Connection&) {});
        closed = gone.Url("/announce");
    }
    RequestLog log;
    ScriptedServer second([&log](ScriptedServer::Connection& connection) {
        log.Add(connection.Request());
        // Asked again at once: the interval is as short as a reply can make it.
        connection.Send(HttpReply("200 OK", "d8:intervali1e12:min intervali1ee"));
    });
    Outcomes outcomes;
    TrackerClient client(BaseOptions({closed, second.Url("/announce")}, outcomes));
    client.Start();
    const std::vector<AnnounceOutcome> seen = outcomes.WaitFor(3);
    // Halted before the checks, as the one-second interval would keep the announces coming. More
    // than three may have arrived by then, hence the check for at least three.
    client.Halt();
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(AnnounceResult::Unreachable, seen[0].result);
    EXPECT_EQ(closed, seen[0].trackerUrl);
    // The tracker that answered is the one asked from then on.
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(AnnounceResult::Reply, seen[i].result);
        EXPECT_EQ(second.Url("/announce"), seen[i].trackerUrl);
    }
    const std::vector<std::string> lines = log.WaitFor(2);
    // The failed attempt does not use up the started event: it goes with the first request that
    // reaches the second tracker, and the one after that carries no event.
    EXPECT_NE(std::string::npos, lines[0].find("&event=started "));
    EXPECT_EQ(std::string::npos, lines[1].find("&event="));
}

}  // namespace
}  // namespace Quillmar::Engine
