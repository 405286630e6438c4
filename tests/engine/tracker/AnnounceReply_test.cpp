/*
 * Encodes tracker replies with libtorrent, reads them back with ParseAnnounceReply and checks
 * which fields survive. MakeReply gives a valid reply with two peers and lets a test spoil it;
 * Parsed then requires the reading to succeed. Three outcomes are kept apart: a spoiled field
 * falls back to its default, a failure reason is a successful reading marked as failed, and a body
 * that is no reply at all makes the parser return false. The splitting of direct addresses is also
 * tested on its own.
 */
#include "engine/tracker/AnnounceReply.h"

#include <libtorrent/bencode.hpp>
#include <libtorrent/entry.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <iterator>

namespace lt = libtorrent;

namespace Quillmar::Engine {
namespace {

using Entry = lt::entry;

// Two compact peers: 127.0.0.1:6881 and 127.0.0.2:80.
const std::string kTwoPeers = std::string("\x7f\0\0\x01\x1a\xe1\x7f\0\0\x02\0\x50", 12);

std::string Encode(const Entry& entry) {
    std::string bytes;
    lt::bencode(std::back_inserter(bytes), entry);
    return bytes;
}

// A well-formed reply with two peers; `change` edits it first.
std::string MakeReply(const std::function<void(Entry&)>& change = {}) {
    Entry root(Entry::dictionary_t);
    root["interval"] = 900;
    // Six bytes per peer, four for the address and two for the port with the high byte first: 0x1a
    // 0xe1 is 26 * 256 + 225 = 6881.
    root["peers"] = kTwoPeers;
    if (change) change(root);
    return Encode(root);
}

// A refused body is recorded with the parser's error text, but the reply is returned all the same,
// so the caller's checks still run on it.
AnnounceReply Parsed(const std::string& body) {
    AnnounceReply reply;
    std::string error;
    EXPECT_TRUE(ParseAnnounceReply(body, reply, error)) << error;
    return reply;
}

// The url is one string that may hold several addresses joined by "|"; the parser does the
// splitting.
Entry Direct(const char* url, std::int64_t threshold) {
    Entry direct(Entry::dictionary_t);
    direct["url"] = url;
    direct["threshold"] = threshold;
    return direct;
}

// Turns peers into text so that a failed comparison prints readable addresses. IPv6 addresses get
// no brackets, so in "::1:8080" the port follows the last colon.
std::vector<std::string> PeerTexts(const AnnounceReply& reply) {
    std::vector<std::string> texts;
    for (const lt::tcp::endpoint& peer : reply.peers)
        texts.push_back(peer.address().to_string() + ":" + std::to_string(peer.port()));
    return texts;
}

TEST(AnnounceReply, EveryFieldOfAFullReply) {
    const AnnounceReply reply = Parsed(MakeReply([](Entry& root) {
        root["min interval"] = 30;
        root["tracker id"] = "T-1";
        root["warning message"] = "be nice";
        root["complete"] = 3;
        root["incomplete"] = 7;
        // The four raw bytes of 10.0.0.5. The length is given because the literal would otherwise
        // end at its first zero byte.
        root["external ip"] = std::string("\x0a\0\0\x05", 4);
        std::string six(16, '\0');
        six[15] = 1;
        // An IPv6 peer takes 18 bytes: the 16 of the address ::1 and a port of 0x1f 0x90, which is
        // 31 * 256 + 144 = 8080.
        root["peers6"] = six + "\x1f\x90";
        root["direct"] = Direct("http://a.example/g/|https://b.example/g/", 50000);
    }));
    EXPECT_FALSE(reply.failed);
    EXPECT_EQ(900, reply.interval);
    EXPECT_EQ(30, reply.minInterval);
    EXPECT_EQ("T-1", reply.trackerId);
    EXPECT_EQ("be nice", reply.warningMessage);
    EXPECT_EQ(3, reply.complete);
    EXPECT_EQ(7, reply.incomplete);
    ASSERT_TRUE(reply.externalIp);
    EXPECT_EQ("10.0.0.5", reply.externalIp->to_string());
    // Peers of both keys end up in one list, those from "peers" first.
    EXPECT_EQ((std::vector<std::string>{"127.0.0.1:6881", "127.0.0.2:80", "::1:8080"}), PeerTexts(reply));
    EXPECT_EQ((DirectReply{{"http://a.example/g/", "https://b.example/g/"}, 50000, true}), reply.direct);
}

TEST(AnnounceReply, FailureReasonEndsTheReading) {
    const AnnounceReply reply = Parsed(MakeReply([](Entry& root) { root["failure reason"] = "no such torrent"; }));
    EXPECT_TRUE(reply.failed);
    EXPECT_EQ("no such torrent", reply.failureReason);
    // The reply did carry two peers from MakeReply; once a failure reason is found they are not
    // taken over.
    EXPECT_TRUE(reply.peers.empty());
}

TEST(AnnounceReply, DictionaryPeersKeepOnlyLiteralAddressesWithAPort) {
    const AnnounceReply reply = Parsed(MakeReply([](Entry& root) {
        Entry::list_type peers;
        // Takes entries rather than a string and a number, so that a peer with an integer as its
        // address can be built below.
        auto peer = [](Entry ip, Entry port) {
            Entry p(Entry::dictionary_t);
            p["ip"] = std::move(ip);
            p["port"] = std::move(port);
            return p;
        };
        peers.push_back(peer("127.0.0.3", 7000));
        peers.push_back(peer("::2", 7001));
        peers.push_back(peer("tracker.example", 7002));  // names are not looked up
        // Zero is no port to connect to, and 70000 on the next line is above the 65535 a port can
        // hold. Both peers are dropped instead of having their port cut to 16 bits.
        peers.push_back(peer("127.0.0.4", 0));
        peers.push_back(peer("127.0.0.5", 70000));
        peers.push_back(peer(5, 7003));
        // An element that is not a dictionary at all. Like the other unusable ones it is skipped
        // without costing the good peers.
        peers.push_back(Entry("127.0.0.6"));
        root["peers"] = peers;
    }));
    EXPECT_EQ((std::vector<std::string>{"127.0.0.3:7000", "::2:7001"}), PeerTexts(reply));
}

// Each case spoils one field: that field keeps its default and the rest of
// the reply still counts.
TEST(AnnounceReply, AFieldOfTheWrongTypeOrRangeIsIgnored) {
    struct Case {
        const char* name;
        std::function<void(Entry&)> spoil;
        std::function<void(const AnnounceReply&)> check;
    };
    const Case cases[] = {
        {"peers not a multiple of 6", [](Entry& r) { r["peers"] = kTwoPeers + "x"; },
         [](const AnnounceReply& a) { EXPECT_TRUE(a.peers.empty()); }},
        {"peers6 not a multiple of 18", [](Entry& r) { r["peers6"] = std::string(17, 'a'); },
         [](const AnnounceReply& a) { EXPECT_EQ(2u, a.peers.size()); }},
        {"peers an integer", [](Entry& r) { r["peers"] = 5; },
         [](const AnnounceReply& a) { EXPECT_TRUE(a.peers.empty()); }},
        {"negative interval",
         [](Entry& r) {
             r["interval"] = -5;
             r["min interval"] = 0;
         },
         [](const AnnounceReply& a) {
             // 1800 and 60 are the values used when the reply gives no usable interval. Zero
             // counts as unusable just like a negative number, and the peers are kept in either
             // case.
             EXPECT_EQ(1800, a.interval);
             EXPECT_EQ(60, a.minInterval);
             EXPECT_EQ(2u, a.peers.size());
         }},
        {"interval beyond 32 bits", [](Entry& r) { r["interval"] = std::int64_t{1} << 40; },
         [](const AnnounceReply& a) { EXPECT_EQ(1800, a.interval); }},
        {"interval a string", [](Entry& r) { r["interval"] = "60"; },
         [](const AnnounceReply& a) { EXPECT_EQ(1800, a.interval); }},
        {"negative counts",
         [](Entry& r) {
             r["complete"] = -1;
             r["incomplete"] = "3";
         },
         [](const AnnounceReply& a) {
             EXPECT_FALSE(a.complete);
             EXPECT_FALSE(a.incomplete);
         }},
        {"external ip of 5 bytes", [](Entry& r) { r["external ip"] = "abcde"; },
         [](const AnnounceReply& a) { EXPECT_FALSE(a.externalIp); }},
        {"direct not a dictionary", [](Entry& r) { r["direct"] = "http://a.example/"; },
         [](const AnnounceReply& a) { EXPECT_EQ(DirectReply{}, a.direct); }},
        {"direct url not a string, threshold a string",
         [](Entry& r) {
             Entry direct(Entry::dictionary_t);
             direct["url"] = 1;
             direct["threshold"] = "50000";
             r["direct"] = direct;
         },
         [](const AnnounceReply& a) { EXPECT_EQ(DirectReply{}, a.direct); }},
        {"threshold not positive", [](Entry& r) { r["direct"] = Direct("http://a.example/", -7); },
         [](const AnnounceReply& a) {
             // A negative threshold becomes 0, but the address beside it still counts.
             EXPECT_EQ((DirectReply{{"http://a.example/"}, 0, true}), a.direct);
         }},
        {"threshold beyond 32 bits", [](Entry& r) { r["direct"] = Direct("http://a.example/", 1ll << 33); },
         [](const AnnounceReply& a) { EXPECT_EQ(0, a.direct.threshold); }},
        {"empty url: the list is given and empty", [](Entry& r) { r["direct"] = Direct("", 100); },
         [](const AnnounceReply& a) {
             // The last member tells whether a list was given. Here it was, and it is empty.
             EXPECT_EQ((DirectReply{{}, 100, true}), a.direct);
         }},
        {"url of refused addresses only: no list", [](Entry& r) { r["direct"] = Direct("ftp://a/|file:///x", 100); },
         [](const AnnounceReply& a) {
             // Addresses were given but none is usable, which counts as no list. The difference
             // matters to ReconcileDirectSeeds, where a given but empty list removes every seed.
             EXPECT_EQ((DirectReply{{}, 100, false}), a.direct);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.check(Parsed(MakeReply(c.spoil)));
    }
}

// Empty pieces, other schemes and addresses without a host are dropped, and the scheme may be in
// capitals. A line break within the host drops the address, while one in the path is kept in
// encoded form as %0d%0a, so it cannot break a request line.
TEST(AnnounceReply, DirectUrlsAreSplitEncodedAndOnlyWebAddressesKept) {
    EXPECT_EQ(
        (std::vector<std::string>{"http://a.example/g/", "HTTPS://b.example:8443/x%20y/",
                                  "http://e.example/%0d%0aX%3a%201"}),
        SplitDirectUrls(
            "|http://a.example/g/||ftp://c.example/|HTTPS://b.example:8443/x y/|"
            "file:///etc/passwd|http:///nohost|javascript:alert(1)|http://d.exa\r\nmple/|http://e.example/\r\nX: 1"));
    EXPECT_TRUE(SplitDirectUrls("||").empty());
}

// Unlike a reply with a failure reason, these bodies make the parser return false with an error
// text and no peers. The first cut takes away just the "e" that closes the root dictionary, and
// the last body is one byte over the size limit.
TEST(AnnounceReply, BodiesThatAreNotAReplyAreRefusedWhole) {
    const std::string good = MakeReply();
    const std::string cases[] = {
        "",
        good.substr(0, good.size() - 1),              // cut short
        "li1ee",                                      // a list
        "d8:intervali5e",                             // no end
        std::string(40, 'l') + std::string(40, 'e'),  // nested too deep
        std::string(kMaxAnnounceReplyBytes + 1, ' '),
    };
    for (const std::string& body : cases) {
        AnnounceReply reply;
        reply.interval = 5;
        std::string error;
        EXPECT_FALSE(ParseAnnounceReply(body, reply, error)) << body.substr(0, 40);
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(reply.peers.empty());
    }
}

}  // namespace
}  // namespace Quillmar::Engine
