/*
 * Runs the fetch of server settings against a local nginx and scripted servers, and checks which
 * copy reaches the configuration and what is left on disk. The fixture stores an old copy before
 * each test; RunOnce then does one start-up's fetch and returns the value that differs between the
 * copies. The fetch object belongs to the test, so a request still under way when the wait runs
 * out can be waited for or stopped afterwards. The last test needs no server and checks how the
 * address is built.
 */
#include "app/serversettings/ServerSettingsFetch.h"

#include "app/region/RegionServerAddresses.h"
#include "common/config/Config.h"
#include "tests/support/Nginx.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WholeFile.h"
#include "tests/support/PrivateNetworkEnvironment.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace Quillmar::App {
namespace {

using namespace std::chrono_literals;
using Testing::ReadWholeFile;
using Testing::ScriptedServer;
using Testing::WriteWholeFile;

// The copies differ in MaxPexPeers alone, so 11 or 22 in the configuration names the copy that was
// applied.
constexpr const char* kOldCopy = "[RasterbarConfig]\nMaxPexPeers=11\n";
constexpr const char* kNewCopy = "[RasterbarConfig]\nMaxPexPeers=22\n";

class ServerSettingsFetchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Testing::ClearProxyEnvironment(); }

    void SetUp() override {
        ASSERT_TRUE(nginx_.Started()) << nginx_.ErrorLog();
        std::filesystem::create_directories(nginx_.Root() / "update");
        // The copy gets a folder of its own, so that listing the folder also shows any other file
        // a fetch leaves there.
        local_ = folder_ / "cache" / "QuillmarDownloader.ini";
        std::filesystem::create_directories(local_.parent_path());
        WriteWholeFile(local_, kOldCopy);
    }

    void Serve(const std::string& content) { WriteWholeFile(nginx_.Root() / "update" / "Downloader.ini", content); }

    // One start-up's fetch with a fresh configuration: its MaxPexPeers tells
    // which copy was applied.
    std::int32_t RunOnce(const std::string& host, ServerSettingsFetch& fetch, std::chrono::milliseconds wait = 2000ms) {
        Config config;
        ServerSettingsOptions options;
        options.settingsHost = host;
        options.localFile = local_;
        options.wait = wait;
        // The callback refers to the fixture, not to RunOnce's locals, because the fetch can go on
        // after RunOnce has returned.
        options.log = [this](std::string_view line) { logged_.emplace_back(line); };
        ServerSettingsMap settings;
        FetchServerSettings(config, options, fetch, settings);
        return config.MaxPexPeers;
    }

    std::vector<std::string> FilesBesideTheCopy() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(local_.parent_path()))
            names.push_back(entry.path().filename().string());
        return names;
    }

    // nginx_ is built from this folder's path, so the folder must be declared before it; it is
    // then also destroyed after nginx_.
    Testing::TemporaryFolder folder_{"quillmar-settings"};
    Testing::Nginx nginx_{folder_.Path(), ""};
    std::filesystem::path local_;
    std::vector<std::string> logged_;
};

TEST_F(ServerSettingsFetchTest, AReplyReplacesTheLocalCopyWhole) {
    Serve(kNewCopy);
    // A reader of the old copy keeps reading the old copy: the file is
    // replaced, not rewritten in place.
    const int reader = ::open(local_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ServerSettingsFetch fetch;
    EXPECT_EQ(RunOnce(nginx_.Url(""), fetch), 22);
    EXPECT_TRUE(fetch.Retrieved());
    EXPECT_EQ(ReadWholeFile(local_), kNewCopy);
    char old[64] = {};
    // The descriptor was opened before the fetch. Writing into the same file would show 22 here; a
    // replacement leaves the old content to its open readers.
    EXPECT_GT(::pread(reader, old, sizeof old - 1, 0), 0);
    EXPECT_STREQ(old, kOldCopy);
    ::close(reader);
    EXPECT_EQ(FilesBesideTheCopy(), std::vector<std::string>{"QuillmarDownloader.ini"});
    EXPECT_EQ(logged_, std::vector<std::string>{"Retrieved server-side settings from '" + nginx_.Url("") +
                                                "/update/Downloader.ini'\n"});
}

TEST_F(ServerSettingsFetchTest, NotFoundRemovesTheLocalCopy) {
    ServerSettingsFetch fetch;
    // Nothing was served, so nginx answers 404 and the value expected is the built-in default.
    EXPECT_EQ(RunOnce(nginx_.Url(""), fetch), Config().MaxPexPeers);
    EXPECT_FALSE(fetch.Retrieved());
    EXPECT_FALSE(std::filesystem::exists(local_));
    EXPECT_TRUE(logged_.empty());
}

TEST_F(ServerSettingsFetchTest, FailuresKeepTheOldCopy) {
    // The body has 33 of the promised 1000 bytes. A result of 33 would mean the truncated text was
    // applied.
    ScriptedServer cutShort([](ScriptedServer::Connection& connection) {
        connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n[RasterbarConfig]\nMaxPexPeers=33\n");
    });
    ScriptedServer failing([](ScriptedServer::Connection& connection) {
        connection.Send("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n");
    });
    const std::string closedPort = "http://127.0.0.1:" + std::to_string(Testing::FreeLoopbackPort());
    // These are a refused connection, a truncated body, a server error and no host at all. The
    // local copy is not written again between rounds, so each failure must leave it intact for the
    // next.
    for (const std::string& host : {closedPort, cutShort.Url(""), failing.Url(""), std::string()}) {
        ServerSettingsFetch fetch;
        EXPECT_EQ(RunOnce(host, fetch), 11) << host;
        EXPECT_FALSE(fetch.Retrieved()) << host;
        EXPECT_EQ(ReadWholeFile(local_), kOldCopy) << host;
    }
    EXPECT_EQ(FilesBesideTheCopy(), std::vector<std::string>{"QuillmarDownloader.ini"});
}

// The start-up waits two seconds; a reply after that is stored for the next run.
TEST_F(ServerSettingsFetchTest, ALateReplyIsUsedByTheNextRun) {
    ScriptedServer late([](ScriptedServer::Connection& connection) {
        connection.Stall(2500ms);
        // 33 is the byte length of kNewCopy, 18 for the section line and 15 for the value line; it
        // must change with that text.
        connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 33\r\n\r\n" + std::string(kNewCopy));
    });
    {
        ServerSettingsFetch fetch;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(RunOnce(late.Url(""), fetch), 11);
        // 2400 ms lies between the 2000 ms wait and the 2500 ms stall, so passing means that
        // RunOnce gave up waiting before the reply came.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2400ms);
        EXPECT_FALSE(fetch.Retrieved());
        ASSERT_TRUE(fetch.WaitFor(10s));
        EXPECT_TRUE(fetch.Retrieved());
    }
    ServerSettingsFetch next;
    // With no host there is nothing to ask, so 22 has to come from the file the late reply left.
    EXPECT_EQ(RunOnce("", next), 22);
}

// Shutdown does not wait for a server that never answers.
TEST_F(ServerSettingsFetchTest, StopEndsAStalledFetch) {
    ScriptedServer silent([](ScriptedServer::Connection& connection) { connection.Stall(20s); });
    ServerSettingsFetch fetch;
    EXPECT_EQ(RunOnce(silent.Url(""), fetch, 100ms), 11);
    const auto start = std::chrono::steady_clock::now();
    fetch.Stop();
    // A wait of zero just looks at the state: the fetch must already have ended when Stop
    // returned, although the server stalls for 20 s.
    EXPECT_TRUE(fetch.WaitFor(0ms));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(ReadWholeFile(local_), kOldCopy);
}

TEST(ServerSettingsUrl, FromTheHostOrTheRegion) {
    std::atomic<int> draws{0};
    std::vector<RegionDefinition> regions = {{"EU", "13", "", {{"1", MakeAddressWord(127, 0, 0, 9), 1}}}};
    RegionServerAddresses addresses(regions, {}, [&draws] {
        ++draws;
        return 0u;
    });
    addresses.Build();

    EXPECT_EQ(ServerSettingsUrl("http://127.0.0.1:8080", "enGB", &addresses),
              "http://127.0.0.1:8080/update/Downloader.ini");
    EXPECT_EQ(draws, 0);
    // The used list is cleared around each lookup: every run may pick anew.
    for (int run = 0; run < 2; ++run)
        EXPECT_EQ(ServerSettingsUrl("", "enGB", &addresses), "http://127.0.0.9/update/Downloader.ini");
    // Neither locale finds a server among the regions given, where EU is the sole entry. That
    // yields an empty address, as do a missing address table and a host of 256 characters.
    EXPECT_EQ(ServerSettingsUrl("", "ptBR", &addresses), "");
    EXPECT_EQ(ServerSettingsUrl("", "enUS", &addresses), "");
    EXPECT_EQ(ServerSettingsUrl("", "enGB", nullptr), "");
    EXPECT_EQ(ServerSettingsUrl(std::string(256, 'h'), "enGB", &addresses), "");
}

}  // namespace
}  // namespace Quillmar::App
