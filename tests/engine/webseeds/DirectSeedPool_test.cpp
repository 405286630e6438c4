// Our own web seeds against real nginx servers on 127.0.0.1: what the
// servers' logs show of the requests, and what the torrent ends up with.

#include "tests/engine/webseeds/support/WebSeedRig.h"
#include "tests/support/PrivateNetworkEnvironment.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TinyProxy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace {

using namespace std::chrono_literals;
using WebSeedTest::LoggedRequest;
using WebSeedTest::WebSeedRig;

int CountRequests(const std::vector<LoggedRequest>& requests, std::string_view part) {
    return static_cast<int>(std::count_if(requests.begin(), requests.end(), [&](const LoggedRequest& r) {
        return r.request.find(part) != std::string::npos;
    }));
}

TEST(DirectSeedPool, TheAlignmentEntryIsZerosAndNeverRequested) {
    WebSeedRig rig;
    auto seed = rig.AddServer();
    ASSERT_TRUE(seed->Started());
    rig.StartPool({seed->Url("/")});
    ASSERT_TRUE(rig.WaitForComplete(30s));
    EXPECT_TRUE(rig.SameContent());

    const std::vector<LoggedRequest> requests = seed->Requests();
    EXPECT_EQ(CountRequests(requests, "pad"), 0);
    // The piece of the 100-byte file and the alignment entry: one GET.
    ASSERT_EQ(CountRequests(requests, "/Game/a.bin "), 1);
    const auto first = std::find_if(requests.begin(), requests.end(), [](const LoggedRequest& r) {
        return r.request.find("a.bin") != std::string::npos;
    });
    EXPECT_EQ(first->request, "GET /Game/a.bin HTTP/1.1");
    EXPECT_EQ(first->range, "bytes=0-99");
    EXPECT_EQ(first->status, 206);
    for (const LoggedRequest& request : requests) {
        EXPECT_EQ(request.cookie, WebSeedRig::kCookie) << request.request;
        EXPECT_FALSE(request.range.empty()) << request.request;
    }
    // Every byte the server sent is counted; the zeros are not.
    EXPECT_EQ(rig.Pool().TotalPayload(), seed->BytesServed());
    EXPECT_EQ(rig.Pool().TotalPayload(), rig.PayloadBytes());
}

// While a seed sends, the pool describes its connection as the library
// describes a web seed peer: by its address, opened by us, with every piece.
TEST(DirectSeedPool, AConnectedSeedIsDescribedAsAWebSeedPeer) {
    WebSeedRig rig;
    auto seed = rig.AddServer("    limit_rate 4k;\n");
    ASSERT_TRUE(seed->Started());
    rig.StartPool({seed->Url("/")});
    std::vector<libtorrent::peer_info> peers;
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
        peers = rig.Pool().Peers();
        if (!peers.empty() && peers[0].total_download > 0 && peers[0].ip.port() != 0) break;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(peers.size(), 1u);
    const libtorrent::peer_info& peer = peers[0];
    ASSERT_GT(peer.total_download, 0);
    EXPECT_EQ(peer.client, seed->Url("/"));
    EXPECT_EQ(peer.connection_type, libtorrent::peer_info::web_seed);
    EXPECT_TRUE(peer.flags & libtorrent::peer_info::local_connection);
    EXPECT_EQ(peer.ip.address().to_string(), "127.0.0.1");
    EXPECT_EQ(seed->Url("/"), "http://127.0.0.1:" + std::to_string(peer.ip.port()) + "/");
    EXPECT_EQ(peer.num_pieces, rig.Torrent().torrent_file()->num_pieces());
    EXPECT_EQ(peer.num_hashfails, 0);
}

TEST(DirectSeedPool, FailingStatusesAreRetriedAfterTheServersRetryAfter) {
    WebSeedRig rig;
    auto seed = rig.AddServer(R"(
    location /missing/ { return 404; }
    location /busy/ { add_header Retry-After 2 always; return 503; }
)");
    ASSERT_TRUE(seed->Started());
    rig.StartPool({seed->Url("/missing/"), seed->Url("/busy/")});
    std::this_thread::sleep_for(5500ms);

    const std::vector<LoggedRequest> requests = seed->Requests();
    // 404 carries no retry-after: the seed waits 300 seconds.
    EXPECT_EQ(CountRequests(requests, "/missing/"), 1);
    std::vector<double> busy;
    for (const LoggedRequest& request : requests)
        if (request.request.find("/busy/") != std::string::npos) busy.push_back(request.time);
    ASSERT_GE(busy.size(), 2u);
    EXPECT_LE(busy.size(), 3u);
    EXPECT_GE(busy[1] - busy[0], 1.9);

    const auto errors = rig.Errors();
    const auto missing = std::find_if(errors.begin(), errors.end(), [](const auto& e) {
        return e.first.find("/missing/Game/") != std::string::npos;
    });
    ASSERT_NE(missing, errors.end());
    EXPECT_EQ(missing->second, "404 Not Found");
    EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [](const auto& e) {
        return e.first.find("/busy/Game/") != std::string::npos && e.second.rfind("503 ", 0) == 0;
    }));
}

TEST(DirectSeedPool, ARedirectMovesTheTrafficToTheNewSeed) {
    WebSeedRig rig;
    auto target = rig.AddServer();
    ASSERT_TRUE(target->Started());
    auto redirecting = rig.AddServer("    location / { return 302 " + target->Url("") + "$request_uri; }\n");
    ASSERT_TRUE(redirecting->Started());
    rig.StartPool({redirecting->Url("/")});
    ASSERT_TRUE(rig.WaitForComplete(30s));
    EXPECT_TRUE(rig.SameContent());
    EXPECT_EQ(redirecting->Requests().size(), 1u);
    EXPECT_EQ(rig.Pool().SeedUrls(), std::vector<std::string>{target->Url("/")});
    EXPECT_EQ(target->BytesServed(), rig.PayloadBytes());
}

TEST(DirectSeedPool, PiecesFailingFromASeedAreNotAskedOfItAgain) {
    WebSeedRig rig;
    auto corrupt = rig.AddServer("", true);
    auto good = rig.AddServer();
    ASSERT_TRUE(corrupt->Started() && good->Started());
    rig.StartPool({corrupt->Url("/")});
    ASSERT_TRUE(rig.WaitForHashFailures(1, 20s));
    // Its failures are counted on its connection, which stays.
    const std::vector<libtorrent::peer_info> peers = rig.Pool().Peers();
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_GE(peers[0].num_hashfails, 1);
    rig.Pool().AddSeed(good->Url("/"), {});
    ASSERT_TRUE(rig.WaitForComplete(30s));
    EXPECT_TRUE(rig.SameContent());

    // The corrupt seed stayed connected and was asked for each range once.
    const std::vector<LoggedRequest> requests = corrupt->Requests();
    for (const LoggedRequest& request : requests) {
        const auto same = std::count_if(requests.begin(), requests.end(), [&](const LoggedRequest& other) {
            return other.request == request.request && other.range == request.range;
        });
        EXPECT_EQ(same, 1) << request.request << " " << request.range;
    }
    EXPECT_GT(CountRequests(good->Requests(), "b.bin"), 0);
    EXPECT_TRUE(rig.Errors().empty());
}

}  // namespace

namespace {

TEST(DirectSeedPool, RequestsGoThroughTheProxyTheEnvironmentNames) {
    Quillmar::Testing::ClearProxyEnvironment();
    WebSeedRig rig;
    auto seed = rig.AddServer();
    Quillmar::Testing::TemporaryFolder folder("quillmar-webseed-proxy");
    Quillmar::Testing::TinyProxy proxy(folder.Path());
    ASSERT_TRUE(seed->Started() && proxy.Started());
    ::setenv("http_proxy", proxy.Address().c_str(), 1);
    rig.StartPool({seed->Url("/")});
    const bool complete = rig.WaitForComplete(30s);
    Quillmar::Testing::ClearProxyEnvironment();
    ASSERT_TRUE(complete);
    EXPECT_TRUE(rig.SameContent());
    // The proxy was asked with the absolute address; the server saw the
    // range it forwarded.
    EXPECT_NE(proxy.Log().find("GET " + seed->Url("/Game/a.bin") + " HTTP/1.1"), std::string::npos) << proxy.Log();
    const std::vector<LoggedRequest> requests = seed->Requests();
    ASSERT_EQ(CountRequests(requests, "/Game/a.bin "), 1);
    EXPECT_EQ(rig.Pool().TotalPayload(), rig.PayloadBytes());
}

// Eight seeds of which three are slow: test rounds drop the slowest of the
// connected ones, so that the four fastest places end up held by fast seeds
// and at most one slow seed keeps an active place (the Rotation tests cover
// the order itself). The speeds differ 32-fold and the test rounds are two
// seconds apart, so that a seed tested in one round has a second of traffic
// measured by the next even in a slow build; the torrent is large enough
// that no fast seed runs out of pieces before the condition holds.
TEST(DirectSeedPool, TestRoundsDropTheSlowestSeeds) {
    WebSeedRig rig(16 * 1024 * 1024);
    std::vector<std::unique_ptr<WebSeedTest::WebSeed>> seeds;
    std::vector<std::string> urls;
    for (int i = 0; i < 8; ++i) {
        const bool slow = i < 3;
        seeds.push_back(rig.AddServer(slow ? "    limit_rate 2k;\n" : "    limit_rate 64k;\n"));
        ASSERT_TRUE(seeds.back()->Started());
        urls.push_back(seeds.back()->Url("/"));
    }
    const auto slow = [&](const std::string& url) {
        return std::find(urls.begin(), urls.begin() + 3, url) != urls.begin() + 3;
    };
    rig.Settings().webSeedTestInterval = 2;
    rig.StartPool(urls);

    std::vector<std::string> order;
    const auto end = std::chrono::steady_clock::now() + 60s;
    bool ranked = false;
    while (!ranked && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(200ms);
        order = rig.Pool().SeedUrls();
        ASSERT_EQ(order.size(), 8u);
        const int slowFirst = static_cast<int>(std::count_if(order.begin(), order.begin() + 4, slow));
        const int slowActive = static_cast<int>(std::count_if(order.begin(), order.begin() + 5, slow));
        ranked = slowFirst == 0 && slowActive <= 1;
    }
    std::string listed;
    for (const std::string& url : order) listed += (slow(url) ? "slow " : "fast ") + url + "\n";
    EXPECT_TRUE(ranked) << listed;
    EXPECT_FALSE(rig.Torrent().status().is_seeding) << "the download ended before the ranking settled";
}

}  // namespace
