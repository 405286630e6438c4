// A download from two BitTorrent seeders and one of our own web seeds (real
// nginx on 127.0.0.1) at once; every wait is bounded.

#include "engine/manager/EngineSeams.h"
#include "support/LoopbackPeers.h"
#include "support/ManagerRig.h"
#include "tests/support/Nginx.h"
#include "tests/support/PrivateNetworkEnvironment.h"
#include "tests/support/WholeFile.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

namespace lt = libtorrent;
using namespace std::chrono_literals;
using EngineTest::FakeHost;
using EngineTest::ManagerRig;

namespace {

// What nginx sent as the bodies of the 200 and 206 answers in its log.
std::int64_t BytesServed(const std::string& log) {
    static const std::regex line(R"re("[^"]*" (\d{3}) (\d+) )re");
    std::int64_t total = 0;
    std::istringstream lines(log);
    std::string text;
    while (std::getline(lines, text)) {
        std::smatch match;
        if (!std::regex_search(text, match, line)) continue;
        const int status = std::stoi(match[1]);
        if (status == 200 || status == 206) total += std::stoll(match[2]);
    }
    return total;
}

TEST(DirectSeedDownload, BitTorrentSeedersAndAWebSeedTogether) {
    Quillmar::Testing::TemporaryFolder folder("quillmar-hybrid");
    // Slow enough that the seeders have their share too, even when their
    // connections take a few seconds to come up on a loaded machine: alone,
    // the web seed would need about 25 s for the whole torrent.
    Quillmar::Testing::Nginx nginx(folder.Path(), "    limit_rate 50k;\n");
    ASSERT_TRUE(nginx.Started()) << nginx.ErrorLog();
    const std::string seedUrl = nginx.Url("/");
    ManagerRig rig({{"Data/Levels/level1.pak", 900000}, {"Data/textures.pak", 262144}, {"Game.bin", 123457}},
                   [&](lt::entry& e) { e["direct download"] = seedUrl; });
    std::filesystem::copy(rig.torrent.SourceFolder(), nginx.Root(), std::filesystem::copy_options::recursive);

    EngineTest::LoopbackSeeder first(rig.torrent.Bytes(), rig.torrent.SourceFolder(), 150000);
    EngineTest::LoopbackSeeder second(rig.torrent.Bytes(), rig.torrent.SourceFolder(), 150000);
    auto seams = std::make_shared<Engine::EngineSeams>();
    rig.MakeManagerWithTorrent(seams);
    rig.manager->Start();
    ASSERT_TRUE(rig.host.WaitFor([](const FakeHost::Snapshot& s) { return s.published >= 1; }, 5s));
    for (const int port : {first.Port(), second.Port()})
        rig.Impl().CurrentTorrent()->connect_peer(
            lt::tcp::endpoint(lt::make_address("127.0.0.1"), static_cast<std::uint16_t>(port)));

    ASSERT_TRUE(rig.host.WaitFor(
        [](const FakeHost::Snapshot& s) {
            return std::find(s.events.begin(), s.events.end(), std::make_pair(0, 0)) != s.events.end();
        },
        60s))
        << "download did not finish";
    EXPECT_TRUE(rig.torrent.SameContent(rig.saveFolder));
    // A record published after the end carries the final direct total.
    const int published = rig.host.Take().published;
    ASSERT_TRUE(rig.host.WaitFor([&](const FakeHost::Snapshot& s) { return s.published > published + 1; }, 5s));
    const Download::DownloadStatus record = *rig.host.Take().lastRecord;
    rig.manager->Abort(true);

    const std::int64_t served = BytesServed(Quillmar::Testing::ReadWholeFile(nginx.Folder() / "access.log"));
    const std::int64_t direct = record.GetUploadedBytes();
    EXPECT_GT(direct, 0);
    EXPECT_LT(direct, record.GetTotalBytes());
    // What arrived and what was sent differ at most by a transfer cut short
    // at the end: one piece for the one connection.
    const std::int64_t piece = rig.torrent.Parse()->Info()->piece_length();
    EXPECT_LE(std::llabs(served - direct), piece) << "served " << served << " counted " << direct;
    // The statistics and the tracker read the same count through the seams,
    // which outlive the pool.
    const Engine::DirectPayload seamed = seams->directPayload();
    EXPECT_GE(seamed.total, direct);
    EXPECT_LE(std::llabs(served - seamed.total), piece) << "served " << served << " read " << seamed.total;
}

}  // namespace
