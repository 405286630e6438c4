/*
 * Tests reading archive content on demand through the file-layer stack, from the manifest down to
 * the storage file. The fixture pushes the streaming layer, and each test registers servers and
 * entries in the process-wide ManifestStore, then reads ranges through File and compares them with
 * the generated content. Taking the source away afterwards shows which blocks were really stored.
 * The plain tests at the end check server keys, choice by weight, path numbers and block
 * reservations without the layer. Because the store is shared, tests that fill it release it
 * before they end.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "archive/storage/PartialFile.h"
#include "archive/storage/TransferRate.h"
#include "archive/streaming/BlockRing.h"
#include "archive/streaming/Manifest.h"
#include "archive/streaming/PathIds.h"
#include "archive/streaming/StreamingLayer.h"
#include "core/error/ErrorCodes.h"
#include "core/error/ThreadErrorState.h"
#include "core/file/File.h"
#include "core/hash/MD5.h"
#include "tests/support/Nginx.h"
#include "tests/support/PrivateNetworkEnvironment.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WholeFile.h"

namespace Quillmar::Streaming {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Manifests::ServerItem;

constexpr std::uint64_t kBlock = 16384;
// 6 * 16384 + 1696 makes exactly 100000 bytes, so the tail block takes a path of its own in size
// calculations.
constexpr std::uint64_t kSize = 6 * kBlock + 1696;  // seven blocks, the last one short

// The fixed seed gives the same bytes on every run, so a mismatch can be reproduced.
Bytes Content(std::size_t size) {
    std::mt19937 generator(7);
    Bytes bytes(size);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(generator());
    return bytes;
}

// By default a server is created with canDeactivate 0. Tests that want a failed fetch to take the
// server out of use must pass 1.
ServerItem Server(const std::string& location, std::int32_t maxRetry = 5, std::int32_t canDeactivate = 0) {
    ServerItem server;
    server.location = location;
    server.maxRetry = maxRetry;
    server.canDeactivate = canDeactivate;
    return server;
}

// Whether the top error of the thread's chain carries the text and the source.
bool LastErrorSays(const std::string& text, std::uint32_t source) {
    // Only the head of the chain is examined, so the expected text has to be in the top entry. A
    // null chain means no error is recorded.
    const ErrorEntry* entry = Error::GetThreadState().chain;
    return entry != nullptr && entry->message.find(text) != std::string::npos && entry->argument == source;
}

class StreamingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Proxy variables in the caller's environment could divert requests meant for the local
        // server.
        Testing::ClearProxyEnvironment();
        std::filesystem::create_directories(folder_ / "local");
        ASSERT_NE(PushStreamingLayer(), nullptr);
    }
    void TearDown() override {
        // Entries and servers left in the store would be seen by later tests. An entry without
        // servers of its own may use every server, so a leftover one could even be drawn there.
        ManifestStore::Instance().Release();
        EXPECT_TRUE(PopStreamingLayer());
    }

    std::string LocalPath(const std::string& name) const { return (folder_ / "local" / name).string(); }

    // Each entry claims kSize bytes, whatever the source really holds. A chunkSize of 0 describes
    // one plain remote file. Otherwise the content is split into numbered files of chunkCount
    // blocks, each block followed by its digest.
    void AddEntry(const std::string& name, const std::string& remotePath, std::vector<std::string> servers,
                  std::uint32_t chunkSize = 0, std::uint32_t chunkCount = 0) {
        ManifestEntry entry;
        entry.path = LocalPath(name);
        entry.dataSize = kSize;
        entry.streamVersion = "3";
        entry.remotePath = remotePath;
        entry.servers = std::move(servers);
        entry.chunkSize = chunkSize;
        entry.chunkCount = chunkCount;
        ManifestStore::Instance().AddEntry(entry);
    }

    // A range read through the file-layer stack; empty when it fails.
    std::optional<Bytes> ReadRange(FileHandle* handle, std::uint64_t offset, std::uint32_t count) {
        Bytes bytes(count);
        // read goes in as the wanted count and comes back as the count delivered. Cutting the
        // buffer to it lets a short read at the end of the file succeed with fewer bytes.
        std::uint32_t read = count;
        if (!File::ReadAt(handle, bytes.data(), static_cast<std::int64_t>(offset), read)) return std::nullopt;
        bytes.resize(read);
        return bytes;
    }

    Bytes Expected(std::uint64_t offset, std::uint64_t count) const {
        // The end is clamped to the file size: for offset 99000 and count 5000 it is 100000, so
        // 1000 bytes are expected.
        const std::uint64_t end = std::min(offset + count, kSize);
        return Bytes(content_.begin() + static_cast<long>(offset), content_.begin() + static_cast<long>(end));
    }

    // Reads the ranges, each expected whole.
    void ExpectRanges(FileHandle* handle, const std::vector<std::pair<std::uint64_t, std::uint32_t>>& ranges) {
        for (const auto& [offset, count] : ranges) {
            const std::optional<Bytes> bytes = ReadRange(handle, offset, count);
            // A failed ASSERT leaves only this helper. The remaining ranges are skipped, but the
            // calling test goes on.
            ASSERT_TRUE(bytes.has_value()) << "at " << offset;
            EXPECT_EQ(*bytes, Expected(offset, count)) << "at " << offset;
        }
    }

    Testing::TemporaryFolder folder_{"quillmar-streaming"};
    const Bytes content_ = Content(kSize);
    // A head inside block 0, a range across blocks 0 and 1, the short tail.
    const std::vector<std::pair<std::uint64_t, std::uint32_t>> ranges_{{100, 50}, {16000, 1000}, {99000, 5000}};
};

TEST_F(StreamingTest, AFileSourceServesRangesThatStayPresent) {
    std::filesystem::create_directories(folder_ / "remote");
    Testing::WriteWholeFile(folder_ / "remote" / "content.bin", content_);
    ManifestStore::Instance().AddServer("disk", Server("file://" + (folder_ / "remote").string()));
    AddEntry("content.bin", "content.bin", {"disk"});
    const std::string path = LocalPath("content.bin");

    FileHandle* handle = nullptr;
    ASSERT_TRUE(File::Open(path.c_str(), FileOpenMode::kRead, handle));
    EXPECT_EQ(File::GetHandleInfo(handle)->size, static_cast<std::int64_t>(kSize));
    // The counter belongs to the whole process and other tests add to it, so only the difference
    // counts.
    const std::uint64_t before = Storage::ProcessTransferRate().Total();
    ExpectRanges(handle, ranges_);
    // Only the missing whole blocks were fetched: block 0, block 1 and the tail block.
    EXPECT_EQ(Storage::ProcessTransferRate().Total() - before, 2 * kBlock + 1696);
    Bytes buffer(10);
    std::uint32_t count = 10;
    EXPECT_FALSE(File::Read(handle, buffer.data(), count)) << "streamed handles are read at offsets only";

    // Without the source the fetched ranges are served from the storage file, the others not.
    std::filesystem::remove(folder_ / "remote" / "content.bin");
    ExpectRanges(handle, ranges_);
    // Block 3 lies outside ranges_, so it was not fetched while the source existed and cannot be
    // fetched now.
    EXPECT_FALSE(ReadRange(handle, 3 * kBlock, 10).has_value());
    ASSERT_TRUE(File::Close(handle));

    // The presence bits outlive the handle.
    ASSERT_TRUE(File::Open(path.c_str(), FileOpenMode::kRead, handle));
    ExpectRanges(handle, ranges_);
    EXPECT_FALSE(ReadRange(handle, 3 * kBlock, 10).has_value());
    // The one-byte fallback turns a failed read into a non-empty result. The check therefore
    // passes only when the read succeeds with zero bytes.
    EXPECT_TRUE(ReadRange(handle, kSize, 10).value_or(Bytes{1}).empty()) << "nothing past the end";
    ASSERT_TRUE(File::Close(handle));
}

TEST_F(StreamingTest, NginxServesRangesAndChunkFiles) {
    // Held by pointer so that the server can be stopped in the middle of the test while the
    // handles stay open.
    auto nginx = std::make_unique<Testing::Nginx>(folder_.Path(), "");
    ASSERT_TRUE(nginx->Started()) << nginx->ErrorLog();
    Testing::WriteWholeFile(nginx->Root() / "content.bin", content_);
    // The same content in chunk files of two blocks, each block followed by its digest.
    constexpr std::uint32_t kPerFile = 2;
    // One pass writes one chunk file. The inner loop advances block, so files 0 to 2 hold two
    // blocks each and file 3 holds only the short block 6.
    for (std::uint64_t block = 0, file = 0; block * kBlock < kSize; ++file) {
        std::string text;
        for (std::uint32_t i = 0; i < kPerFile && block * kBlock < kSize; ++i, ++block) {
            const Bytes piece = Expected(block * kBlock, kBlock);
            MD5Hash hash;
            MD5::HashBuffer(hash.bytes, piece.data(), piece.size());
            // 32 hex digits and the terminator. Appending the array as a C string leaves the
            // terminator out of the chunk file.
            char digest[33];
            hash.ToString(digest, sizeof digest);
            text.append(piece.begin(), piece.end());
            text += digest;
        }
        Testing::WriteWholeFile(nginx->Root() / ("chunked.bin." + std::to_string(file)), text);
    }
    ManifestStore::Instance().AddServer("web", Server(nginx->Url("")));
    AddEntry("content.bin", "/content.bin", {"web"});
    AddEntry("chunked.bin", "chunked.bin", {"web"}, kBlock, kPerFile);

    std::vector<FileHandle*> handles;
    for (const char* name : {"content.bin", "chunked.bin"}) {
        SCOPED_TRACE(name);
        FileHandle* handle = nullptr;
        ASSERT_TRUE(File::Open(LocalPath(name).c_str(), FileOpenMode::kRead, handle));
        // The handles stay open past this loop because the second half of the test reads through
        // them without a server.
        handles.push_back(handle);
        ExpectRanges(handle, ranges_);
        // A range over blocks 2 to 4: for the chunks, two files, one request each.
        ExpectRanges(handle, {{2 * kBlock + 5, 3 * kBlock - 10}});
    }
    // With the server gone, what arrived is kept.
    nginx.reset();
    for (FileHandle* handle : handles) {
        ExpectRanges(handle, ranges_);
        // The earlier request ran from byte 32773 up to 81915. This one asks for 32768 up to
        // 81920, so it also needs the five bytes at each end that were not requested then. It
        // succeeds only if whole blocks were stored.
        ExpectRanges(handle, {{2 * kBlock, 3 * kBlock}});
        EXPECT_FALSE(ReadRange(handle, 5 * kBlock + 10, 10).has_value()) << "block 5 never arrived";
        File::Close(handle);
    }
}

TEST_F(StreamingTest, FailedFetchesSayWhyAndDeactivateTheirServer) {
    Testing::Nginx nginx(folder_.Path(), "");
    ASSERT_TRUE(nginx.Started()) << nginx.ErrorLog();
    // Chunk files whose digests do not match their blocks.
    std::string damaged(kBlock, 'x');
    // The length is right for one block and its digest, so the fetch gets as far as the comparison
    // and fails there.
    damaged += std::string(32, '0');
    std::filesystem::create_directories(nginx.Root() / "kept");
    Testing::WriteWholeFile(nginx.Root() / "kept" / "damaged.bin.0", damaged);
    // The servers differ in canDeactivate, which decides whether the failure takes them out of
    // use. Each case has its own server, so the first failure cannot influence the second.
    ManifestStore::Instance().AddServer("web", Server(nginx.Url(""), 1, 1));
    ManifestStore::Instance().AddServer("kept", Server(nginx.Url("/kept"), 1, 0));

    struct Case {
        const char* name;
        const char* remote;
        const char* server;
        std::uint32_t chunkSize;
        const char* reason;
        bool deactivated;
    };
    const Case cases[] = {
        {"damaged.bin", "damaged.bin", "kept", kBlock, "MD5 check failed", false},
        {"missing.bin", "/missing.bin", "web", 0, "DownloadURL failed - File not found", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AddEntry(c.name, c.remote, {c.server}, c.chunkSize, c.chunkSize != 0 ? 2 : 0);
        FileHandle* handle = nullptr;
        ASSERT_TRUE(File::Open(LocalPath(c.name).c_str(), FileOpenMode::kRead, handle));
        EXPECT_FALSE(ReadRange(handle, 0, 100).has_value());
        EXPECT_TRUE(LastErrorSays(c.reason, Error::kSourceStreamingFetch));
        File::Close(handle);
        // The entry is looked up again by its local path, the key under which the test registered
        // it.
        const std::optional<ManifestEntry> entry = ManifestStore::Instance().Find(LocalPath(c.name));
        ASSERT_TRUE(entry.has_value());
        // The entry names a single server, so an empty location means that this server is no
        // longer offered.
        EXPECT_EQ(ManifestStore::Instance().ChooseLocation(*entry).empty(), c.deactivated);
    }
}

TEST_F(StreamingTest, ManifestPathsAreFilesAndFoldersOfTheStack) {
    // No servers are needed here: kind, size and listing are answered from the manifest entries
    // alone.
    AddEntry("a.bin", "a.bin", {});
    AddEntry("sub/b.bin", "b.bin", {});
    Testing::WriteWholeFile(folder_ / "local" / "real.txt", "on disk");
    EXPECT_EQ(File::GetPathKind(LocalPath("a.bin").c_str()), FileKind::kFile);
    FileInfo info;
    ASSERT_TRUE(File::GetFileInfo(LocalPath("sub/b.bin").c_str(), info));
    EXPECT_EQ(info.size, static_cast<std::int64_t>(kSize));
    EXPECT_EQ(info.attributes, FileAttribute::kNormal);

    std::set<std::string> names;
    // The callback captures nothing, so the set travels through userData.
    const auto collect = [](const DirectoryEntry& entry) {
        static_cast<std::set<std::string>*>(entry.userData)->insert(entry.name);
        return true;
    };
    EXPECT_TRUE(File::EnumerateDirectory((folder_ / "local").string().c_str(), &names, collect));
    // "sub" exists only as part of a manifest path, yet it is listed beside the real file. The set
    // makes the comparison independent of the listing order.
    EXPECT_EQ(names, (std::set<std::string>{"a.bin", "real.txt", "sub"}));
    // A streamed path is not deleted; others are.
    EXPECT_TRUE(File::Delete(LocalPath("a.bin").c_str()));
    // Delete reported success for the streamed path, but the path must still be there as a file.
    EXPECT_EQ(File::GetPathKind(LocalPath("a.bin").c_str()), FileKind::kFile);
    EXPECT_TRUE(File::Delete(LocalPath("real.txt").c_str()));
    EXPECT_FALSE(std::filesystem::exists(folder_ / "local" / "real.txt"));
}

// The storage opener for streaming entries opens below the layer: the
// layer's own path is a plain storage file to it, written and read directly.
TEST_F(StreamingTest, TheStreamingStorageOpenerGoesBelowTheLayer) {
    // The entry has no server, so content read back below can only come from the storage file.
    AddEntry("opened.bin", "nowhere.bin", {});
    // Both clocks stand at 0 and the sleep returns at once, so the test spends no time waiting.
    constexpr Storage::StorageClock kNoWaiting{[]() -> std::uint32_t { return 0; }, [] { return CoreTime{0}; },
                                               [](std::uint32_t) {}};
    std::unique_ptr<Storage::PartialFile> storage =
        Storage::OpenStreamingStorageFile(LocalPath("opened.bin"), kSize, 3, nullptr, kNoWaiting);
    ASSERT_NE(storage, nullptr);
    ASSERT_TRUE(storage->Write(content_.data(), 0, kBlock));
    Bytes back(kBlock);
    ASSERT_TRUE(storage->Read(back.data(), 0, kBlock));
    EXPECT_EQ(back, Expected(0, kBlock));
    // Only block 0 was written, and the first byte of block 1 already counts as absent.
    EXPECT_FALSE(storage->IsRangePresent(kBlock, 1));
}

TEST(ManifestTest, ServerKeysAndTheirDefaults) {
    ServerItem server;
    EXPECT_EQ(server.maxRetry, 5);
    EXPECT_EQ(server.canDeactivate, 0);
    EXPECT_TRUE(server.active);
    ASSERT_EQ(server.timeSlots.size(), 1u);
    EXPECT_EQ(server.timeSlots[0].weight, 100);
    struct Case {
        const char* key;
        const char* value;
        bool known;
    };
    // The cases run in order on one server. The refused value "x" comes after the accepted 3, so
    // the later check for 3 also shows that a refused value changes nothing.
    for (const Case& c :
         {Case{"location", "http://127.0.0.1:1/", true}, Case{"timeslotid", "night", true}, Case{"maxretry", "3", true},
          Case{"candeactivate", "1", true}, Case{"maxretry", "x", false}, Case{"weight", "1", false}})
        EXPECT_EQ(server.SetKey(c.key, c.value), c.known) << c.key << "=" << c.value;
    EXPECT_EQ(server.location, "http://127.0.0.1:1/");
    EXPECT_EQ(server.timeSlotIds, std::vector<std::string>{"night"});
    EXPECT_EQ(server.maxRetry, 3);
    EXPECT_EQ(server.canDeactivate, 1);
    EXPECT_FALSE(Manifests::ParseTimeOfDay("25:00").has_value());
    // Minutes since midnight: 12 * 60 + 30 = 750.
    EXPECT_EQ(Manifests::ParseTimeOfDay("12:30"), 750);
}

TEST(ManifestTest, ServersAreChosenByTheirWeightAtTheTimeOfDay) {
    ManifestStore& store = ManifestStore::Instance();
    ServerItem day = Server("http://127.0.0.1:1/day");
    // Replaces the default slot of weight 100. The server then has weight 0 from midnight, 100
    // from 8:00 and 0 again from 20:00, and the checks below sit on both sides of each change.
    day.timeSlots = {{0, 0}};
    ASSERT_TRUE(day.AddTimeSlot("8:00", 100));
    ASSERT_TRUE(day.AddTimeSlot("20:00", 0));
    ServerItem off = Server("http://127.0.0.1:1/off");
    off.active = false;
    store.AddServer("day", day);
    store.AddServer("off", off);
    ManifestEntry entry;
    // An inactive server and a name the store does not know are passed over without spoiling the
    // choice.
    entry.servers = {"day", "off", "unknown"};
    EXPECT_EQ(store.ChooseLocation(entry, 7 * 60 + 59), "");
    EXPECT_EQ(store.ChooseLocation(entry, 8 * 60), "http://127.0.0.1:1/day");
    EXPECT_EQ(store.ChooseLocation(entry, 19 * 60 + 59), "http://127.0.0.1:1/day");
    EXPECT_EQ(store.ChooseLocation(entry, 20 * 60), "");
    // Without servers of its own an entry may use every server; draws follow the weights.
    store.AddServer("always", Server("http://127.0.0.1:1/always"));
    entry.servers.clear();
    std::set<std::string> chosen;
    // Both servers have weight 100 at noon, so with 200 draws it is practically impossible for one
    // of them not to turn up.
    for (int i = 0; i < 200; ++i) chosen.insert(store.ChooseLocation(entry, 12 * 60));
    EXPECT_EQ(chosen, (std::set<std::string>{"http://127.0.0.1:1/day", "http://127.0.0.1:1/always"}));
    // This test runs without the fixture, so it has to empty the shared store itself.
    store.Release();
}

TEST(PathIdTest, APathAndItsAbsoluteFormShareANumber) {
    const std::filesystem::path here = std::filesystem::current_path();
    // GetPathId assigns a number on first use, while FindPathId only looks one up and gives 0 for
    // a path without one. This call must therefore come before the lookup below.
    const std::int32_t relative = GetPathId("streamed/./dir//file.bin");
    EXPECT_GT(relative, 0);
    EXPECT_EQ(FindPathId((here / "streamed/dir/file.bin").string()), relative);
    // "x/.." is resolved in the text of the path; the test creates none of these folders.
    EXPECT_EQ(GetPathId((here / "streamed/x/../dir/file.bin").string()), relative);
    EXPECT_EQ(FindPathId("streamed/never-numbered"), 0);
    EXPECT_GT(GetPathId("streamed/other"), relative);
}

TEST(BlockRingTest, ReservationsAreRunsOfFreeSlots) {
    // The ring is shared by the process and the expected slot numbers assume it is empty, so every
    // reservation made here is released at the end.
    BlockRing& ring = BlockRing::Instance();
    EXPECT_FALSE(ring.Reserve(0).has_value());
    EXPECT_FALSE(ring.Reserve(128).has_value()) << "a count has 7 bits";
    const std::optional<std::uint16_t> large = ring.Reserve(127);
    ASSERT_TRUE(large.has_value());
    EXPECT_EQ(BlockRing::First(*large), 0u);
    EXPECT_EQ(BlockRing::Count(*large), 127u);
    // Slots 0 to 126 are taken, which leaves only slot 127: a run of two does not fit, but a run
    // of one does.
    EXPECT_FALSE(ring.Reserve(2).has_value());
    const std::optional<std::uint16_t> last = ring.Reserve(1);
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(BlockRing::First(*last), 127u);
    ring.Release(*large);
    const std::optional<std::uint16_t> again = ring.Reserve(2);
    ASSERT_TRUE(again.has_value());
    // Slot 127 is still held, so the new run has to come from the slots just released and starts
    // at 0.
    EXPECT_EQ(BlockRing::First(*again), 0u);
    ring.Release(*again);
    ring.Release(*last);
}

}  // namespace
}  // namespace Quillmar::Streaming
