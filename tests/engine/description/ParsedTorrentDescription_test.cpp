/*
 * Checks how raw torrent bytes become a ParsedTorrentDescription: the extra top-level keys, name,
 * trackers and info hash, the refusal of bad input, and the cookie handed to web seeds.
 * MakeDescription builds valid bytes with libtorrent, optionally edited, and Parse turns them into
 * the object under test. Tests that need a usable description assert that Parse gave one before
 * they look inside. Nothing is downloaded; the addresses are only carried as text.
 */
#include "engine/description/ParseTorrentDescription.h"
#include "engine/description/ParsedTorrentDescription.h"

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/entry.hpp>
#include <libtorrent/file_storage.hpp>
#include <libtorrent/hasher.hpp>

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

namespace lt = libtorrent;

namespace {

using Engine::ParsedTorrentDescription;

// A two-file description with a tracker and two library web seeds; `edit`
// adds top-level keys before encoding.
std::vector<char> MakeDescription(void (*edit)(lt::entry&) = nullptr) {
    // Both paths begin with the same folder, which becomes the torrent's name. The 70000 bytes
    // make five pieces of 16384, the last one partly filled.
    lt::file_storage files;
    files.add_file("Game/Data/a.bin", 40000);
    files.add_file("Game/b.bin", 30000);
    lt::create_torrent creator(files, 16384, lt::create_torrent::v1_only);
    // Each piece needs a hash before generate(). Any 20 bytes will do, because no test compares
    // pieces with content.
    for (lt::piece_index_t piece : files.piece_range()) creator.set_hash(piece, lt::sha1_hash("01234567890123456789"));
    creator.add_tracker("http://127.0.0.1:1/announce");
    creator.add_url_seed("http://127.0.0.1:2/seed/");
    creator.add_http_seed("http://127.0.0.1:3/httpseed");
    lt::entry top = creator.generate();
    // The edit comes after generate(), so keys added at the top level lie outside the info
    // dictionary and leave the info hash as it was.
    if (edit) edit(top);
    std::vector<char> bytes;
    lt::bencode(std::back_inserter(bytes), top);
    return bytes;
}

// The cast gives null both for a failed parse and for another description type, so callers must
// test the pointer. The parser's message is shown if parsing failed.
std::shared_ptr<ParsedTorrentDescription> Parse(const std::vector<char>& bytes) {
    std::string error;
    auto description = Engine::ParseTorrentDescription(bytes, error);
    EXPECT_TRUE(description) << error;
    return std::dynamic_pointer_cast<ParsedTorrentDescription>(description);
}

TEST(ParsedTorrentDescription, CarriesTheAddedKeys) {
    auto plain = Parse(MakeDescription());
    ASSERT_TRUE(plain);
    // -2 marks a missing key, which keeps it apart from the explicit 0 tested below.
    EXPECT_EQ(plain->Keys().autolaunch, -2);
    EXPECT_EQ(plain->Keys().files.size(), 2u);

    // The lambda captures nothing, which is what lets it convert to the plain function pointer
    // that MakeDescription takes.
    auto keyed = Parse(MakeDescription([](lt::entry& e) {
        e["download label"] = "Quillmar Demo";
        e["launch target"] = "Game.bin";
        e["mac launch target"] = "Game.app";
        e["download type"] = 3;
        e["choose path"] = 1;
        e["autolaunch"] = 0;
    }));
    ASSERT_TRUE(keyed);
    const Engine::DescriptionKeys& keys = keyed->Keys();
    EXPECT_EQ(keys.downloadLabel, "Quillmar Demo");
    EXPECT_EQ(keys.launchTarget, "Game.bin");
    EXPECT_EQ(keys.macLaunchTarget, "Game.app");
    EXPECT_EQ(keys.downloadType, 3);
    EXPECT_EQ(keys.choosePath, 1);
    EXPECT_EQ(keys.autolaunch, 0);
}

TEST(ParsedTorrentDescription, NameTrackersAndInfoHash) {
    auto description = Parse(MakeDescription());
    ASSERT_TRUE(description);
    EXPECT_EQ(description->Name(), "Game");
    EXPECT_EQ(description->AnnounceUrls(), std::vector<std::string>{"http://127.0.0.1:1/announce"});

    const std::string hex = description->InfoHashHex();
    // A SHA-1 hash has 20 bytes, written as two upper-case digits each.
    ASSERT_EQ(hex.size(), 40u);
    EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << hex;
    const lt::sha1_hash hash = description->Info()->info_hashes().v1;
    EXPECT_EQ(hex, Engine::HexUpper({hash.data(), hash.size()}));
    // Where char is signed, bytes from 0x80 up are negative and would print as FFFFFF9F if widened
    // without a mask. The zero byte checks that leading zeros are kept.
    EXPECT_EQ(Engine::HexUpper(std::vector<char>{'\x00', '\x9f', '\xa0', '\xff'}), "009FA0FF");
}

TEST(ParsedTorrentDescription, RefusesInvalidBytesWithoutThrowing) {
    // Valid bencoding with a tracker but no info dictionary, so it passes the decoder and must be
    // refused by the torrent checks.
    auto withoutInfo = [] {
        lt::entry top;
        top["announce"] = "http://127.0.0.1:1/announce";
        std::vector<char> bytes;
        lt::bencode(std::back_inserter(bytes), top);
        return bytes;
    };
    std::vector<char> truncated = MakeDescription();
    truncated.resize(truncated.size() / 2);
    // In order: nothing, text that is not bencoded, an empty list, the integer 42, a dictionary
    // without info, and half of a good description.
    const std::vector<std::vector<char>> inputs = {
        {}, {'x', 'y', 'z'}, {'l', 'e'}, {'i', '4', '2', 'e'}, withoutInfo(), truncated,
    };
    for (const std::vector<char>& bytes : inputs) {
        // Cut to 20 characters to keep the trace of longer inputs short.
        SCOPED_TRACE(std::string(bytes.begin(), bytes.end()).substr(0, 20));
        std::string error;
        EXPECT_EQ(Engine::ParseTorrentDescription(bytes, error), nullptr);
        EXPECT_FALSE(error.empty());
    }
}

TEST(ParsedTorrentDescription, CookieGoesToTheWebSeedsHeldNow) {
    auto description = Parse(MakeDescription());
    ASSERT_TRUE(description);
    description->SetCookie("session=abc123");
    // Added after SetCookie, so it shows that the cookie is written into the seeds present at the
    // call and not applied to later ones. It lands at index 2, behind the two from the
    // description.
    description->Info()->add_url_seed("http://127.0.0.1:4/later/");

    const std::vector<lt::web_seed_entry>& seeds = description->Info()->web_seeds();
    ASSERT_EQ(seeds.size(), 3u);
    const lt::web_seed_entry::headers_t cookie = {{"Cookie", "session=abc123"}};
    EXPECT_EQ(seeds[0].extra_headers, cookie);
    EXPECT_EQ(seeds[1].extra_headers, cookie);
    EXPECT_TRUE(seeds[2].extra_headers.empty());
    EXPECT_EQ(description->Cookie(), "session=abc123");
}

TEST(ParsedTorrentDescription, CookieWithLineBreakIsRefused) {
    // A carriage return or line feed would end the Cookie line and start another header, so either
    // one alone is enough for refusal. The whole cookie is dropped, not cut at the break: Cookie()
    // stays empty and no seed gets a header. Each case parses a fresh description, so no earlier
    // value can hide a failure.
    for (const char* cookie : {"a=1\r\nX-Injected: 1", "a=1\nb", "a=1\r"}) {
        auto description = Parse(MakeDescription());
        ASSERT_TRUE(description);
        description->SetCookie(cookie);
        EXPECT_TRUE(description->Cookie().empty());
        for (const lt::web_seed_entry& seed : description->Info()->web_seeds())
            EXPECT_TRUE(seed.extra_headers.empty()) << cookie;
    }
}

}  // namespace
