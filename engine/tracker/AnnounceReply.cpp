/*
 * Turns the bytes of a tracker's answer into an AnnounceReply. The body is bounded and decoded
 * first; then small helpers each fetch one key, check its type and range, and return an empty
 * value on failure, so one bad field does not spoil the rest. A refusal by the tracker ends the
 * reading early and still counts as a parsed reply. Addresses for direct seeds go through
 * splitting, encoding and a final check, in that order.
 */
#include "engine/tracker/AnnounceReply.h"

#include "engine/torrentkeys/TextEncoding.h"

#include <libtorrent/bdecode.hpp>
#include <libtorrent/error_code.hpp>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

namespace lt = libtorrent;

namespace Quillmar::Engine {
namespace {

using Node = lt::bdecode_node;

// Far beyond what a tracker sends, small enough that a hostile reply cannot
// make the decoder build much.
constexpr int kMaxDepth = 32;
constexpr int kMaxTokens = 200000;

// The typed lookup gives an empty node both for a missing key and for a value of another type, so
// callers see one case: no number.
std::optional<std::int64_t> IntField(const Node& dict, const char* key) {
    const Node value = dict.dict_find_int(key);
    if (!value) return std::nullopt;
    return value.int_value();
}

// A positive number of seconds that fits an int.
std::optional<int> Seconds(const Node& dict, const char* key) {
    const std::optional<std::int64_t> value = IntField(dict, key);
    // The upper bound is tested on the 64-bit value, before the cast could cut it down.
    if (!value || *value <= 0 || *value > INT_MAX) return std::nullopt;
    return static_cast<int>(*value);
}

// Unlike Seconds, zero passes: a tracker that reports 0 differs from one that sent no count.
std::optional<std::int64_t> Count(const Node& dict, const char* key) {
    const std::optional<std::int64_t> value = IntField(dict, key);
    if (!value || *value < 0) return std::nullopt;
    return value;
}

// The view points into the reply body without copying, so it must not outlive that buffer.
std::string_view View(const Node& node) {
    const lt::string_view text = node.string_value();
    return {text.data(), text.size()};
}

std::string StringField(const Node& dict, const char* key) {
    const Node value = dict.dict_find_string(key);
    return value ? std::string(value.string_value()) : std::string();
}

// Any size but 4 is read as 16 bytes, so callers must pass exactly 4 or 16 with that many bytes
// readable.
lt::address AddressOf(const char* bytes, std::size_t size) {
    if (size == 4) {
        lt::address_v4::bytes_type raw;
        std::memcpy(raw.data(), bytes, 4);
        return lt::address_v4(raw);
    }
    lt::address_v6::bytes_type raw;
    std::memcpy(raw.data(), bytes, 16);
    return lt::address_v6(raw);
}

// Compact peers: each one address of `addressSize` bytes and a port in
// network order. A string of any other length is not a peer list.
void ReadCompactPeers(std::string_view text, std::size_t addressSize, std::vector<lt::tcp::endpoint>& peers) {
    // An entry is 6 bytes for IPv4 and 18 for IPv6. The length test also lets the loop read whole
    // entries without further bounds checks; an empty string passes and adds nothing.
    const std::size_t entry = addressSize + 2;
    if (text.size() % entry != 0) return;
    for (std::size_t at = 0; at < text.size(); at += entry) {
        const auto high = static_cast<unsigned char>(text[at + addressSize]);
        const auto low = static_cast<unsigned char>(text[at + addressSize + 1]);
        // The high byte comes first: 0x1A 0xE1 is 26 * 256 + 225 = 6881. The unsigned bytes keep
        // the shift from working on a negative value.
        const int port = high << 8 | low;
        if (port == 0) continue;
        peers.emplace_back(AddressOf(text.data() + at, addressSize), static_cast<std::uint16_t>(port));
    }
}

// Peers as dictionaries: "ip" a literal address, "port" 1 to 65535. Entries
// that fail are skipped; host names are not looked up.
void ReadPeerDictionaries(const Node& list, std::vector<lt::tcp::endpoint>& peers) {
    for (int i = 0; i < list.list_size(); ++i) {
        const Node peer = list.list_at(i);
        if (peer.type() != Node::dict_t) continue;
        const Node ip = peer.dict_find_string("ip");
        const std::optional<std::int64_t> port = IntField(peer, "port");
        if (!ip || !port || *port < 1 || *port > 65535) continue;
        lt::error_code error;
        // The overload with an error code does not throw, so a host name in "ip" only costs this
        // one entry.
        const lt::address address = lt::make_address(std::string(ip.string_value()), error);
        if (error) continue;
        peers.emplace_back(address, static_cast<std::uint16_t>(*port));
    }
}

bool IsWebAddress(std::string_view url) {
    std::size_t schemeEnd = 0;
    for (const std::string_view scheme : {"http://", "https://"}) {
        if (url.size() > scheme.size() && std::equal(scheme.begin(), scheme.end(), url.begin(), [](char a, char b) {
                return a == std::tolower(static_cast<unsigned char>(b));
            }))
            schemeEnd = scheme.size();
    }
    if (schemeEnd == 0) return false;
    const std::size_t hostEnd = url.find_first_of("/?#", schemeEnd);
    if (hostEnd == schemeEnd) return false;  // no host
    return std::none_of(url.begin(), url.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= ' ' || byte == 0x7f;
    });
}

DirectReply ReadDirect(const Node& root) {
    DirectReply direct;
    const Node dict = root.dict_find_dict("direct");
    if (!dict) return direct;
    if (const Node url = dict.dict_find_string("url")) {
        direct.urls = SplitDirectUrls(View(url));
        // An empty text asks for no direct seeds at all; a text whose every
        // address was refused asks for nothing we can trust.
        const bool onlyBars = View(url).find_first_not_of('|') == std::string_view::npos;
        direct.hasUrls = !direct.urls.empty() || onlyBars;
    }
    const std::optional<std::int64_t> threshold = IntField(dict, "threshold");
    if (threshold && *threshold > 0 && *threshold <= INT_MAX) direct.threshold = static_cast<int>(*threshold);
    return direct;
}

}  // namespace

// Order and duplicates are kept here; ReconcileDirectSeeds drops the repeats.
std::vector<std::string> SplitDirectUrls(std::string_view text) {
    std::vector<std::string> urls;
    while (!text.empty()) {
        const std::size_t bar = text.find('|');
        const std::string_view part = text.substr(0, bar);
        if (!part.empty()) {
            // Encoding has to come before the check: a space in the path becomes "%20" and passes,
            // while one in the host stays as it is and gets the part refused.
            std::string url = MaybeUrlEncode(part);
            if (IsWebAddress(url)) urls.push_back(std::move(url));
        }
        // Without this exit the last part would repeat, since npos + 1 wraps to 0 and removes
        // nothing.
        if (bar == std::string_view::npos) break;
        text.remove_prefix(bar + 1);
    }
    return urls;
}

bool ParseAnnounceReply(std::span<const char> body, AnnounceReply& reply, std::string& error) {
    // Clears what an earlier parse left, so fields the reply lacks really are at their defaults.
    reply = AnnounceReply{};
    // Tested before decoding, so an overlong body costs no decoder work.
    if (body.size() > kMaxAnnounceReplyBytes) {
        error = "the reply is too long";
        return false;
    }
    lt::error_code code;
    int errorPosition = 0;
    const Node root = lt::bdecode({body.data(), static_cast<std::ptrdiff_t>(body.size())}, code, &errorPosition,
                                  kMaxDepth, kMaxTokens);
    if (code) {
        error = "the reply is not valid bencoding (" + code.message() + ")";
        return false;
    }
    if (root.type() != Node::dict_t) {
        error = "the reply is not a dictionary";
        return false;
    }

    // True means the answer was understood, not that the announce succeeded; callers must look at
    // `failed`. The other fields stay at their defaults.
    if (const Node failure = root.dict_find_string("failure reason")) {
        reply.failed = true;
        reply.failureReason = std::string(failure.string_value());
        return true;
    }
    reply.warningMessage = StringField(root, "warning message");
    if (const std::optional<int> interval = Seconds(root, "interval")) reply.interval = *interval;
    if (const std::optional<int> minInterval = Seconds(root, "min interval")) reply.minInterval = *minInterval;
    reply.trackerId = StringField(root, "tracker id");
    reply.complete = Count(root, "complete");
    reply.incomplete = Count(root, "incomplete");

    // The untyped lookup is needed because "peers" comes in two forms, a compact string or a list
    // of dictionaries. Any other type adds no peers.
    if (const Node peers = root.dict_find("peers")) {
        if (peers.type() == Node::string_t)
            ReadCompactPeers(View(peers), 4, reply.peers);
        else if (peers.type() == Node::list_t)
            ReadPeerDictionaries(peers, reply.peers);
    }
    // Adds to the same list, after the IPv4 peers.
    if (const Node peers6 = root.dict_find_string("peers6")) ReadCompactPeers(View(peers6), 16, reply.peers);
    if (const Node external = root.dict_find_string("external ip")) {
        const std::string_view bytes = View(external);
        // The length alone tells IPv4 from IPv6, and this test upholds what AddressOf requires.
        if (bytes.size() == 4 || bytes.size() == 16) reply.externalIp = AddressOf(bytes.data(), bytes.size());
    }
    reply.direct = ReadDirect(root);
    return true;
}

}  // namespace Quillmar::Engine
